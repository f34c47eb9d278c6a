// Base types, handles and common values of the handheld's system interface.
// Written from the published values; every family header builds on this one.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define CONST const

#ifndef NULL
#define NULL nullptr
#endif

// Compare a BOOL with zero, not with TRUE: ReadSetting copies stored bytes into g_bAlarm
// unchanged, so any nonzero number can turn up there.
#define TRUE 1
#define FALSE 0

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// Fixed at 32 bits because long is 64 bits wide on 64-bit Linux; WriteNumber stores sizeof(DWORD)
// bytes as a REG_DWORD, which must be four.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
// wchar_t is 32 bits on Linux; two-byte units make a 64-character setting exactly 128 bytes, the
// size of the buffer ReadSetting uses.
typedef char16_t WCHAR;
typedef WCHAR TCHAR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD LCID;
typedef LONG HRESULT;

typedef void VOID;
typedef void *PVOID, *LPVOID;
typedef const void *LPCVOID;
typedef BYTE *PBYTE, *LPBYTE;
typedef const BYTE *LPCBYTE;
typedef DWORD *PDWORD, *LPDWORD;
typedef WORD *LPWORD;
typedef LONG *LPLONG;
typedef BOOL *LPBOOL;
typedef int *LPINT;
typedef WCHAR *LPWSTR, *PWSTR, *LPTSTR;
typedef const WCHAR *LPCWSTR, *PCWSTR, *LPCTSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;

// Pastes the u prefix onto the argument unexpanded, so it takes a literal only: TEXT("Wave")
// becomes u"Wave", while a macro name X would become uX.
#define TEXT(s) u##s
#define _T(s) u##s

// Handles. Each kind is its own pointer type so that the compiler keeps them apart.
#define LB_DECLARE_HANDLE(name) struct name##__; typedef struct name##__ *name
// As void *, it accepts an HFONT without a cast, so DeleteObject can take one; the way back needs
// a cast in C++.
typedef void *HANDLE;
LB_DECLARE_HANDLE(HWND);
LB_DECLARE_HANDLE(HINSTANCE);
LB_DECLARE_HANDLE(HKEY);
LB_DECLARE_HANDLE(HRSRC);
LB_DECLARE_HANDLE(HFONT);
LB_DECLARE_HANDLE(HDC);
LB_DECLARE_HANDLE(HICON);
LB_DECLARE_HANDLE(HWAVEOUT);
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HGDIOBJ;
typedef HKEY *PHKEY;

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// Counts the terminating zero, so a path in g_szWave has at most 259 characters.
#define MAX_PATH 260

#define LOWORD(l) ((WORD)(((DWORD_PTR_LB)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR_LB)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR_LB)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR_LB)(w)) >> 8) & 0xff))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
// The high half is widened to DWORD before the shift, since a promoted int would overflow from
// 0x8000 up. MAKELONG(2, 1) gives 0x00010002.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
// The DWORD step prevents sign extension on 64-bit builds: halves 0 and 0x8000 give 0x80000000,
// not 0xFFFFFFFF80000000.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
typedef uintptr_t DWORD_PTR_LB;

// Resource identifiers: a small integer in place of a name.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
// The WORD cast keeps the value below 65536, which is how IS_INTRESOURCE tells it from a real
// pointer; the result must not be dereferenced as text.
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW

#pragma pack(push, 2)
// wDayOfWeek sits between wMonth and wDay, so a positional initialiser must supply it before the
// day.
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;
#pragma pack(pop)

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// System error codes.
#define ERROR_SUCCESS 0L
// Success must stay zero: SaveSettings ORs its results together, so one failure leaves the total
// nonzero, though the mix may match no single code.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_NOT_READY 21L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
// ReadSetting meets this when a stored value exceeds 128 bytes, and the setting then keeps its
// earlier value.
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_CANCELLED 1223L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_TIMEOUT 1460L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_INVALID_TIME 1901L
