// The main window: the clock, the alarm check box and the Settings/Stop buttons.
#pragma once

#include "core/state.h"

extern HFONT g_hClockFont;

BOOL CALLBACK MainDlgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
void OnInitMainDialog(HWND hWnd);
HFONT CreateClockFont(int nPointSize, LPCWSTR pszFace);
void UpdateClock(HWND hWnd);
