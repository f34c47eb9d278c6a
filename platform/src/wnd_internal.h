// The seam between the window layer (window.cpp and friends) and the window station
// (station.cpp). Never included by the program.
#pragma once

#include "platform/win32.h"

#include <cstdint>
#include <vector>

class QApplication;
class QCoreApplication;

namespace lb {

// The process's Qt application, made on first use (a QApplication: widgets need it).
// Everything that touches it runs on the GUI thread, the thread that made it.
QCoreApplication *QtApp();

// Display (display.cpp): makes the application on the session's display. A timed start
// that can open none goes on headless: its windows exist but are never shown.
QApplication *DisplayOpen(int &argc, char **argv);
bool DisplayHeadless();
bool DisplayTimedStart(); // this process was started with "AppRunAtTime"
// A headless clock has nothing to show once its ring is over (or when it opens without
// one): it closes as its close box would, saving its settings.
void DisplayDialogOpened(HWND hDlg);
void DisplayRingEnded();

// Notification (notify.cpp), on the GUI thread.
bool NotifyRinging();   // a ring sounds: from its start until the sound is silenced
void NotifyPressStop(); // the main window's visible push button is clicked
void NotifyFlush();     // waits a moment for requests still on their way to the bus

// Window handles are global on the device, as on the handheld: the owning process id
// in the upper 32 bits, the process's own window number in the lower 32.
inline HWND WndMakeHandle(uint32_t pid, uint32_t id)
{
    return reinterpret_cast<HWND>((static_cast<uint64_t>(pid) << 32) | id);
}
inline uint32_t WndHandlePid(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uint64_t>(h) >> 32); }
inline uint32_t WndHandleId(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uint64_t>(h)); }
bool WndIsLocal(HWND h); // owned by this process (it need not exist any more)

// Window layer, for the station. All run on the GUI thread.
std::vector<HWND> WndLocalTopLevel();   // this process's top-level windows, front first
LRESULT WndLocalSend(HWND h, UINT msg, WPARAM wp, LPARAM lp);
int WndLocalGetText(HWND h, LPWSTR buf, int cch);
BOOL WndLocalSetForeground(HWND h);

// Station, for the window layer.
void StationAnnounce(); // this process has a top-level window: start listening
HWND StationMainWindow(); // this process's main window: its oldest top-level window
LRESULT StationSend(HWND h, UINT msg, WPARAM wp, LPARAM lp);
int StationGetText(HWND h, LPWSTR buf, int cch);
BOOL StationSetForeground(HWND h);
// Questions about another process's window that need no pointer to travel.
enum StationQueryKind : UINT { kQueryDlgItem = 1, kQueryVisible = 2, kQueryEnabled = 3 };
LRESULT StationQuery(HWND h, UINT what, WPARAM wp);

} // namespace lb
