/*
 * Turns test values into the bytes of registry data, low byte first, and prints such bytes as hex.
 */
#include "regbytes.h"

namespace lbtest {

Bytes Utf16z(std::u16string_view s)
{
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<BYTE>(c & 0xff));
        b.push_back(static_cast<BYTE>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// BYTE() keeps the low eight bits, so 0x01020304 gives 04 03 02 01.
Bytes Dword(uint32_t v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

std::string Hex(const Bytes &b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (BYTE c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

} // namespace lbtest
