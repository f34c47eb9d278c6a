// The main window, run by WinMain as a modal dialog that ends on the quit request.

#include "ui/maindlg.h"
#include "core/controller.h"
#include "core/settings.h"
#include "sound/alarmsound.h"
#include "ui/res/resource.h"

// Turns the dialog's messages into the program's actions. The start-up message loads the settings,
// fills the controls and starts the clock timer, whose ticks refresh date and time; button clicks
// and ring messages go to handlers of their own. The settings must be loaded before the controls
// are filled, since both work through shared globals. Closing saves the settings and stops the
// sound, then sends WM_DESTROY, whose handler posts the quit message that ends the modal loop.
HFONT g_hClockFont;

static void OnMainClose(HWND hWnd)
{
    SaveSettings();
    StopAlarmSound();
    SendMessageW(hWnd, WM_DESTROY, 0, 0);
}

static void OnMainCommand(HWND hWnd, WPARAM wParam, LPARAM lParam)
{
    HWND hCtl = (HWND)lParam;

    // Enter without a focused push button: closes exactly like the close box.
    if (LOWORD(wParam) == IDOK)
        SendMessageW(hWnd, WM_CLOSE, 0, 0);

    // IDOK is handled before this test because the command sent for Enter may come without a
    // control handle.
    if (HIWORD(wParam) != BN_CLICKED || hCtl == NULL)
        return;
    if (hCtl == GetDlgItem(hWnd, IDC_ALARM))
        OnAlarmCheck(hWnd);
    else if (hCtl == GetDlgItem(hWnd, IDC_SETTING))
        OnSetting(hWnd);
    else if (hCtl == GetDlgItem(hWnd, IDC_STOP))
        OnStop(hWnd);
}

BOOL CALLBACK MainDlgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_INITDIALOG:
        OnInitMainDialog(hWnd);
        return TRUE;
    case WM_CLOSE:
        OnMainClose(hWnd);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);
        return TRUE;
    case WM_COMMAND:
        OnMainCommand(hWnd, wParam, lParam);
        return FALSE;
    case WM_TIMER:
        UpdateClock(hWnd);
        return TRUE;
    case WM_RINGALARM:
        OnRing(hWnd);
        return TRUE;
    }
    return FALSE;
}

void OnInitMainDialog(HWND hWnd)
{
    WCHAR szCaption[64];

    LoadSettings();
    if (g_bAlarm) {
        SendMessageW(GetDlgItem(hWnd, IDC_ALARM), BM_SETCHECK, BST_CHECKED, 0);
        ShowWindow(GetDlgItem(hWnd, IDC_SETTING), SW_HIDE);
    }

    g_hClockFont = CreateClockFont(240, TEXT("ＭＳＰゴシック"));
    if (g_hClockFont)
        SendMessageW(GetDlgItem(hWnd, IDC_TIME), WM_SETFONT, (WPARAM)g_hClockFont, TRUE);

    UpdateClock(hWnd);

    ZeroMemory(szCaption, sizeof(szCaption));
    FormatAlarmCaption(g_atAlarm.nHour, g_atAlarm.nMinute, g_nAlarmInterval, szCaption);
    SetWindowTextW(GetDlgItem(hWnd, IDC_ALARM), szCaption);

    // Two ticks a second, so that a late one does not make the clock skip a displayed second.
    SetTimer(hWnd, IDT_CLOCK, 500, NULL);

    // Only the first 12 characters are compared, so whatever follows them on the command line is
    // ignored.
    if (wcsncmp(g_pszCmdLine, TEXT("AppRunAtTime"), 12) == 0)
        OnRing(hWnd);

    // After the ring, which may have replaced g_szNext.
    SetWindowTextW(GetDlgItem(hWnd, IDC_NEXT), g_szNext);
}

HFONT CreateClockFont(int nPointSize, LPCWSTR pszFace)
{
    LOGFONTW lf;
    HDC hDC;
    int nLogPixelsY;
    int nHeight;

    ZeroMemory(&lf, sizeof(lf));
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, pszFace, LF_FACESIZE);

    hDC = GetDC(NULL);
    nLogPixelsY = GetDeviceCaps(hDC, LOGPIXELSY);
    ReleaseDC(NULL, hDC);

    // nPointSize is in tenths of a point, hence 720: 240 at 96 dots per inch gives 32. The
    // negative height set below asks for the character height; a positive one would mean the cell
    // height, internal leading included.
    nHeight = nLogPixelsY * nPointSize / 720;
    lf.lfHeight = nHeight < 0 ? nHeight : -nHeight;
    return CreateFontIndirectW(&lf);
}

void UpdateClock(HWND hWnd)
{
    SYSTEMTIME st;
    WCHAR szBuf[64];

    GetLocalTime(&st);

    ZeroMemory(szBuf, sizeof(szBuf));
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, NULL, szBuf, 64);
    SetWindowTextW(GetDlgItem(hWnd, IDC_DATE), szBuf);

    ZeroMemory(szBuf, sizeof(szBuf));
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, NULL, szBuf, 64);
    SetWindowTextW(GetDlgItem(hWnd, IDC_TIME), szBuf);
}
