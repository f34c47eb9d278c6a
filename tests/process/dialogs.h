// A dialog served by a child process, for the window station and signal tests.
#pragma once

#include "platform/win32.h"

#include <string>
#include <vector>

namespace proctest {

// An in-memory dialog template with no controls and the given caption.
std::vector<WORD> DialogTemplate(const std::u16string &caption);

// What the ServeDialog child does besides showing its dialog (LB_PROC_MODE):
//  plain     just serves;
//  msgbox    sits in a message box opened from the dialog (a nested modal loop);
//  modal     sits in a second, modal dialog titled "inner";
//  stubborn  reports WM_CLOSE but does not close.
// It reports "ready" from WM_INITDIALOG, "nested" when inside its nested loop,
// "ring" or "ring nested" for WM_USER+100 (returning kRingResult), "close" for WM_CLOSE
// and "done" when its dialog has ended.
constexpr LRESULT kRingResult = 42;
constexpr UINT kRingMessage = WM_USER + 100;

} // namespace proctest
