// The window station: top-level windows across the processes of one device root.
// First cut: only this process's windows; remote handles fail.

#include "internal.h"
#include "wnd_internal.h"

namespace lb {

void StationAnnounce() {}

LRESULT StationSend(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

int StationGetText(HWND h, LPWSTR buf, int cch)
{
    if (buf && cch > 0)
        buf[0] = 0;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

BOOL StationSetForeground(HWND h)
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

} // namespace lb

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (HWND h : lb::WndLocalTopLevel())
        if (!lpEnumFunc(h, lParam))
            break;
    return TRUE;
}

BOOL WINAPI SetForegroundWindow(HWND hWnd)
{
    if (lb::WndIsLocal(hWnd))
        return lb::WndLocalSetForeground(hWnd);
    return lb::StationSetForeground(hWnd);
}
