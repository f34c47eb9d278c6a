// Timed application launch: the system starts a program at a given local minute.
#pragma once

#include "platform/api/types.h"

// Registers pwszAppName to be started at lpTime (local time; wYear, wMonth, wDay,
// wHour and wMinute are read, the rest ignored) with the command line "AppRunAtTime".
// One launch is pending per program path on this device: registering again replaces
// it, and a null lpTime removes it. FALSE with GetLastError on failure:
//   ERROR_INVALID_PARAMETER   no path, or a date or time out of range
//   ERROR_INVALID_TIME        the minute has already passed
//   ERROR_SERVICE_NOT_ACTIVE  the system's launch service (atd) is not running
//   ERROR_GEN_FAILURE         the service did not take or drop the launch
BOOL WINAPI CeRunAppAtTime(LPCWSTR pwszAppName, const SYSTEMTIME *lpTime);
