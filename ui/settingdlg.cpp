// The settings dialog (IDD_SETTING). It edits the settings in memory only: the
// controller saves them when it arms the alarm after IDOK.

#include "ui/settingdlg.h"

#include "core/state.h"
#include "sound/alarmsound.h"
#include "ui/res/resource.h"

// An entry of a list, or the text of a typed field, never exceeds this (zero included).
#define CCH_ENTRY 64

typedef struct {
    int nID;
    int nMin;
    int nMax;
    LPCWSTR pszFormat;
    LPCWSTR pszEmpty;
    LPCWSTR pszRange;
} FieldRule;

// In the order the fields are checked.
static const FieldRule s_aFieldRules[] = {
    {IDC_HOUR, 0, 23, TEXT("時刻設定に誤りがあります。"), TEXT("時を入力してください。"),
     TEXT("時刻設定に誤りがあります。")},
    {IDC_MINUTE, 0, 59, TEXT("分設定に誤りがあります。"), TEXT("分を入力してください。"),
     TEXT("分設定に誤りがあります。")},
    {IDC_INTERVAL, 1, 15, TEXT("繰り返し間隔設定に誤りがあります。"),
     TEXT("繰り返し間隔を入力してください。"), TEXT("繰り返し間隔設定は1～15の間にしてください。")},
};

static const LPCWSTR s_apszVolCtrl[] = {
    TEXT("なし"),          // VOLCTRL_NONE
    TEXT("音量最大"),      // VOLCTRL_MAX
    TEXT("ﾌｪｰﾄﾞｲﾝ15秒"), // VOLCTRL_FADE15
    TEXT("ﾌｪｰﾄﾞｲﾝ30秒"), // VOLCTRL_FADE30
};

BOOL CALLBACK SettingDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    HWND hCtl = (HWND)lParam;

    switch (uMsg) {
    case WM_INITDIALOG:
        OnInitSettingDialog(hDlg);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OnSettingOK(hDlg);
            break;
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            break;
        }
        if (HIWORD(wParam) == BN_CLICKED && hCtl == GetDlgItem(hDlg, IDC_USEBEEP))
            OnBeepCheck(hDlg);
        else if (HIWORD(wParam) == BN_CLICKED && hCtl == GetDlgItem(hDlg, IDC_VERSION))
            ShowVersionInfo(hDlg);
        else if (HIWORD(wParam) == CBN_SELCHANGE && hCtl == GetDlgItem(hDlg, IDC_WAVE))
            OnWaveChange(hDlg);
        return TRUE;
    }
    return FALSE;
}

// Selects the entry that equals pszText (any letter case), else the first one.
static void SelectEntry(HWND hBox, LPCWSTR pszText)
{
    LRESULT lIndex = SendMessageW(hBox, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)pszText);
    if (lIndex == CB_ERR)
        lIndex = 0;
    SendMessageW(hBox, CB_SETCURSEL, (WPARAM)lIndex, 0);
}

static void FillNumberBox(HWND hBox, int nFirst, int nLast, int nValue)
{
    WCHAR szText[CCH_ENTRY];
    int n;

    for (n = nFirst; n <= nLast; n++) {
        wsprintfW(szText, TEXT("%d"), n);
        SendMessageW(hBox, CB_INSERTSTRING, (WPARAM)-1, (LPARAM)szText);
    }
    wsprintfW(szText, TEXT("%d"), nValue);
    SelectEntry(hBox, szText);
}

// Lists a found file under its name less ".wav". The entry is kept exactly as the
// file system spells it: "\Windows\" + entry + ".wav" must name that file again.
static void AddWaveEntry(HWND hList, const WIN32_FIND_DATAW *pfd)
{
    WCHAR szName[CCH_ENTRY];
    int nLen;

    if (pfd->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return;
    nLen = lstrlenW(pfd->cFileName) - 4;
    // A longer name cut to fit would name a file that does not exist.
    if (nLen < 0 || nLen > CCH_ENTRY - 1)
        return;
    ZeroMemory(szName, sizeof(szName));
    lstrcpynW(szName, pfd->cFileName, nLen + 1);
    SendMessageW(hList, CB_INSERTSTRING, (WPARAM)-1, (LPARAM)szName);
}

static void FillWaveList(HWND hList)
{
    WIN32_FIND_DATAW fd;
    HANDLE hFind;

    hFind = FindFirstFileW(TEXT("\\Windows\\*.wav"), &fd);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            AddWaveEntry(hList, &fd);
        } while (FindNextFileW(hFind, &fd));
        FindClose(hFind);
    }
    SelectEntry(hList, g_szWave);
}

