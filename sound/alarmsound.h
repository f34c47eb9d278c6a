// The alarm sound and the preview of a wave file.
#pragma once

#include "platform/win32.h"

void StartAlarmSound(void);
void StopAlarmSound(void);
void PreviewWave(LPCWSTR pszName);
