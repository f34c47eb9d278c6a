// The settings dialog: alarm time, repeat interval, sound source and volume effect.
#pragma once

#include "platform/win32.h"

BOOL CALLBACK SettingDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

void OnInitSettingDialog(HWND hDlg);
void OnBeepCheck(HWND hDlg);
void OnWaveChange(HWND hDlg);
void ShowVersionInfo(HWND hDlg);
void OnSettingOK(HWND hDlg);

// Outcome of checking the text of a typed field.
#define FIELD_OK 0
#define FIELD_FORMAT 1 // a character other than an ASCII digit
#define FIELD_EMPTY 2
#define FIELD_RANGE 3 // outside nMin..nMax, or beyond any integer

// Checks one field's text; on FIELD_OK, *pnValue gets its value.
int CheckFieldText(LPCWSTR pszText, int nMin, int nMax, int *pnValue);
