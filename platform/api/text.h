// Text operations on 16-bit text (WCHAR is char16_t; literals are TEXT("...")).
#pragma once

#include "platform/api/types.h"

// The C library's wide calls are bound first, so that the 16-bit overloads below never
// make its names ambiguous inside the standard library.
#include <cwchar>

int WINAPI lstrlenW(LPCWSTR lpString);
LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

// Formats into a buffer of at most 1024 characters. Knows %d, %i, %u, %x, %X,
// %c, %s (16-bit text), %%, with flags '-' and '0' and a width.
int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...);

// The C library's wide calls, here on 16-bit text.
size_t wcslen(const WCHAR *s);
int wcscmp(const WCHAR *a, const WCHAR *b);
int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n);
int _wcsicmp(const WCHAR *a, const WCHAR *b);
int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t n);
WCHAR *wcscpy(WCHAR *d, const WCHAR *s);
WCHAR *wcsncpy(WCHAR *d, const WCHAR *s, size_t n);
WCHAR *wcscat(WCHAR *d, const WCHAR *s);
long wcstol(const WCHAR *s, WCHAR **end, int base);

// Case mapping in place; ASCII letters and the full-width Latin letters.
LPWSTR WINAPI CharLowerW(LPWSTR lpsz);
LPWSTR WINAPI CharUpperW(LPWSTR lpsz);
