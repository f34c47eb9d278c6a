// Timed application launch: the system starts a program at a given local minute.
#pragma once

#include "platform/api/types.h"

// Registers pwszAppName to be started at lpTime (local time; wYear, wMonth, wDay,
// wHour and wMinute are read, the rest ignored) with the command line "AppRunAtTime".
// One launch is pending per program path on this device: registering again replaces
// it, and a null lpTime removes it. The launch is kept by the user's systemd manager
// where one answers, else by atd; the program is started a little early and waits for
// second 0 of the minute before WinMain. FALSE with GetLastError on failure:
//   ERROR_INVALID_PARAMETER   no path, or a date or time out of range
//   ERROR_INVALID_TIME        the minute has already passed
//   ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND   no such program
//   ERROR_ACCESS_DENIED       a folder, or a file we may not run
//   ERROR_BAD_FORMAT          not a regular file
//   ERROR_INVALID_NAME        a path (or device root) the launch cannot carry
//   ERROR_SERVICE_NOT_ACTIVE  neither a user manager nor atd would run it
//   ERROR_TIMEOUT             the user manager did not answer
//   ERROR_GEN_FAILURE         the service did not take or drop the launch
BOOL WINAPI CeRunAppAtTime(LPCWSTR pwszAppName, const SYSTEMTIME *lpTime);
