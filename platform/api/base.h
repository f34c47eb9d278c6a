// Errors, the module, the clock and memory helpers.
#pragma once

#include "platform/api/types.h"

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

// The program's own module: the running executable. Its handle is what WinMain
// receives; its resources are the ones compiled from ui/res.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
// The full path that starts the program again: the one it was started by (a symbolic
// link stays a link), or, once nothing runnable is there any more, where the running
// file now is. Its length without the terminator, or 0 with the last error set:
// ERROR_INSUFFICIENT_BUFFER when it does not fit nSize characters (lpFilename is then
// empty, never a cut path), ERROR_FILE_NOT_FOUND when no file would start it.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The command line as WinMain gets it: the arguments after the program name,
// joined by single spaces.
LPWSTR WINAPI GetCommandLineW(void);

// Called once by the Linux entry point before WinMain.
void PlatformStartup(int argc, char **argv);

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
DWORD WINAPI GetTickCount(void);
void WINAPI Sleep(DWORD dwMilliseconds);

inline void ZeroMemory(void *p, size_t n) { __builtin_memset(p, 0, n); }
inline void FillMemory(void *p, size_t n, BYTE b) { __builtin_memset(p, b, n); }
inline void CopyMemory(void *d, const void *s, size_t n) { __builtin_memcpy(d, s, n); }
inline void MoveMemory(void *d, const void *s, size_t n) { __builtin_memmove(d, s, n); }
