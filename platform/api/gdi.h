// Fonts and device contexts: what the program asks of the screen.
#pragma once

#include "platform/api/types.h"

#define LF_FACESIZE 32

typedef struct tagLOGFONTW {
    LONG lfHeight; // < 0: character height in pixels; > 0: cell height; 0: default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;
typedef LOGFONTW LOGFONT;

// Character sets.
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128

// Weights.
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_EXTRALIGHT 200
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_REGULAR 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_DEMIBOLD 600
#define FW_BOLD 700
#define FW_EXTRABOLD 800
#define FW_HEAVY 900
#define FW_BLACK 900

// Precision, quality, pitch.
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

// GetDeviceCaps indexes.
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// Fonts. The face names the handheld's dialogs use ("ＭＳ Ｐゴシック", "ＭＳＰゴシック")
// map to an installed Japanese proportional Gothic face.
HFONT WINAPI CreateFontIndirectW(const LOGFONTW *lplf);
#define CreateFontIndirect CreateFontIndirectW
BOOL WINAPI DeleteObject(HGDIOBJ ho);
// A font's LOGFONTW as it was made.
int WINAPI GetObjectW(HGDIOBJ h, int c, LPVOID pv);

// Device contexts: only the screen's (GetDC(NULL)) and a window's, for their capabilities.
HDC WINAPI GetDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
int WINAPI GetDeviceCaps(HDC hdc, int index);

inline int MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    if (nDenominator == 0)
        return -1;
    long long v = static_cast<long long>(nNumber) * nNumerator;
    // Rounded half away from zero, as the handheld's MulDiv does.
    long long d = nDenominator;
    long long q = (v >= 0) == (d > 0) ? (v + (d > 0 ? d : -d) / 2) / d : (v - (d > 0 ? d : -d) / 2) / d;
    if (q > 2147483647LL || q < -2147483647LL - 1)
        return -1;
    return static_cast<int>(q);
}
