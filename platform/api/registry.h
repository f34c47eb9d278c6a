// The registry: keys holding named, typed values.
#pragma once

#include "platform/api/types.h"

typedef DWORD REGSAM;

// The predefined root keys. They are always open and need no RegCloseKey.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

// Access rights of a key handle.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

// Key options and the disposition of RegCreateKeyExW.
#define REG_OPTION_RESERVED 0x0000
#define REG_OPTION_NON_VOLATILE 0x0000
#define REG_CREATED_NEW_KEY 0x0001
#define REG_OPENED_EXISTING_KEY 0x0002

// Each call returns ERROR_SUCCESS or an error code; none of them sets the last error.
// Key and value names are matched without regard to the case of the ASCII letters.
//
// Opening an existing key and reading take no write lock: they work while another
// process writes, and on a store that can only be read (read-only file or mount, full
// disk). The values set and deleted through a key handle are seen at once through that
// handle and are written together, all or nothing, by RegFlushKey or RegCloseKey (or
// when the process ends); those calls report what writing them gave. A damaged store is
// set aside (a line on stderr says where) and a new one started.
//
// Beyond the usual codes, a registry store that cannot be used gives:
//   ERROR_CANTOPEN / ERROR_ACCESS_DENIED   the store cannot be opened
//   ERROR_WRITE_PROTECT                    the store is read-only (writes only)
//   ERROR_LOCK_VIOLATION                   another process holds it locked too long
//   ERROR_BADDB / ERROR_REGISTRY_CORRUPT   the store is damaged and could not be set aside
//   ERROR_REGISTRY_IO_FAILED               the store cannot be read or written
//   ERROR_CANTREAD                         writes to a key this process could not read
//                                          (it would replace what it never saw)

// Opens lpSubKey below hKey, creating it and every missing key above it.
// *lpdwDisposition (optional) tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition);

// Opens an existing key; ERROR_FILE_NOT_FOUND when it is absent.
LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult);

// Reads a value. ERROR_FILE_NOT_FOUND when absent. With lpData null, only the type and
// the size are given. When the value does not fit *lpcbData bytes: ERROR_MORE_DATA,
// *lpcbData set to the size needed and the buffer untouched. On success the type, the
// bytes as they were stored and their count.
LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Creates or replaces a value with exactly the cbData bytes given (through a key
// handle: when the handle is flushed or closed; through a predefined root: at once).
LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                           CONST BYTE *lpData, DWORD cbData);

// Removes a value; ERROR_FILE_NOT_FOUND when it is absent.
LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Writes the values set and deleted through the handle, in one transaction. On failure
// they stay with the handle, for a later flush or the close.
LONG WINAPI RegFlushKey(HKEY hKey);

// Writes what the handle holds, as RegFlushKey, and closes it whatever that gave.
LONG WINAPI RegCloseKey(HKEY hKey);
