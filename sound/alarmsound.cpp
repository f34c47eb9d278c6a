// The alarm sound: the built-in beep or a wave file from \Windows, looping, and the
// preview of a wave file. Everything is asynchronous; the platform plays the sound.
#include "platform/win32.h"
#include "core/state.h"
#include "ui/res/resource.h"
#include "sound/alarmsound.h"
#include "sound/volume.h"

// The longest base name whose path "\Windows\" + name + ".wav" fits in MAX_PATH.
#define WAVE_NAME_MAX (MAX_PATH - 14)

void StartAlarmSound(void)
{
    WCHAR szPath[MAX_PATH];

    VolumeEffect(TRUE);
    if (g_bUseBeep) {
        lstrcpyW(szPath, TEXT("\\Windows\\"));
        lstrcpynW(szPath + lstrlenW(szPath), g_szWave, WAVE_NAME_MAX + 1);
        lstrcatW(szPath, TEXT(".wav"));
        PlaySoundW(szPath, g_hInst, SND_FILENAME | SND_LOOP | SND_ASYNC);
    } else {
        PlaySoundW(MAKEINTRESOURCE(IDW_BEEP), g_hInst, SND_RESOURCE | SND_LOOP | SND_ASYNC);
    }
}

void StopAlarmSound(void)
{
    PlaySoundW(NULL, g_hInst, 0);
    VolumeEffect(FALSE);
}

void PreviewWave(LPCWSTR pszName)
{
    WCHAR szName[WAVE_NAME_MAX + 1];
    WCHAR szPath[MAX_PATH];

    PlaySoundW(NULL, g_hInst, 0);
    lstrcpynW(szName, pszName, WAVE_NAME_MAX + 1);
    wsprintfW(szPath, TEXT("\\Windows\\%s.wav"), szName);
    PlaySoundW(szPath, g_hInst, SND_FILENAME | SND_NOWAIT | SND_NODEFAULT | SND_ASYNC);
}
