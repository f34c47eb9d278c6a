/*
 * Lets a test watch and steer the clock from outside its process. Windows are found by title and
 * read through the window calls, stored values are read straight from the registry database with
 * sqlite3, and settings are written through the registry calls. Whether it rings is judged from a
 * recording of the server's output.
 */
#include "clock.h"
#include "pulse.h"
#include "testenv.h"
#include "xserver.h"

#include "platform/src/internal.h"

namespace lbtest {

namespace {

const char16_t kTitle[] = u"Tavi目覚まし時計";

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

std::vector<HWND> MainWindows()
{
    std::vector<HWND> found;
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            WCHAR text[32] = {};
            GetWindowTextW(h, text, 32);
            if (lstrcmpW(text, kTitle) == 0)
                reinterpret_cast<std::vector<HWND> *>(lp)->push_back(h);
            // TRUE keeps the enumeration going, so a second main window is found too.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND WaitMainWindow(int ms)
{
    HWND h = nullptr;
    // h outlives the wait and stays null if no window appears in time.
    WaitFor(ms, [&] {
        std::vector<HWND> w = MainWindows();
        h = w.empty() ? nullptr : w.front();
        return h != nullptr;
    });
    return h;
}

std::string ControlText(HWND hMain, int id)
{
    WCHAR text[64] = {};
    GetWindowTextW(GetDlgItem(hMain, id), text, 64);
    return lb::Utf8FromWide(text);
}

std::string RegHex(const char *name)
{
    return Trimmed(Run("sqlite3 " + ShellQuote((Root() / "registry.db").string()) +
                       " \"select hex(data) from reg_values where name = '" + name + "'\""));
}

std::string RegString(const char *name)
{
    std::string hex = RegHex(name);
    std::u16string w;
    // Four hex digits make one UTF-16 unit, low byte first: "4100" gives 0x0041, "A". A zero unit
    // ends the string.
    for (size_t i = 0; i + 3 < hex.size(); i += 4) {
        auto c = static_cast<char16_t>(std::stoi(hex.substr(i, 2), nullptr, 16) |
                                       (std::stoi(hex.substr(i + 2, 2), nullptr, 16) << 8));
        if (c == 0)
            break;
        w += c;
    }
    return lb::Utf8FromWide(w);
}

void SetSetting(const char16_t *name, DWORD value)
{
    HKEY hKey;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Quorvane\\Lunabell\\Setting", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &hKey, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    RegCloseKey(hKey);
}

void ClearProgramLaunch()
{
    std::u16string path = lb::WideFromUtf8(ProgramPath().string());
    // A null time withdraws the program's pending launch instead of setting one.
    CeRunAppAtTime(path.c_str(), nullptr);
}

bool Sounding(PulseServer &pulse, int ms)
{
    Recording rec = pulse.Record(ms);
    // An empty recording counts as silence and is ruled out before its peak is asked for.
    return rec.Frames() > 0 && rec.Peak(0, rec.Frames()) > 3000;
}

} // namespace lbtest
