// Next-ring scheduling: when the alarm rings next, and its timed launch.
#pragma once

#include "core/state.h"

// The time of the next ring after a ring: the given local time plus nInterval minutes.
// Each step carries at most once (enough for intervals up to 60 minutes).
AlarmTime AdvanceByInterval(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
                            int nInterval);

// The date of the day after the given one (Gregorian calendar).
void NextCalendarDay(int nYear, int nMonth, int nDay, int *pnYear, int *pnMonth, int *pnDay);

// The date on which nRingHour:nRingMinute next comes after the current minute: today if
// it is later today, else tomorrow (the current minute itself goes to tomorrow).
void ResolveRingDate(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nRingHour,
                     int nRingMinute, int *pnYear, int *pnMonth, int *pnDay);

// The next-ring label "次回: year/month/day hour:minute" into a buffer of 64 characters.
void FormatNextLabel(int nYear, int nMonth, int nDay, int nHour, int nMinute, LPWSTR pszOut);

// Registers the ring at the next occurrence of g_atNext's hour and minute (bClear
// FALSE), or removes the registration (bClear TRUE); shows the outcome in IDC_NEXT,
// copies it into g_szNext and saves the settings.
void ScheduleNextRing(HWND hWnd, BOOL bClear);
