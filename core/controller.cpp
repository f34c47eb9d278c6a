// The alarm controller. Between two handlers: g_bAlarm matches the check box, Settings
// shows exactly while disarmed, and Stop shows only while the alarm rings.

#include "core/controller.h"
#include "core/schedule.h"
#include "core/settings.h"
#include "sound/alarmsound.h"
#include "ui/res/resource.h"
#include "ui/settingdlg.h"

void OnRing(HWND hWnd)
{
    SYSTEMTIME st;
    HWND hStop;

    if (!g_bAlarm)
        return;

    GetLocalTime(&st);
    g_atNext = AdvanceByInterval(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                                 g_nAlarmInterval);
    // Registered and saved before the sound starts.
    ScheduleNextRing(hWnd, FALSE);

    ShowWindow(GetDlgItem(hWnd, IDC_SETTING), SW_HIDE);
    hStop = GetDlgItem(hWnd, IDC_STOP);
    ShowWindow(hStop, SW_SHOW);
    SendMessageW(hStop, WM_SETFOCUS, 0, 0);

    StartAlarmSound();
}

void OnAlarmCheck(HWND hWnd)
{
    HWND hAlarm = GetDlgItem(hWnd, IDC_ALARM);

    g_bAlarm = SendMessageW(hAlarm, BM_GETCHECK, 0, 0) ? TRUE : FALSE;
    if (g_bAlarm) {
        g_atNext = g_atAlarm;
        ScheduleNextRing(hWnd, FALSE);
        ShowWindow(GetDlgItem(hWnd, IDC_SETTING), SW_HIDE);
    } else {
        OnStop(hWnd);
        ScheduleNextRing(hWnd, TRUE);
        ShowWindow(GetDlgItem(hWnd, IDC_SETTING), SW_SHOW);
    }
}

void OnStop(HWND hWnd)
{
    ShowWindow(GetDlgItem(hWnd, IDC_STOP), SW_HIDE);
    StopAlarmSound();
}

void OnSetting(HWND hWnd)
{
    HRSRC hRsrc;
    INT_PTR nResult = -1;
    WCHAR szCaption[64];

    // The effect ends under the mode it started with, before the dialog can change it.
    StopAlarmSound();

    hRsrc = FindResourceW(g_hInst, MAKEINTRESOURCE(IDD_SETTING), RT_DIALOG);
    if (hRsrc)
        nResult = DialogBoxIndirectParamW(g_hInst, (LPCDLGTEMPLATEW)LoadResource(g_hInst, hRsrc), hWnd,
                                          SettingDlgProc, 0);
    if (nResult != IDOK)
        return;

    // Ends a preview the dialog may have started.
    StopAlarmSound();

    ZeroMemory(szCaption, sizeof(szCaption));
    FormatAlarmCaption(g_atAlarm.nHour, g_atAlarm.nMinute, g_nAlarmInterval, szCaption);
    SetWindowTextW(GetDlgItem(hWnd, IDC_ALARM), szCaption);

    g_atNext = g_atAlarm;
    g_bAlarm = TRUE;
    SendMessageW(GetDlgItem(hWnd, IDC_ALARM), BM_SETCHECK, BST_CHECKED, 0);
    ScheduleNextRing(hWnd, FALSE);
    ShowWindow(GetDlgItem(hWnd, IDC_SETTING), SW_HIDE);
}
