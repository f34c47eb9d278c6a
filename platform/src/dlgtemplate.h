// Dialog templates as the resource compiler lays them out (DIALOG and DIALOGEX), read
// into plain values. Never included by the program.
#pragma once

#include "platform/win32.h"

#include <string>
#include <vector>

namespace lb {

// A class, text or menu field: either an ordinal (0xFFFF + WORD) or a string.
struct DlgName {
    bool isOrdinal = false;
    WORD ordinal = 0;
    std::u16string text;
};

struct DlgItem {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD id = 0;
    DlgName cls;
    DlgName text;
};

struct DlgTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DlgName menu;
    DlgName cls;
    std::u16string caption;
    bool hasFont = false;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::u16string face;
    std::vector<DlgItem> items;
};

// Reads the template at p. Templates have no stated length; fields are read as laid
// out, with a cap on every string and on the number of controls.
bool DlgParseTemplate(const void *p, DlgTemplate &out);

} // namespace lb
