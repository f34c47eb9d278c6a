// The alarm settings: their store in the registry and the check box caption.
#pragma once

#include "core/state.h"

void LoadSettings(void);
// FALSE when the settings could not be stored.
BOOL SaveSettings(void);
void FormatAlarmCaption(int nHour, int nMinute, int nInterval, LPWSTR pszOut);
