// The built clock seen from a test: its main windows through the window station, the
// texts of their controls, and its settings in the registry file.
#pragma once

#include "platform/win32.h"

#include <string>
#include <vector>

namespace lbtest {

// The main windows (titled exactly "Tavi目覚まし時計") of every process of this device root.
std::vector<HWND> MainWindows();
// The one main window, once it is there (null when none came within ms).
HWND WaitMainWindow(int ms = 15000);
// The text of a control of a main window, as UTF-8.
std::string ControlText(HWND hMain, int id);
// Settings values as the registry file holds them: hex of a value's bytes, a text.
std::string RegHex(const char *name);
std::string RegString(const char *name);
// Sets a number of the settings key.
void SetSetting(const char16_t *name, DWORD value);
// Removes the built program's pending launch, so that no test leaves one behind.
void ClearProgramLaunch();

class PulseServer;
// Whether the sink plays something loud during the next ms.
bool Sounding(PulseServer &pulse, int ms = 300);

} // namespace lbtest
