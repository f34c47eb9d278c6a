// The alarm settings against a real registry.db in this process's device root.

#include <gtest/gtest.h>

#include "support/regbytes.h"
#include "support/storelock.h"
#include "support/testenv.h"

#include "core/settings.h"
#include "platform/src/internal.h"

#include <climits>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using lbtest::Bytes;
using lbtest::Dword;
using lbtest::Hex;
using lbtest::kSettingKey;
using lbtest::Utf16z;

// The start text of g_szNext. A load that finds no usable strNext must leave exactly this text in
// place.
const WCHAR kNotSet[] = u"設定されていません";
// The eight values a save writes, plus bVolCtrl, which a save removes. ClearValues deletes only
// these, so a test that stores a value under another name would leak it into the next case.
const WCHAR *const kNames[] = {u"nHour",  u"nMinute",        u"Wave",     u"bAlarm",  u"nVolCtrl",
                               u"bUseBeep", u"nAlarmInterval", u"strNext", u"bVolCtrl"};

std::string U8(const WCHAR *s) { return lb::Utf8FromWide(s); }

// What the program entry does before the main window opens.
void EnterAsTheProgramDoes()
{
    // Both texts must be set before LoadSettings, because a load leaves a setting alone when its
    // value is missing from the store.
    g_szWave[0] = 0;
    lstrcpyW(g_szNext, kNotSet);
}

// Puts the settings in memory back to their start values without touching the store; ClearValues
// does that half.
void ResetState()
{
    g_atAlarm = AlarmTime{};
    g_atNext = AlarmTime{};
    // The whole array is cleared, not just its first character: a load may copy bytes that have no
    // terminator, and leftovers from an earlier case would then show up as part of the text.
    ZeroMemory(g_szWave, sizeof g_szWave);
    ZeroMemory(g_szNext, sizeof g_szNext);
    EnterAsTheProgramDoes();
    g_nAlarmInterval = 5;
    g_nVolCtrl = 1;
    g_bAlarm = 0;
    g_bUseBeep = 0;
}

// Creates the key when it is absent, so Put and Get also work on an empty store. The caller closes
// the handle.
HKEY SettingKey()
{
    HKEY hKey = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    return hKey;
}

