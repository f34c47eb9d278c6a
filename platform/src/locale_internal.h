// Inside the locale family: what ICU knows of a locale, asked once and then kept in the
// user's cache (locale.cpp), so that the clock formats without ICU. Never included by
// the program.
#pragma once

#include "internal.h"

#include <map>
#include <string>

namespace lb {

// A locale's names by pattern field and value: "MMMM1" the wide name of January,
// "MMM1" its short one, "LLLL1" and "LLL1" the same standing alone, "EEEE1" and "EEE1"
// Sunday's (1 to 7, Sunday first), "a0" and "a1" the day periods, "G1" and "GGGG1" the
// era of the common years.
using LocNames = std::map<std::string, std::u16string>;

// Locale names are as LocUserLocaleName gives them ("ja_JP"); one ICU does not know
// reads as en_US.
bool LocIcuPattern(const std::string &locale, bool bTime, DWORD dwFlags, std::u16string &pattern);
void LocIcuNames(const std::string &locale, LocNames &names);
// ICU's own formatting, for the patterns that locale.cpp does not write itself.
bool LocIcuFormat(const std::string &locale, bool bTime, DWORD dwFlags, const SYSTEMTIME &st,
                  std::u16string &text);
bool LocIcuLcidName(LCID lcid, std::string &name);

} // namespace lb
