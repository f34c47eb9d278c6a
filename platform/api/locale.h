// Date and time formatting in the user's locale.
#pragma once

#include "platform/api/types.h"

#define LOCALE_NEUTRAL 0x0000
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

// GetDateFormatW flags.
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002

// GetTimeFormatW flags.
#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008

// The default and system default locale are the user's LC_TIME locale (LC_ALL, then
// LC_TIME, then LANG; C and POSIX read as en_US); other values are locale identifiers.
// lpDate/lpTime null means the current local time. lpFormat, when given, is a
// picture of d dd ddd dddd M MM MMM MMMM y yy yyyy gg (dates) or h hh H HH m mm s ss
// t tt (times) and 'quoted text'. The result is the number of characters written,
// terminator included; with cch 0 nothing is written and the size needed is returned.
// 0 on failure: ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS, ERROR_INVALID_PARAMETER.
int WINAPI GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpDate, LPCWSTR lpFormat,
                          LPWSTR lpDateStr, int cchDate);
int WINAPI GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpTime, LPCWSTR lpFormat,
                          LPWSTR lpTimeStr, int cchTime);