// Stores raw bytes under any type, past SaveSettings, so that tests can plant values the program
// itself would not write.
void Put(const WCHAR *name, DWORD type, const Bytes &data)
{
    HKEY hKey = SettingKey();
    EXPECT_EQ(RegSetValueExW(hKey, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS)
        << U8(name);
    RegCloseKey(hKey);
}

// data is empty unless rc is ERROR_SUCCESS, so rc tells a missing value from one stored with no
// bytes.
struct Stored {
    LONG rc;
    DWORD type;
    Bytes data;
};

Stored Get(const WCHAR *name)
{
    HKEY hKey = SettingKey();
    Stored s{0, 0, Bytes(1024)};
    // Holds the buffer's capacity going in and the stored size coming out; a value above 1024
    // bytes would come back as a failure with no data.
    DWORD cb = static_cast<DWORD>(s.data.size());
    s.rc = RegQueryValueExW(hKey, name, nullptr, &s.type, s.data.data(), &cb);
    s.data.resize(s.rc == ERROR_SUCCESS ? cb : 0);
    RegCloseKey(hKey);
    return s;
}

// The results are ignored because a name that is not stored is normal here.
void ClearValues()
{
    HKEY hKey = SettingKey();
    for (const WCHAR *name : kNames)
        RegDeleteValueW(hKey, name);
    RegCloseKey(hKey);
}

// Looks at the database file through the command line tool, independent of the registry calls
// under test. Its stderr is merged in, so an SQL error shows up as a failed comparison.
std::string Sqlite3(const std::string &sql)
{
    return lbtest::Run("sqlite3 " + lbtest::ShellQuote((lbtest::Root() / "registry.db").string()) +
                       " " + lbtest::ShellQuote(sql) + " 2>&1");
}

// Needs a device root without stored values. ResetState is not called, so the 5 and 1 expected
// below come from the program and not from this test.
TEST(Settings, FirstRunMakesTheEmptyKeyAndKeepsTheStartValues)
{
    EnterAsTheProgramDoes();
    LoadSettings();

    EXPECT_EQ(Sqlite3("SELECT path FROM reg_keys WHERE path LIKE '%Setting'"),
              "HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\\Setting\n");
    // Loading creates the key but must not write any value into it.
    EXPECT_EQ(Sqlite3("SELECT count(*) FROM reg_values"), "0\n");
    EXPECT_EQ(g_atAlarm.nHour, 0);
    EXPECT_EQ(g_atAlarm.nMinute, 0);
    EXPECT_EQ(U8(g_szWave), "");
    EXPECT_EQ(U8(g_szNext), "設定されていません");
    EXPECT_EQ(g_nAlarmInterval, 5);
    EXPECT_EQ(g_nVolCtrl, 1);
    EXPECT_EQ(g_bAlarm, 0);
    EXPECT_EQ(g_bUseBeep, 0);
}

TEST(Settings, SaveThenLoadGivesBackAllEightValues)
{
    // Older values of other types are replaced whole.
    Put(u"nHour", REG_SZ, Utf16z(u"23"));
    // 100 bytes are longer than the text saved below, so a partial overwrite would show in the
    // length.
    Put(u"Wave", REG_BINARY, Bytes(100, 0x41));

    ResetState();
    g_atAlarm.nHour = 23;
    g_atAlarm.nMinute = 59;
    lstrcpyW(g_szWave, u"目覚まし");
    g_bAlarm = 1;
    g_nVolCtrl = 3;
    g_nAlarmInterval = 15;
    g_bUseBeep = 1;
    lstrcpyW(g_szNext, u"次回: 2000/12/3 6:30");
    SaveSettings();

    struct Want {
        const WCHAR *name;
        DWORD type;
        Bytes data;
    } want[] = {
        {u"nHour", REG_DWORD, Dword(23)},       {u"nMinute", REG_DWORD, Dword(59)},
        {u"Wave", REG_SZ, Utf16z(u"目覚まし")}, {u"bAlarm", REG_DWORD, Dword(1)},
        {u"nVolCtrl", REG_DWORD, Dword(3)},     {u"nAlarmInterval", REG_DWORD, Dword(15)},
        {u"bUseBeep", REG_DWORD, Dword(1)},     {u"strNext", REG_SZ, Utf16z(u"次回: 2000/12/3 6:30")},
    };
    for (const Want &w : want) {
        Stored s = Get(w.name);
        EXPECT_EQ(s.rc, ERROR_SUCCESS) << U8(w.name);
        EXPECT_EQ(s.type, w.type) << U8(w.name);
        EXPECT_EQ(Hex(s.data), Hex(w.data)) << U8(w.name);
    }
    // Type 4 is REG_DWORD and 1 is REG_SZ. Lengths are bytes with the terminator: Wave has 4
    // characters, (4 + 1) * 2 = 10, and strNext has 18, (18 + 1) * 2 = 38. Wave sorts last because
    // the name column ignores case.
    EXPECT_EQ(Sqlite3("SELECT name, type, length(data) FROM reg_values ORDER BY name"),
              "bAlarm|4|4\nbUseBeep|4|4\nnAlarmInterval|4|4\nnHour|4|4\nnMinute|4|4\n"
              "nVolCtrl|4|4\nstrNext|1|38\nWave|1|10\n");

    // Each setting now differs from what was saved, so one that the load skipped fails its check
    // below.
    g_atAlarm = AlarmTime{1, 2, 3, 4, 5, 6};
    lstrcpyW(g_szWave, u"other");
    g_bAlarm = 0;
    g_nVolCtrl = 0;
    g_nAlarmInterval = 1;
    g_bUseBeep = 0;
    lstrcpyW(g_szNext, kNotSet);
    LoadSettings();
    EXPECT_EQ(g_atAlarm.nHour, 23);
    EXPECT_EQ(g_atAlarm.nMinute, 59);
    EXPECT_EQ(U8(g_szWave), "目覚まし");
    EXPECT_EQ(g_bAlarm, 1);
    EXPECT_EQ(g_nVolCtrl, 3);
    EXPECT_EQ(g_nAlarmInterval, 15);
    EXPECT_EQ(g_bUseBeep, 1);
    EXPECT_EQ(U8(g_szNext), "次回: 2000/12/3 6:30");
    // The fields that are not stored keep what they held.
    EXPECT_EQ(g_atAlarm.nYear, 1);
    EXPECT_EQ(g_atAlarm.nSecond, 6);
}

// Each stored value is copied byte for byte over the start of its setting, whatever its
// type, at most 4 bytes for a number and 64 characters for a text.
TEST(Settings, LoadTakesTheStoredBytesAsTheyCome)
{
    // With its zero, s63 takes 128 bytes and just fits; s64 takes 130 and is refused whole,
    // leaving the old text.
    const std::u16string s63(63, u'あ'), s64(64, u'い');
    Bytes noZero64;
    // 64 characters as little-endian pairs make 128 bytes, exactly the limit, with no terminator
    // among them.
    for (int i = 0; i < 64; ++i)
        noZero64.insert(noZero64.end(), {BYTE('a' + i % 26), 0});

    // before runs between the reset and the load, check after the load. The text "7" is stored as
    // 37 00 00 00, which read as a number is 0x37 = 55. A single byte 07 replaces only the low
    // byte, turning 0x11223344 into 0x11223307. Eight bytes are cut to four, but 129 exceed the
    // 128 a load accepts and change nothing.
    struct Case {
        const char *what;
        const WCHAR *name;
        DWORD type;
        Bytes data;
        std::function<void()> before;
        std::function<void()> check;
    } cases[] = {
        {"the text 7 under nHour", u"nHour", REG_SZ, Utf16z(u"7"), [] {},
         [] { EXPECT_EQ(g_atAlarm.nHour, 55); }},
        {"one byte under nHour", u"nHour", REG_BINARY, {0x07}, [] {},
         [] { EXPECT_EQ(g_atAlarm.nHour, 7); }},
        {"one byte over other bytes", u"nMinute", REG_BINARY, {0x07},
         [] { g_atAlarm.nMinute = 0x11223344; },
         [] { EXPECT_EQ(g_atAlarm.nMinute, 0x11223307); }},
        {"eight bytes under nHour", u"nHour", REG_BINARY, {3, 0, 0, 0, 9, 9, 9, 9},
         [] { g_atAlarm.nMinute = 30; },
         [] {
             // Only the first four bytes belong to nHour; the 9s after them must not spill into
             // nMinute.
             EXPECT_EQ(g_atAlarm.nHour, 3);
             EXPECT_EQ(g_atAlarm.nMinute, 30);
         }},
        {"a negative number", u"nAlarmInterval", REG_DWORD, Dword(0xFFFFFFFF), [] {},
         [] { EXPECT_EQ(g_nAlarmInterval, -1); }},
        {"a name in other letters", u"NVOLCTRL", REG_DWORD, Dword(2), [] {},
         [] { EXPECT_EQ(g_nVolCtrl, 2); }},
        {"129 bytes under nAlarmInterval", u"nAlarmInterval", REG_BINARY, Bytes(129, 1), [] {},
         [] { EXPECT_EQ(g_nAlarmInterval, 5); }},
        {"no bytes under bAlarm", u"bAlarm", REG_NONE, {}, [] { g_bAlarm = 1; },
         [] { EXPECT_EQ(g_bAlarm, 1); }},
        {"REG_DWORD 0x41 under Wave", u"Wave", REG_DWORD, Dword(0x41), [] {},
         [] { EXPECT_EQ(U8(g_szWave), "A"); }},
        {"three bytes over a longer name", u"Wave", REG_SZ, {0x42, 0, 0x43},
         [] { lstrcpyW(g_szWave, u"WXYZ"); }, [] { EXPECT_EQ(U8(g_szWave), "BCYZ"); }},
        {"strNext of 63 characters", u"strNext", REG_SZ, Utf16z(s63), [] {},
         [&] { EXPECT_EQ(U8(g_szNext), lb::Utf8FromWide(s63)); }},
        {"strNext of 64 characters", u"strNext", REG_SZ, Utf16z(s64), [] {},
         [] { EXPECT_EQ(U8(g_szNext), "設定されていません"); }},
        {"Wave of 64 characters", u"Wave", REG_SZ, Utf16z(s64), [] { lstrcpyW(g_szWave, u"old"); },
         [] { EXPECT_EQ(U8(g_szWave), "old"); }},
        {"strNext of 64 characters without a zero", u"strNext", REG_BINARY, noZero64, [] {},
         [&] {
             // The 128 bytes are accepted, yet the text ends after 63 characters: the 64th gives
             // way to a terminator.
             EXPECT_EQ(U8(g_szNext), lb::Utf8FromWide(std::u16string(
                                         reinterpret_cast<const char16_t *>(noZero64.data()), 63)));
         }},
        {"Wave without a zero over a longer name", u"Wave", REG_BINARY, noZero64,
         [] {
             // Fills the name well past the 64 characters a load can write, so that anything
             // touched beyond them is noticed.
             for (int i = 0; i < 100; ++i)
                 g_szWave[i] = u'q';
             g_szWave[100] = 0;
         },
         [&] {
             // A length of 63 means a zero at index 63, while the q at index 64 is still there.
             EXPECT_EQ(lstrlenW(g_szWave), 63);
             EXPECT_EQ(g_szWave[64], u'q') << "characters past the 64 read are kept";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The stored value of the case before must go first, or this load would pick it up as
        // well.
        ClearValues();
        ResetState();
        Put(c.name, c.type, c.data);
        // Has to follow ResetState, which would wipe what it sets.
        c.before();
        LoadSettings();
        c.check();
    }
}

TEST(Settings, SaveRemovesBVolCtrlOfAnyType)
{
    struct Case {
        const WCHAR *name;
        DWORD type;
        Bytes data;
    } cases[] = {
        {u"bVolCtrl", REG_DWORD, Dword(1)},
        {u"bVolCtrl", REG_SZ, Utf16z(u"1")},
        {u"bVolCtrl", REG_BINARY, {}},
        {u"bVolCtrl", REG_MULTI_SZ, Bytes(300, 7)},
        {u"BVOLCTRL", REG_NONE, {1}},
    };
    ResetState();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << U8(c.name) << " of type " << c.type);
        Put(c.name, c.type, c.data);
        SaveSettings();
        // Get creates the key if needed, so this result speaks of the value and not of a missing
        // key.
        EXPECT_EQ(Get(u"bVolCtrl").rc, ERROR_FILE_NOT_FOUND);
    }
    // The other eight values remain, so the removal hits bVolCtrl alone, also when it was stored
    // as BVOLCTRL.
    EXPECT_EQ(Sqlite3("SELECT count(*) FROM reg_values"), "8\n");
}

TEST(Settings, EmptyWaveIsSavedAsTheZeroAlone)
{
    ResetState();
    SaveSettings();
    Stored s = Get(u"Wave");
    EXPECT_EQ(s.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(s.data, (Bytes{0, 0}));

    // The two stored zero bytes must overwrite the "o". Had the save left Wave out, the load would
    // keep "old".
    lstrcpyW(g_szWave, u"old");
    LoadSettings();
    EXPECT_EQ(U8(g_szWave), "");
}

// A store that cannot be read at the start is not overwritten by the saves that follow,
// which would put the start values over the user's alarm; a damaged one is kept aside and
// a new one used.
TEST(Settings, AStoreThatCouldNotBeReadIsNeverOverwritten)
{
    std::filesystem::path db = lb::DeviceRoot() / "registry.db";
    // The plain CREATE TABLE fails if the tables exist, so this needs a device root without a
    // store. The blobs are little-endian: X'06000000' is hour 6.
    ASSERT_EQ(Sqlite3("CREATE TABLE reg_keys (path TEXT PRIMARY KEY COLLATE NOCASE);"
                      "CREATE TABLE reg_values (key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
                      " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (key, name));"
                      "INSERT INTO reg_keys VALUES ('HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\\Setting');"
                      "INSERT INTO reg_values VALUES ('HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\\Setting',"
                      " 'nHour', 4, X'06000000'), ('HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\\Setting',"
                      " 'bAlarm', 4, X'01000000');"),
              "");
    ResetState();
    {
        // Readers locked out too, as the tool does in the rollback journal's exclusive mode.
        lbtest::StoreLock lock(db, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE; SELECT 1;");
        // Without the lock the load would succeed and the refusal checked below would not be
        // tested.
        ASSERT_TRUE(lock.Locked());
        LoadSettings();
    }
    EXPECT_EQ(g_atAlarm.nHour, 0);
    EXPECT_EQ(g_bAlarm, 0);
    // The lock ended with the block above, so it is the failed load that makes the save refuse,
    // not a store still locked.
    EXPECT_FALSE(SaveSettings());
    EXPECT_EQ(Sqlite3("SELECT name, hex(data) FROM reg_values ORDER BY name"), "bAlarm|01000000\nnHour|06000000\n");

    // Damaged: set aside, never written to, and the start values go to a new store.
    const std::string garbage(8192, 'z');
    std::ofstream(db, std::ios::binary | std::ios::trunc) << garbage;
    testing::internal::CaptureStderr();
    LoadSettings();
    // Saving works again because the second load, unlike the locked one, ended with a usable new
    // store.
    EXPECT_TRUE(SaveSettings());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("set aside as"), std::string::npos) << said;
    size_t kept = 0;
    for (const auto &e : std::filesystem::directory_iterator(lb::DeviceRoot())) {
        // rfind with position 0 matches only at the start of the name, so this skips files without
        // the prefix.
        if (e.path().filename().string().rfind("registry-damaged-", 0) != 0)
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
        ++kept;
    }
    // Exactly one copy: the save after the load must not set the new store aside too.
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(Get(u"nAlarmInterval").data, Dword(5));
}

// The minute is padded to two digits and the hour is not, as in 7:05. INT_MIN prints as 11
// characters, the longest an int gets, so the longest caption is 3 * 11 + 15 = 48 characters and
// fits the 64 of the buffer with its zero.
TEST(Settings, FormatsTheAlarmCaption)
{
    struct Case {
        int nHour, nMinute, nInterval;
        const char *want;
    } cases[] = {
        {7, 5, 10, "7:05に鳴らす\n(10分後に繰り返し)"},
        {0, 0, 15, "0:00に鳴らす\n(15分後に繰り返し)"},
        {23, 59, 1, "23:59に鳴らす\n(1分後に繰り返し)"},
        {INT_MIN, INT_MIN, INT_MIN,
         "-2147483648:-2147483648に鳴らす\n(-2147483648分後に繰り返し)"},
    };
    for (const Case &c : cases) {
        WCHAR szCaption[64];
        FormatAlarmCaption(c.nHour, c.nMinute, c.nInterval, szCaption);
        EXPECT_EQ(U8(szCaption), c.want);
        EXPECT_LE(lstrlenW(szCaption), 63);
    }
}

} // namespace