void OnInitSettingDialog(HWND hDlg)
{
    HWND hVol = GetDlgItem(hDlg, IDC_VOLCTRL);
    int i;

    FillNumberBox(GetDlgItem(hDlg, IDC_HOUR), 0, 23, g_atAlarm.nHour);
    FillNumberBox(GetDlgItem(hDlg, IDC_MINUTE), 0, 59, g_atAlarm.nMinute);
    FillNumberBox(GetDlgItem(hDlg, IDC_INTERVAL), 1, 15, g_nAlarmInterval);
    FillWaveList(GetDlgItem(hDlg, IDC_WAVE));

    SendDlgItemMessageW(hDlg, IDC_USEBEEP, BM_SETCHECK, g_bUseBeep ? BST_UNCHECKED : BST_CHECKED, 0);
    EnableWindow(GetDlgItem(hDlg, IDC_WAVE), g_bUseBeep ? TRUE : FALSE);

    for (i = 0; i < (int)(sizeof(s_apszVolCtrl) / sizeof(s_apszVolCtrl[0])); i++)
        SendMessageW(hVol, CB_INSERTSTRING, (WPARAM)-1, (LPARAM)s_apszVolCtrl[i]);
    SendMessageW(hVol, CB_SETCURSEL, (WPARAM)g_nVolCtrl, 0);
}

void OnBeepCheck(HWND hDlg)
{
    LRESULT lCheck = SendDlgItemMessageW(hDlg, IDC_USEBEEP, BM_GETCHECK, 0, 0);
    EnableWindow(GetDlgItem(hDlg, IDC_WAVE), lCheck != BST_CHECKED);
}

void OnWaveChange(HWND hDlg)
{
    HWND hList = GetDlgItem(hDlg, IDC_WAVE);
    WCHAR szName[CCH_ENTRY];
    LRESULT lIndex;

    lIndex = SendMessageW(hList, CB_GETCURSEL, 0, 0);
    if (lIndex == CB_ERR || SendMessageW(hList, CB_GETLBTEXTLEN, (WPARAM)lIndex, 0) >= CCH_ENTRY)
        return;
    SendMessageW(hList, CB_GETLBTEXT, (WPARAM)lIndex, (LPARAM)szName);
    PreviewWave(szName);
}

void ShowVersionInfo(HWND hDlg)
{
    MessageBoxW(hDlg, TEXT("Tavi 目覚まし時計\nVer. 1.20\n\n Copyright (C) 2026 Quorvane"),
                TEXT("Quorvane presents"), MB_ICONINFORMATION | MB_OK);
}

int CheckFieldText(LPCWSTR pszText, int nMin, int nMax, int *pnValue)
{
    const WCHAR *p;
    long lValue;
    int nDigits = 0;

    for (p = pszText; *p; p++) {
        if (*p < TEXT('0') || *p > TEXT('9'))
            return FIELD_FORMAT;
        if (nDigits > 0 || *p != TEXT('0'))
            nDigits++;
    }
    if (pszText[0] == 0)
        return FIELD_EMPTY;
    // More than ten digits beyond the leading zeros exceed any int; checked before the
    // conversion so that no text can wrap around into the range.
    if (nDigits > 10)
        return FIELD_RANGE;
    lValue = wcstol(pszText, NULL, 10);
    if (lValue < nMin || lValue > nMax)
        return FIELD_RANGE;
    *pnValue = (int)lValue;
    return FIELD_OK;
}

// Checks one field; on an error tells the user, puts the focus on the box and, but for
// an empty box, selects its text so that typing replaces it.
static BOOL ValidateField(HWND hDlg, const FieldRule *pRule, int *pnValue)
{
    HWND hBox = GetDlgItem(hDlg, pRule->nID);
    WCHAR szText[CCH_ENTRY];
    LPCWSTR pszMessage;
    int nResult;

    GetWindowTextW(hBox, szText, CCH_ENTRY);
    nResult = CheckFieldText(szText, pRule->nMin, pRule->nMax, pnValue);
    if (nResult == FIELD_OK)
        return TRUE;
    pszMessage = nResult == FIELD_FORMAT ? pRule->pszFormat
                 : nResult == FIELD_EMPTY ? pRule->pszEmpty
                                          : pRule->pszRange;
    MessageBoxW(hDlg, pszMessage, NULL, MB_ICONEXCLAMATION | MB_OK);
    SetFocus(hBox);
    if (nResult != FIELD_EMPTY)
        SendMessageW(hBox, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    return FALSE;
}

void OnSettingOK(HWND hDlg)
{
    int anValue[3];
    HWND hWave = GetDlgItem(hDlg, IDC_WAVE);
    LRESULT lIndex;
    int i;

    for (i = 0; i < 3; i++) {
        if (!ValidateField(hDlg, &s_aFieldRules[i], &anValue[i]))
            return;
    }

    g_atAlarm.nHour = anValue[0];
    g_atAlarm.nMinute = anValue[1];
    g_nAlarmInterval = anValue[2];
    // An empty list has no selection: the wave name stays as it was.
    lIndex = SendMessageW(hWave, CB_GETCURSEL, 0, 0);
    if (lIndex != CB_ERR)
        SendMessageW(hWave, CB_GETLBTEXT, (WPARAM)lIndex, (LPARAM)g_szWave);
    g_bUseBeep = SendDlgItemMessageW(hDlg, IDC_USEBEEP, BM_GETCHECK, 0, 0) != BST_CHECKED ? 1 : 0;
    g_nVolCtrl = (int)SendMessageW(GetDlgItem(hDlg, IDC_VOLCTRL), CB_GETCURSEL, 0, 0);
    EndDialog(hDlg, IDOK);
}
