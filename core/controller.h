// The alarm controller: arms, disarms, rings and stops, for the main window.
#pragma once

#include "core/state.h"

void OnRing(HWND hWnd);
void OnAlarmCheck(HWND hWnd);
void OnStop(HWND hWnd);
void OnSetting(HWND hWnd);
