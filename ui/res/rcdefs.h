// Window, dialog and control style values for the resource compiler, which has no
// system header of its own here. Published values; plain #defines only.
#ifndef LUNABELL_RCDEFS_H
#define LUNABELL_RCDEFS_H

#define LANG_JAPANESE       0x11
#define SUBLANG_DEFAULT     0x01

#define WS_POPUP            0x80000000
#define WS_CHILD            0x40000000
#define WS_VISIBLE          0x10000000
#define WS_DISABLED         0x08000000
#define WS_CAPTION          0x00C00000
#define WS_BORDER           0x00800000
#define WS_VSCROLL          0x00200000
#define WS_SYSMENU          0x00080000
#define WS_GROUP            0x00020000
#define WS_TABSTOP          0x00010000

#define DS_SETFONT          0x0040
#define DS_MODALFRAME       0x0080
#define DS_CENTER           0x0800

#define SS_LEFT             0x0000
#define SS_ICON             0x0003

#define BS_PUSHBUTTON       0x0000
#define BS_DEFPUSHBUTTON    0x0001
#define BS_AUTOCHECKBOX     0x0003
#define BS_MULTILINE        0x2000

#define CBS_DROPDOWN        0x0002
#define CBS_DROPDOWNLIST    0x0003
#define CBS_SORT            0x0100

#define IDOK                1
#define IDCANCEL            2

#define VS_FF_DEBUG         0x01
#define VOS__WINDOWS32      0x04
#define VOS_WINCE           0x00050000
#define VFT_APP             0x01
#define VFT2_UNKNOWN        0x00

#endif
