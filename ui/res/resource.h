// Resource identifiers of Lunabell. Plain #defines only: this file is read
// both by the resource compiler and by the C++ sources.
#ifndef LUNABELL_RESOURCE_H
#define LUNABELL_RESOURCE_H

// Dialogs
#define IDD_MAIN        102
#define IDD_SETTING     130

// Icons
#define IDI_APP         128
#define IDI_SPEAKER     135
#define IDI_CALENDAR    136

// Sounds (user-defined type "WAVE")
#define IDW_BEEP        132

// Timers
#define IDT_CLOCK       1

// Controls
#define IDC_DATE        1000
#define IDC_TIME        1001
#define IDC_SETTING     1002
#define IDC_STOP        1003
#define IDC_ALARM       1004
#define IDC_WAVE        1005
#define IDC_HOUR        1006
#define IDC_MINUTE      1007
#define IDC_INTERVAL    1015
#define IDC_USEBEEP     1016
#define IDC_NEXT        1017
#define IDC_VERSION     1019
#define IDC_VOLCTRL     1022
#define IDC_STATIC      (-1)

#endif
