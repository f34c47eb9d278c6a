// The alarm settings and their store under HKEY_CURRENT_USER.
#include "core/settings.h"

AlarmTime g_atAlarm;
AlarmTime g_atNext;
WCHAR g_szWave[MAX_PATH];
WCHAR g_szNext[64];
int g_nAlarmInterval = 5;
int g_nVolCtrl = 1; // VOLCTRL_MAX: full volume
BOOL g_bAlarm = 0;
BOOL g_bUseBeep = 0;

static const WCHAR c_szSettingKey[] = TEXT("Software\\Quorvane\\Lunabell\\Setting");

#define CB_READBUF 128
#define CCH_TEXTSETTING 64

static HKEY OpenSettingKey(void)
{
    HKEY hKey;
    DWORD dwDisposition;

    if (RegCreateKeyExW(HKEY_CURRENT_USER, c_szSettingKey, 0, (LPWSTR)TEXT(""),
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &hKey,
                        &dwDisposition) != ERROR_SUCCESS)
        return NULL;
    return hKey;
}

// Copies the stored bytes over the start of the setting, at most cbMax of them; the
// setting's other bytes stay. The type is not looked at.
static BOOL ReadSetting(HKEY hKey, LPCWSTR pszName, LPVOID pSetting, DWORD cbMax)
{
    BYTE abBuf[CB_READBUF];
    DWORD dwType;
    DWORD cbData = CB_READBUF;

    if (RegQueryValueExW(hKey, pszName, NULL, &dwType, abBuf, &cbData) != ERROR_SUCCESS)
        return FALSE;
    if (cbData > cbMax)
        cbData = cbMax;
    CopyMemory(pSetting, abBuf, cbData);
    return TRUE;
}

// A stored text with no zero in its first 64 characters is cut to 63 of them.
static void ReadTextSetting(HKEY hKey, LPCWSTR pszName, LPWSTR pszSetting)
{
    int i;

    if (!ReadSetting(hKey, pszName, pszSetting, CCH_TEXTSETTING * sizeof(WCHAR)))
        return;
    for (i = 0; i < CCH_TEXTSETTING; i++) {
        if (pszSetting[i] == 0)
            return;
    }
    pszSetting[CCH_TEXTSETTING - 1] = 0;
}

static LONG WriteNumber(HKEY hKey, LPCWSTR pszName, int nValue)
{
    DWORD dwValue = (DWORD)nValue;

    return RegSetValueExW(hKey, pszName, 0, REG_DWORD, (const BYTE *)&dwValue, sizeof(dwValue));
}

static LONG WriteText(HKEY hKey, LPCWSTR pszName, LPCWSTR pszValue)
{
    return RegSetValueExW(hKey, pszName, 0, REG_SZ, (const BYTE *)pszValue,
                          (DWORD)((lstrlenW(pszValue) + 1) * sizeof(WCHAR)));
}

void LoadSettings(void)
{
    HKEY hKey = OpenSettingKey();

    if (hKey == NULL)
        return;
    ReadSetting(hKey, TEXT("nHour"), &g_atAlarm.nHour, sizeof(int));
    ReadSetting(hKey, TEXT("nMinute"), &g_atAlarm.nMinute, sizeof(int));
    ReadTextSetting(hKey, TEXT("Wave"), g_szWave);
    ReadSetting(hKey, TEXT("bAlarm"), &g_bAlarm, sizeof(BOOL));
    ReadSetting(hKey, TEXT("nVolCtrl"), &g_nVolCtrl, sizeof(int));
    ReadSetting(hKey, TEXT("nAlarmInterval"), &g_nAlarmInterval, sizeof(int));
    ReadSetting(hKey, TEXT("bUseBeep"), &g_bUseBeep, sizeof(BOOL));
    ReadTextSetting(hKey, TEXT("strNext"), g_szNext);
    RegCloseKey(hKey);
}

// Writes all eight values every time; a failed write does not stop the others. The
// key keeps them until it is closed, which stores them all at once.
BOOL SaveSettings(void)
{
    HKEY hKey = OpenSettingKey();
    LONG lResult = ERROR_SUCCESS;

    if (hKey == NULL)
        return FALSE;
    lResult |= WriteNumber(hKey, TEXT("nHour"), g_atAlarm.nHour);
    lResult |= WriteNumber(hKey, TEXT("nMinute"), g_atAlarm.nMinute);
    lResult |= WriteNumber(hKey, TEXT("bUseBeep"), g_bUseBeep);
    lResult |= WriteNumber(hKey, TEXT("bAlarm"), g_bAlarm);
    lResult |= WriteNumber(hKey, TEXT("nVolCtrl"), g_nVolCtrl);
    lResult |= WriteNumber(hKey, TEXT("nAlarmInterval"), g_nAlarmInterval);
    lResult |= WriteText(hKey, TEXT("Wave"), g_szWave);
    lResult |= WriteText(hKey, TEXT("strNext"), g_szNext);
    RegDeleteValueW(hKey, TEXT("bVolCtrl"));
    lResult |= RegCloseKey(hKey);
    return lResult == ERROR_SUCCESS;
}

void FormatAlarmCaption(int nHour, int nMinute, int nInterval, LPWSTR pszOut)
{
    wsprintfW(pszOut, TEXT("%d:%02dに鳴らす\n(%d分後に繰り返し)"), nHour, nMinute, nInterval);
}
