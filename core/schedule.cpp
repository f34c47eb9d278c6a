// Next-ring scheduling.
#include "core/schedule.h"
#include "core/settings.h"
#include "ui/res/resource.h"

// Works out when the alarm rings next, registers that launch under the program's own path, and
// keeps label and stored settings in step with it. AdvanceByInterval moves only the clock time:
// 23:58 plus 5 gives 0:03 with the date unchanged. That is enough because ScheduleNextRing reads
// only hour and minute from g_atNext and lets ResolveRingDate choose the day. A single hour is
// carried, so the interval must not exceed 60.
AlarmTime AdvanceByInterval(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
                            int nInterval)
{
    AlarmTime at;

    at.nYear = nYear;
    at.nMonth = nMonth;
    at.nDay = nDay;
    at.nHour = nHour;
    at.nMinute = nMinute + nInterval;
    at.nSecond = nSecond;
    if (at.nMinute > 59) {
        at.nMinute -= 60;
        at.nHour++;
        if (at.nHour > 23)
            at.nHour -= 24;
    }
    return at;
}

static int DaysInMonth(int nYear, int nMonth)
{
    BOOL bLeap;

    switch (nMonth) {
    case 2:
        // Century years are leap only when divisible by 400: 2000 has 29 days, 2100 has 28.
        bLeap = (nYear % 4 == 0) && (nYear % 100 != 0 || nYear % 400 == 0);
        return bLeap ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

void NextCalendarDay(int nYear, int nMonth, int nDay, int *pnYear, int *pnMonth, int *pnDay)
{
    if (nDay + 1 <= DaysInMonth(nYear, nMonth)) {
        *pnYear = nYear;
        *pnMonth = nMonth;
        *pnDay = nDay + 1;
    } else if (nMonth == 12) {
        *pnYear = nYear + 1;
        *pnMonth = 1;
        *pnDay = 1;
    } else {
        *pnYear = nYear;
        *pnMonth = nMonth + 1;
        *pnDay = 1;
    }
}

// Picks today if the ring time is still ahead, otherwise tomorrow. At 23:58 a ring for 0:03 gives
// -1435 minutes, hence the next day. The current minute itself gives 0 and also goes to tomorrow,
// so a ring never re-registers for the minute it is in.
void ResolveRingDate(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nRingHour,
                     int nRingMinute, int *pnYear, int *pnMonth, int *pnDay)
{
    int nDistance = (nRingHour - nHour) * 60 + nRingMinute - nMinute;

    if (nDistance > 0) {
        *pnYear = nYear;
        *pnMonth = nMonth;
        *pnDay = nDay;
    } else {
        NextCalendarDay(nYear, nMonth, nDay, pnYear, pnMonth, pnDay);
    }
}

void FormatNextLabel(int nYear, int nMonth, int nDay, int nHour, int nMinute, LPWSTR pszOut)
{
    wsprintfW(pszOut, TEXT("次回: %d/%d/%d %d:%02d"), nYear, nMonth, nDay, nHour, nMinute);
}

// Registers g_atNext, or withdraws the launch when bClear is set; in both cases the label,
// g_szNext and the settings are updated.
void ScheduleNextRing(HWND hWnd, BOOL bClear)
{
    WCHAR szPath[MAX_PATH];
    WCHAR szLabel[64];
    SYSTEMTIME stNow;
    SYSTEMTIME stRing;
    int nYear, nMonth, nDay;

    GetModuleFileNameW(g_hInst, szPath, MAX_PATH);
    if (!bClear) {
        GetLocalTime(&stNow);
        ResolveRingDate(stNow.wYear, stNow.wMonth, stNow.wDay, stNow.wHour, stNow.wMinute,
                        g_atNext.nHour, g_atNext.nMinute, &nYear, &nMonth, &nDay);
        stRing.wYear = (WORD)nYear;
        stRing.wMonth = (WORD)nMonth;
        stRing.wDayOfWeek = 0;
        stRing.wDay = (WORD)nDay;
        stRing.wHour = (WORD)g_atNext.nHour;
        stRing.wMinute = (WORD)g_atNext.nMinute;
        stRing.wSecond = 0;
        stRing.wMilliseconds = 0;
        FormatNextLabel(stRing.wYear, stRing.wMonth, stRing.wDay, stRing.wHour, stRing.wMinute,
                        szLabel);
        // A refused registration changes only the label; the settings are still saved below.
        if (!CeRunAppAtTime(szPath, &stRing))
            lstrcpyW(szLabel, TEXT("登録に失敗しました"));
    } else {
        if (CeRunAppAtTime(szPath, NULL))
            lstrcpyW(szLabel, TEXT("設定されていません"));
        else
            lstrcpyW(szLabel, TEXT("登録に失敗しました"));
    }
    SetWindowTextW(GetDlgItem(hWnd, IDC_NEXT), szLabel);
    lstrcpyW(g_szNext, szLabel);
    // A timed start of settings that were not stored would start a clock that does not
    // know it is armed: it is not left pending, and the label says so.
    if (!SaveSettings()) {
        // After a clear there is no new launch to withdraw.
        if (!bClear)
            CeRunAppAtTime(szPath, NULL);
        lstrcpyW(szLabel, TEXT("登録に失敗しました"));
        SetWindowTextW(GetDlgItem(hWnd, IDC_NEXT), szLabel);
        lstrcpyW(g_szNext, szLabel);
    }
}
