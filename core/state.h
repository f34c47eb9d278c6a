// The program's process-wide state, read and written directly by every part.
#pragma once

#include "platform/win32.h"

// Only nHour and nMinute are ever read; the other fields travel with the record.
typedef struct {
    int nYear;
    int nMonth;
    int nDay;
    int nHour;
    int nMinute;
    int nSecond;
} AlarmTime;

#define WM_RINGALARM (WM_USER + 100)

// Settings (core/settings.cpp).
extern AlarmTime g_atAlarm;
extern AlarmTime g_atNext;
extern WCHAR g_szWave[MAX_PATH];
extern WCHAR g_szNext[64];
extern int g_nAlarmInterval;
extern int g_nVolCtrl;
extern BOOL g_bAlarm;
extern BOOL g_bUseBeep; // nonzero: the wave file; zero: the built-in beep

// Program entry (app/winmain.cpp).
extern HINSTANCE g_hInst;
extern LPWSTR g_pszCmdLine;
