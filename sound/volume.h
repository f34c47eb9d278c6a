// The volume effect: the alarm's loudness on the first wave-output device.
#pragma once

#include "platform/win32.h"

#define VOLCTRL_NONE 0
#define VOLCTRL_MAX 1
#define VOLCTRL_FADE15 2
#define VOLCTRL_FADE30 3

extern DWORD g_dwSavedVolume;
extern BOOL g_bVolumeSaved;
extern DWORD g_dwFadeStep;
extern UINT g_uFadeTimer;

void VolumeEffect(BOOL bStart);
void CALLBACK FadeTimerProc(HWND hwnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);
DWORD FadeStep(DWORD dwSaved, UINT nSeconds);
