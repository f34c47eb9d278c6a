// Named mutexes and kernel-object handles.
#pragma once

#include "platform/api/types.h"

// A named mutex marks something that lives as long as one of its holders: the name is
// device-wide (all processes of this device see it), and it goes when the last handle
// to it is closed or its last holding process ends, crash included. When the name is
// already held, in this process or another one, the call gives a handle to the same
// mutex and GetLastError() reports ERROR_ALREADY_EXISTS; a new one gives ERROR_SUCCESS.
// Nobody waits on these mutexes: ownership (bInitialOwner) is not tracked.
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
#define CreateMutex CreateMutexW

// Closes a handle that CreateMutexW gave; FALSE with ERROR_INVALID_HANDLE for any other.
BOOL WINAPI CloseHandle(HANDLE hObject);
