// Registry value data as the store keeps it, for tests that write or check raw values.
#pragma once

#include "platform/win32.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lbtest {

using Bytes = std::vector<BYTE>;

// The settings' key under HKEY_CURRENT_USER.
inline constexpr WCHAR kSettingKey[] = u"Software\\Quorvane\\Lunabell\\Setting";

// UTF-16LE text with its terminating zero, as REG_SZ data.
Bytes Utf16z(std::u16string_view s);
// Four bytes little-endian, as REG_DWORD data.
Bytes Dword(uint32_t v);
// Upper-case hex, as sqlite3's hex() writes it.
std::string Hex(const Bytes &b);

} // namespace lbtest
