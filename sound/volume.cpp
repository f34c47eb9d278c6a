// The volume effect: full volume at once, or a fade-in over 15 or 30 seconds, and the
// user's own level given back when the alarm ends.
#include "platform/win32.h"
#include "core/state.h"
#include "sound/volume.h"

#define VOLUME_FULL 0xFFFFFFFF
#define FADE_INTERVAL 1000

DWORD g_dwSavedVolume;
BOOL g_bVolumeSaved;
DWORD g_dwFadeStep;
UINT g_uFadeTimer;

DWORD FadeStep(DWORD dwSaved, UINT nSeconds)
{
    DWORD dwHeadroom = VOLUME_FULL - dwSaved;
    DWORD dwRight = HIWORD(dwHeadroom) / nSeconds;
    DWORD dwLeft = LOWORD(dwHeadroom) / nSeconds;

    return dwRight * 65536 + dwLeft;
}

// One channel of a tick. Each channel is raised on its own, so that no carry crosses
// from one half of the word into the other: a channel that cannot take its whole step
// any more is set to full, and a channel without a step keeps its level.
static WORD FadeChannel(WORD wPresent, WORD wStep, BOOL *pbRising)
{
    if (wStep == 0)
        return wPresent;
    if ((WORD)(0xFFFF - wPresent) >= wStep) {
        *pbRising = TRUE;
        return (WORD)(wPresent + wStep);
    }
    return 0xFFFF;
}

void CALLBACK FadeTimerProc(HWND hwnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime)
{
    DWORD dwVolume;
    DWORD dwNext;
    BOOL bRising;

    if (waveOutGetNumDevs() == 0)
        return;
    dwVolume = 0;
    waveOutGetVolume(0, &dwVolume);

    // Without any step the level stays as it is, until the stop.
    bRising = g_dwFadeStep == 0;
    dwNext = MAKELONG(FadeChannel(LOWORD(dwVolume), LOWORD(g_dwFadeStep), &bRising),
                      FadeChannel(HIWORD(dwVolume), HIWORD(g_dwFadeStep), &bRising));
    if (bRising) {
        waveOutSetVolume(0, dwNext);
    } else {
        waveOutSetVolume(0, VOLUME_FULL);
        KillTimer(NULL, g_uFadeTimer);
    }
}

static void SaveVolume(void)
{
    if (!g_bVolumeSaved) {
        waveOutGetVolume(0, &g_dwSavedVolume);
        g_bVolumeSaved = TRUE;
    }
}

static void StartFade(UINT nSeconds)
{
    SaveVolume();
    g_dwFadeStep = FadeStep(g_dwSavedVolume, nSeconds);
    // A ring during a fade: the running fade timer makes way for the new one.
    KillTimer(NULL, g_uFadeTimer);
    g_uFadeTimer = SetTimer(NULL, 0, FADE_INTERVAL, FadeTimerProc);
}

static void OnVolumeStart(void)
{
    switch (g_nVolCtrl) {
    case VOLCTRL_MAX:
        SaveVolume();
        waveOutSetVolume(0, VOLUME_FULL);
        break;
    case VOLCTRL_FADE15:
        StartFade(15);
        break;
    case VOLCTRL_FADE30:
        StartFade(30);
        break;
    }
}

static void OnVolumeStop(void)
{
    switch (g_nVolCtrl) {
    case VOLCTRL_FADE15:
    case VOLCTRL_FADE30:
        KillTimer(NULL, g_uFadeTimer);
        // fall through
    case VOLCTRL_MAX:
        if (g_bVolumeSaved) {
            waveOutSetVolume(0, g_dwSavedVolume);
            g_bVolumeSaved = FALSE;
        }
        break;
    }
}

void VolumeEffect(BOOL bStart)
{
    if (waveOutGetNumDevs() == 0)
        return;
    if (bStart)
        OnVolumeStart();
    else
        OnVolumeStop();
}
