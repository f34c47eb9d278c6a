// The registry calls on the real registry.db of this process's device root.

#include <gtest/gtest.h>

#include "support/regbytes.h"
#include "support/storelock.h"
#include "support/testenv.h"

#include "platform/src/internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <regex>
#include <vector>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lbtest::Bytes;
using lbtest::Hex;
using lbtest::kSettingKey;
using lbtest::Utf16z;

// The same key as kSettingKey, but written in full as the store keeps it, with the root's name in
// front. It is compared with the rows that the sqlite3 tool prints.
const char kSettingPath[] = "HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\\Setting";

// SQLite keeps two more files beside this one, with -wal and -shm added to the name; several tests
// handle those as well.
fs::path DbFile() { return lbtest::Root() / "registry.db"; }

// Makes n counting bytes that wrap after 0xFF: Pattern(4, 0x10) is 10 11 12 13, and 1000 bytes
// from 0 contain every byte value. Shifted or cut data is therefore noticed.
Bytes Pattern(size_t n, BYTE first)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<BYTE>(first + i);
    return b;
}


// Creates the key when it is missing, and its parents with it. Each call gives a handle of its own
// with its own unsaved values, and the caller must close it. On failure the test is marked failed
// and the null handle is returned.
HKEY OpenSetting(REGSAM sam = KEY_ALL_ACCESS, DWORD *pdwDisposition = nullptr)
{
    HKEY hKey = nullptr;
    DWORD dwDisposition = 0;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              sam, nullptr, &hKey, &dwDisposition);
    EXPECT_EQ(rc, ERROR_SUCCESS) << "RegCreateKeyExW on " << DbFile();
    if (pdwDisposition)
        *pdwDisposition = dwDisposition;
    return hKey;
}

// Stores exactly data.size() bytes, adding no terminator. On an opened key, success means that the
// handle holds the value; the file gets it with RegFlushKey or RegCloseKey.
LONG Set(HKEY hKey, LPCWSTR name, DWORD type, const Bytes &data)
{
    return RegSetValueExW(hKey, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

struct Read {
    LONG rc;
    DWORD type;
    Bytes data;
};

// Reads with room for 4096 bytes. The type starts as 0xDEAD, so a call that does not set it shows.
// On an error, including a value that is too long, data is empty, and no comparison can match
// leftover buffer bytes.
Read Query(HKEY hKey, LPCWSTR name)
{
    Read r{0, 0xDEAD, Bytes(4096)};
    DWORD cb = static_cast<DWORD>(r.data.size());
    r.rc = RegQueryValueExW(hKey, name, nullptr, &r.type, r.data.data(), &cb);
    r.data.resize(r.rc == ERROR_SUCCESS ? cb : 0);
    return r;
}

// The sqlite3 tool's view of the file, errors included.
std::string Sqlite3(const std::string &args)
{
    // The tool runs as a process of its own, so it sees what has been saved and not what a handle
    // still holds. args go to the shell as they are, so callers bring their own quotes. Error text
    // lands in the result and spoils the comparison.
    return lbtest::Run("sqlite3 " + lbtest::ShellQuote(DbFile().string()) + " " + args + " 2>&1");
}

// A file that is missing or cannot be opened reads as an empty string; the set-aside test relies
// on this for targets that were not created yet.
std::string ReadFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path &p, const std::string &content)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Runs fn in a forked child and gives back the codes it returned. With bUnprivileged, a
// child running as root drops to the nobody account first, so that file modes bind it.
// SQLite's state must not cross a fork: call this only while this process has not yet
// used the registry.
std::vector<LONG> InChild(const std::function<std::vector<LONG>()> &fn, bool bUnprivileged = false)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (bUnprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        // The returned codes are all that comes back: whatever fn changes in memory stays in the
        // child.
        std::vector<LONG> codes = fn();
        ssize_t n = write(fds[1], codes.data(), codes.size() * sizeof(LONG));
        // _exit skips the exit handlers, so nothing is saved or tidied up on the way out. What fn
        // wants in the file it must flush or close itself.
        _exit(n == static_cast<ssize_t>(codes.size() * sizeof(LONG)) ? 0 : 4);
    }
    // Without this the loop below would not end, because the parent's own copy of the write end
    // would keep the pipe open.
    close(fds[1]);
    std::vector<LONG> codes;
    LONG code;
    // Reads until the child's end of the pipe closes, and only then waits for it, so a child still
    // writing cannot be stuck on a full pipe.
    while (read(fds[0], &code, sizeof code) == sizeof code)
        codes.push_back(code);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child ended with status " << status << " (3: could not drop to nobody)";
    return codes;
}

TEST(Registry, CreatesKeysWithParentsInTheFileLayout)
{
    DWORD dwDisposition = 0;
    HKEY hKey = OpenSetting(KEY_ALL_ACCESS, &dwDisposition);
    // The key must be new here: the test counts on starting without a store.
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(Set(hKey, u"nHour", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(hKey, u"Wave", REG_SZ, Utf16z(u"目覚まし")), ERROR_SUCCESS);
    // Closing saves the two values; the sqlite3 checks further down depend on it.
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);

    // Opening again, in any letter case, finds the same key.
    HKEY hAgain = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\quorvane\\LunaBell\\setting", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &hAgain, &dwDisposition),
              ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(Query(hAgain, u"NHOUR").data, (Bytes{7, 0, 0, 0}));
    RegCloseKey(hAgain);

    // SQLite keeps the text of CREATE TABLE as it was given, so spaces and line breaks count here
    // as well.
    EXPECT_EQ(Sqlite3(".schema"),
              "CREATE TABLE reg_keys   (path TEXT PRIMARY KEY COLLATE NOCASE);\n"
              "CREATE TABLE reg_values (key  TEXT NOT NULL COLLATE NOCASE,\n"
              "                         name TEXT NOT NULL COLLATE NOCASE,\n"
              "                         type INTEGER NOT NULL,\n"
              "                         data BLOB NOT NULL,\n"
              "                         PRIMARY KEY (key, name));\n");
    // One key was asked for and five rows exist: the root and each parent have a row of their own.
    // Ordering by length puts every parent before its child.
    EXPECT_EQ(Sqlite3("'SELECT path FROM reg_keys ORDER BY length(path)'"),
              "HKEY_CURRENT_USER\n"
              "HKEY_CURRENT_USER\\Software\n"
              "HKEY_CURRENT_USER\\Software\\Quorvane\n"
              "HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\n"
              "HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\\Setting\n");
    // The types are stored as numbers, 4 for REG_DWORD and 1 for REG_SZ. The DWORD 7 is four bytes
    // with the lowest first, hence 07000000.
    EXPECT_EQ(Sqlite3("'SELECT key, name, type, typeof(data), hex(data) FROM reg_values ORDER BY name'"),
              std::string(kSettingPath) + "|nHour|4|blob|07000000\n" + kSettingPath +
                  "|Wave|1|blob|" + Hex(Utf16z(u"目覚まし")) + "\n");
    EXPECT_EQ(Sqlite3("'PRAGMA journal_mode'"), "wal\n");
    std::string dump = Sqlite3(".dump");
    EXPECT_NE(dump.find("INSERT INTO reg_values VALUES('" + std::string(kSettingPath) +
                        "','nHour',4,X'07000000');"),
              std::string::npos)
        << dump;
}

TEST(Registry, QueryFollowsTheBufferContract)
{
    HKEY hKey = OpenSetting();
    // The bytes stored, the buffer offered and the result wanted. The edges are an exact fit, one
    // byte too many, an empty value, and a buffer of size 0, which is enough for an empty value
    // and too small for one byte.
    struct Case {
        size_t cbStored;
        DWORD cbBuffer;
        LONG want;
    } cases[] = {
        {128, 128, ERROR_SUCCESS},   {130, 128, ERROR_MORE_DATA}, {129, 128, ERROR_MORE_DATA},
        {4, 128, ERROR_SUCCESS},     {0, 128, ERROR_SUCCESS},     {0, 0, ERROR_SUCCESS},
        {1, 0, ERROR_MORE_DATA},     {5000, 4096, ERROR_MORE_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cbStored << " bytes into " << c.cbBuffer);
        Bytes stored = Pattern(c.cbStored, 0x10);
        ASSERT_EQ(Set(hKey, u"strNext", REG_BINARY, stored), ERROR_SUCCESS);

        // Eight bytes more than the call is told about, all set to 0xCC, so that writing past the
        // stated size shows.
        Bytes buf(c.cbBuffer + 8, 0xCC);
        DWORD cb = c.cbBuffer, type = 0xDEAD;
        EXPECT_EQ(RegQueryValueExW(hKey, u"strNext", nullptr, &type, buf.data(), &cb), c.want);
        // The size comes back in both outcomes. For 130 bytes into 128 the call fails with
        // ERROR_MORE_DATA and sets cb to 130, so a caller knows how much room to get.
        EXPECT_EQ(cb, c.cbStored);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        if (c.want == ERROR_SUCCESS) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + cb), stored);
            // The rest of the buffer must be as it was: 4 bytes into 128 leave 124 and the 8 guard
            // bytes at 0xCC.
            EXPECT_EQ(Bytes(buf.begin() + cb, buf.end()), Bytes(buf.size() - cb, 0xCC));
        } else {
            EXPECT_EQ(buf, Bytes(buf.size(), 0xCC)) << "buffer touched";
        }

        // Without a buffer: the type and the size alone.
        cb = 0;
        type = 0;
        EXPECT_EQ(RegQueryValueExW(hKey, u"strNext", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
        EXPECT_EQ(cb, c.cbStored);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    }

    Bytes buf(16, 0xCC);
    DWORD cb = 16;
    // A missing value must leave the buffer alone, because callers may keep a default in it.
    EXPECT_EQ(RegQueryValueExW(hKey, u"nMinute", nullptr, nullptr, buf.data(), &cb),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(buf, Bytes(16, 0xCC));
    DWORD reserved = 0;
    // The value exists, so these two errors come from the arguments: a reserved pointer that is
    // not null, and a buffer without a size.
    EXPECT_EQ(RegQueryValueExW(hKey, u"strNext", &reserved, nullptr, nullptr, &cb),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(hKey, u"strNext", nullptr, nullptr, buf.data(), nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(hKey);
}

TEST(Registry, KeepsTheBytesAndTypeExactlyAsSet)
{
    // The store must not interpret what it is given: the type is a plain number and the data plain
    // bytes, even where they do not fit together, such as four raw bytes under REG_SZ or a string
    // of odd length.
    HKEY hKey = OpenSetting();
    struct Case {
        const WCHAR *name;
        DWORD type;
        Bytes data;
    } cases[] = {
        {u"strNext", REG_SZ, Utf16z(u"設定されていません")},
        {u"Wave", REG_SZ, Utf16z(u"")},
        {u"nHour", REG_SZ, {0x37, 0, 0, 0}},
        {u"nMinute", REG_DWORD, {0x3B, 0, 0, 0}},
        {u"odd", REG_SZ, {0x41, 0, 0x42}},               // an odd size, no terminator
        {u"zeros", REG_BINARY, {0, 0, 0xFF, 0, 0x80}},  // embedded zeros, high bytes
        {u"empty", REG_BINARY, {}},                     // empty, not absent
        {u"multi", REG_MULTI_SZ, Utf16z(u"a\0b\0")},
        {u"big type", 0xFFFFFFFF, {1}},
        {u"", REG_SZ, Utf16z(u"default value")},
        {u"長い名前", REG_NONE, Pattern(1000, 0)},
    };
    for (const Case &c : cases)
        ASSERT_EQ(Set(hKey, c.name, c.type, c.data), ERROR_SUCCESS) << lb::Utf8FromWide(c.name);
    // The handle answers its own reads from what it holds, so the flush is needed for the sqlite3
    // comparison in the loop.
    ASSERT_EQ(RegFlushKey(hKey), ERROR_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE(lb::Utf8FromWide(c.name));
        Read r = Query(hKey, c.name);
        EXPECT_EQ(r.rc, ERROR_SUCCESS);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(Hex(r.data), Hex(c.data));
        std::string sql = "\"SELECT type, hex(data), typeof(data) FROM reg_values WHERE name = '" +
                          lb::Utf8FromWide(c.name) + "'\"";
        // An empty value must be an empty blob and not NULL: REG_BINARY is type 3, so that row
        // reads 3||blob. The type 0xFFFFFFFF has to come out as 4294967295, not as -1.
        EXPECT_EQ(Sqlite3(sql), std::to_string(c.type) + "|" + Hex(c.data) + "|blob\n");
    }
    // A null name is the default value too.
    EXPECT_EQ(Query(hKey, nullptr).data, Utf16z(u"default value"));

    // Replacing changes type and bytes, and leaves one row.
    ASSERT_EQ(Set(hKey, u"nHour", REG_DWORD, {0x17, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(hKey), ERROR_SUCCESS);
    Read r = Query(hKey, u"nHour");
    EXPECT_EQ(r.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(r.data, (Bytes{0x17, 0, 0, 0}));
    // The key and the name together are the primary key, so setting again must replace the row and
    // not add a second one.
    EXPECT_EQ(Sqlite3("\"SELECT count(*) FROM reg_values WHERE name = 'nHour'\""), "1\n");
    RegCloseKey(hKey);
}

TEST(Registry, MatchesNamesWithoutLetterCase)
{
    HKEY hKey = OpenSetting();
    ASSERT_EQ(Set(hKey, u"bVolCtrl", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(Query(hKey, u"BVOLCTRL").data, (Bytes{1, 0, 0, 0}));

    // Setting under another spelling replaces the value and keeps the first spelling.
    ASSERT_EQ(Set(hKey, u"bvolctrl", REG_SZ, Utf16z(u"x")), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(hKey), ERROR_SUCCESS);
    // The old name with the new type: 1 is REG_SZ, from the second call, while the spelling is
    // from the first.
    EXPECT_EQ(Sqlite3("'SELECT name, type FROM reg_values'"), "bVolCtrl|1\n");

    EXPECT_EQ(RegDeleteValueW(hKey, u"BvOlCtRl"), ERROR_SUCCESS);
    EXPECT_EQ(Query(hKey, u"bVolCtrl").rc, ERROR_FILE_NOT_FOUND);
    // The value is already gone, under whatever spelling it was deleted, so a second delete
    // reports that it was not found.
    EXPECT_EQ(RegDeleteValueW(hKey, u"bVolCtrl"), ERROR_FILE_NOT_FOUND);

    // Only the ASCII letters fold.
    ASSERT_EQ(Set(hKey, u"Ä", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // This agrees with SQLite's NOCASE, which treats only A to Z and a to z as equal. Folding more
    // in memory than in the file would make the two disagree on which values are the same.
    EXPECT_EQ(Query(hKey, u"ä").rc, ERROR_FILE_NOT_FOUND);

    // A key opened under another spelling reads the same values.
    ASSERT_EQ(Set(hKey, u"nHour", REG_DWORD, {9, 0, 0, 0}), ERROR_SUCCESS);
    // Needed before the second handle reads: a value that is merely held by hKey is not visible
    // through hOther.
    ASSERT_EQ(RegFlushKey(hKey), ERROR_SUCCESS);
    HKEY hOther = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\QUORVANE\\lunabell\\SETTING", 0,
                            KEY_READ, &hOther),
              ERROR_SUCCESS);
    EXPECT_EQ(Query(hOther, u"nhour").data, (Bytes{9, 0, 0, 0}));
    RegCloseKey(hOther);
    RegCloseKey(hKey);
}

TEST(Registry, KeyHandlesAndRights)
{
    HKEY hKey = nullptr;
    // Opening, unlike creating, must not make the key; the handle stays null.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, KEY_READ, &hKey),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(hKey, nullptr);

    HKEY hWrite = OpenSetting(KEY_WRITE);
    ASSERT_EQ(Set(hWrite, u"nHour", REG_DWORD, {5, 0, 0, 0}), ERROR_SUCCESS);
    // Rights belong to the handle and not to the key: KEY_WRITE does not include reading, even for
    // a value set through this same handle.
    EXPECT_EQ(Query(hWrite, u"nHour").rc, ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegFlushKey(hWrite), ERROR_SUCCESS);

    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, KEY_READ, &hKey), ERROR_SUCCESS);
    EXPECT_EQ(Query(hKey, u"nHour").data, (Bytes{5, 0, 0, 0}));
    // Refused at the call itself, so nothing stays with the read-only handle to fail later at the
    // close.
    EXPECT_EQ(Set(hKey, u"nHour", REG_DWORD, {6, 0, 0, 0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(hKey, u"nHour"), ERROR_ACCESS_DENIED);

    // A subkey relative to an open key.
    HKEY hParent = nullptr, hChild = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Quorvane", 0, KEY_ALL_ACCESS, &hParent),
              ERROR_SUCCESS);
    // The path goes on from the parent's path, and one backslash at the end is accepted. The 5
    // read below shows that it is the same key and not a new one beside it.
    ASSERT_EQ(RegCreateKeyExW(hParent, u"Lunabell\\Setting\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hChild, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(Query(hChild, u"nHour").data, (Bytes{5, 0, 0, 0}));

    // Closed and unknown handles are refused; the roots need no closing.
    EXPECT_EQ(RegCloseKey(hChild), ERROR_SUCCESS);
    // A closed handle must be recognised as such, so using it or closing it twice gives an error
    // and does not touch another key.
    EXPECT_EQ(Query(hChild, u"nHour").rc, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(hChild), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    // A backslash in front and a doubled one would both give an empty part in the path. A null
    // subkey is an argument error instead when creating.
    struct BadPath {
        const WCHAR *sub;
        LONG want;
    } bad[] = {
        {u"\\Software", ERROR_BAD_PATHNAME},
        {u"Software\\\\Quorvane", ERROR_BAD_PATHNAME},
        {nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const BadPath &b : bad) {
        HKEY h = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, b.sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &h, nullptr),
                  b.want)
            << (b.sub ? lb::Utf8FromWide(b.sub) : "(null)");
        EXPECT_EQ(h, nullptr);
    }
    // The five rows are the root, Software, Quorvane, Lunabell and Setting. The refused paths must
    // not leave any of their parents behind.
    EXPECT_EQ(Sqlite3("'SELECT count(*) FROM reg_keys'"), "5\n");

    RegCloseKey(hParent);
    RegCloseKey(hKey);
    RegCloseKey(hWrite);
}

// Another process reads and writes the same file while this one writes: every call on
// both sides succeeds, every read sees a whole value, and the file stays sound.
TEST(Registry, SharesTheFileWithAnotherProcess)
{
    constexpr int kRounds = 300;
    constexpr size_t kSize = 100;

    // The other process starts before this one opens the store, and waits for the word.
    int go[2];
    // The pipe holds the child back until the key and the first value are in the file; otherwise
    // it might find no key.
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        char c;
        // If this process ends before giving the word, the read gives 0 bytes and the child leaves
        // with 101 instead of waiting for good.
        if (read(go[0], &c, 1) != 1)
            _exit(101);
        HKEY h = nullptr;
        int failures = 0;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS)
            _exit(100);
        for (int i = 0; i < kRounds; ++i) {
            Read r = Query(h, u"shared");
            // Each write fills all 100 bytes with one value, so a read that mixed two writes would
            // hold differing bytes. The size is tested before data[0], which an empty result does
            // not have.
            bool whole = r.rc == ERROR_SUCCESS && r.data.size() == kSize &&
                         r.data == Bytes(kSize, r.data[0]);
            if (!whole)
                ++failures;
            if (Set(h, u"theirs", REG_DWORD, {BYTE(i), 0, 0, 0}) != ERROR_SUCCESS || RegFlushKey(h) != ERROR_SUCCESS)
                ++failures;
        }
        // An exit status keeps 8 bits, and 100 and 101 have their own meaning, so the count stops
        // at 99. Without the cap, 256 failures would look like 0.
        _exit(failures > 99 ? 99 : failures);
    }
    close(go[0]);
    HKEY hKey = OpenSetting();
    EXPECT_EQ(Set(hKey, u"shared", REG_BINARY, Bytes(kSize, 0)), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(hKey), ERROR_SUCCESS);
    EXPECT_EQ(write(go[1], "g", 1), 1);
    int failures = 0;
    // The flush in each round makes it a real write to the file, in competition with the child's;
    // without it the 300 values would just replace each other in the handle.
    for (int i = 0; i < kRounds; ++i)
        if (Set(hKey, u"shared", REG_BINARY, Bytes(kSize, BYTE(i))) != ERROR_SUCCESS || RegFlushKey(hKey) != ERROR_SUCCESS)
            ++failures;
    close(go[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(failures, 0) << "failed writes here";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed calls in the other process (100: no key)";

    // The last round is 299, which as a byte is 299 - 256 = 43. The child has ended by now, so its
    // last value is final as well, and this handle, opened before, has to see it.
    EXPECT_EQ(Query(hKey, u"shared").data, Bytes(kSize, BYTE(kRounds - 1)));
    EXPECT_EQ(Query(hKey, u"theirs").data, (Bytes{BYTE(kRounds - 1), 0, 0, 0}));
    EXPECT_EQ(Sqlite3("'PRAGMA integrity_check'"), "ok\n");
    RegCloseKey(hKey);
}

// Stores nHour = 7 from another process, as the clock of an earlier start did: this
// process has not used the store yet.
void StoreHourSeven()
{
    // The items in braces are evaluated from left to right, so the close, which saves the value,
    // comes after the set.
    std::vector<LONG> made = InChild([] {
        HKEY h = OpenSetting();
        return std::vector<LONG>{Set(h, u"nHour", REG_DWORD, {7, 0, 0, 0}), RegCloseKey(h)};
    });
    ASSERT_EQ(made, (std::vector<LONG>{ERROR_SUCCESS, ERROR_SUCCESS}));
}

// Through one handle, the values set and deleted are seen at once and written together:
// other handles and processes see all of them or none.
TEST(Registry, WritesThroughAHandleAreOneSave)
{
    // Saves one value first, so that the test can also follow a deletion: in the file until the
    // save, and gone after it.
    HKEY hKey = OpenSetting();
    ASSERT_EQ(Set(hKey, u"gone", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);

    // Two handles to the same key: hSave collects the changes, and hOther shows what another
    // reader sees meanwhile.
    HKEY hSave = OpenSetting(), hOther = OpenSetting();
    ASSERT_EQ(Set(hSave, u"nHour", REG_DWORD, {6, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(hSave, u"nMinute", REG_DWORD, {30, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(hSave, u"NHOUR", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS); // replaces, any spelling
    ASSERT_EQ(RegDeleteValueW(hSave, u"gone"), ERROR_SUCCESS);
    // The pending delete counts at once for this handle, as if the value were gone, although the
    // file still has it.
    EXPECT_EQ(RegDeleteValueW(hSave, u"gone"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(hSave, u"never"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(hSave, u"nhour").data, (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(Query(hSave, u"gone").rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(hOther, u"nHour").rc, ERROR_FILE_NOT_FOUND) << "seen before the save";
    EXPECT_EQ(Query(hOther, u"gone").rc, ERROR_SUCCESS);
    // Nothing of the four changes has reached the file: the one row is still the old one.
    EXPECT_EQ(Sqlite3("'SELECT name, hex(data) FROM reg_values ORDER BY name'"), "gone|01000000\n");

    // A flush that fails keeps what the handle holds, for the next one.
    {
        lbtest::StoreLock lock(DbFile(), "BEGIN EXCLUSIVE;");
        ASSERT_TRUE(lock.Locked());
        // The other process holds the write lock, so the flush fails as a whole. The values must
        // stay with the handle, or the close below would have nothing to write.
        EXPECT_EQ(RegFlushKey(hSave), ERROR_LOCK_VIOLATION);
        EXPECT_EQ(Query(hSave, u"nMinute").data, (Bytes{30, 0, 0, 0}));
    }
    // The lock was released at the end of the block, so this close writes what the flush could
    // not.
    EXPECT_EQ(RegCloseKey(hSave), ERROR_SUCCESS);
    EXPECT_EQ(Query(hOther, u"nHour").data, (Bytes{7, 0, 0, 0}));
    // The changes arrive together: nHour is 7, the later of the two settings, nMinute is 30 (hex
    // 1E), and "gone" is no longer there.
    EXPECT_EQ(Sqlite3("'SELECT name, hex(data) FROM reg_values ORDER BY name'"),
              "nHour|07000000\nnMinute|1E000000\n");
    RegCloseKey(hOther);

    // A process that ends without closing its key keeps what it set; one that is killed
    // keeps nothing of it.
    for (bool bKilled : {false, true}) {
        pid_t pid = fork();
        if (pid == 0) {
            HKEY h = OpenSetting();
            Set(h, u"nHour", REG_DWORD, {bKilled ? BYTE(9) : BYTE(8), 0, 0, 0});
            Set(h, u"nMinute", REG_DWORD, {bKilled ? BYTE(9) : BYTE(8), 0, 0, 0});
            if (bKilled)
                raise(SIGKILL);
            // exit and not _exit: the unsaved values can be written only by what runs at a normal
            // exit. SIGKILL gives the process no such chance.
            exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // Both values are 8, from the child that exited. A 9 would mean that values of the killed one
    // had reached the file before any save.
    EXPECT_EQ(Sqlite3("'SELECT name, hex(data) FROM reg_values ORDER BY name'"),
              "nHour|08000000\nnMinute|08000000\n");
}

// While another process holds the write lock, keys open and values read as ever; only
// writing waits, and then gives an error.
TEST(Registry, AnotherWritersLockHoldsUpWritesOnly)
{
    ASSERT_NO_FATAL_FAILURE(StoreHourSeven());

    // In WAL mode an exclusive transaction shuts out other writers but not readers, who go on
    // seeing the last committed state. The row inserted here is not committed.
    lbtest::StoreLock lock(DbFile(), "BEGIN EXCLUSIVE; INSERT INTO reg_keys VALUES ('theirs');");
    ASSERT_TRUE(lock.Locked()) << "the other process could not lock " << DbFile();
    // The key exists already, so creating it needs no write and succeeds under the lock.
    HKEY hKey = OpenSetting();
    ASSERT_NE(hKey, nullptr);
    EXPECT_EQ(Query(hKey, u"nHour").data, (Bytes{7, 0, 0, 0}));
    // The set succeeds because it only changes what the handle holds; the lock is met at the
    // flush.
    EXPECT_EQ(Set(hKey, u"nHour", REG_DWORD, {8, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(hKey), ERROR_LOCK_VIOLATION);
    HKEY hNew = nullptr;
    // None of these keys exists, so they must be written at once. The call fails, and the handle
    // stays null.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &hNew, nullptr),
              ERROR_LOCK_VIOLATION);
    EXPECT_EQ(hNew, nullptr);
    // Directly on a root the set itself reports the lock, while the same call on an opened key put
    // it off until the flush.
    EXPECT_EQ(Set(HKEY_CURRENT_USER, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(Sqlite3("'SELECT hex(data) FROM reg_values'"), "07000000\n");
    RegCloseKey(hKey);
}

// A key that this process could not read (the store locked against readers too, as a
// tool in the rollback journal's exclusive mode does) is never written by it: the values
// it holds are not what the store holds.
TEST(Registry, AKeyThatCouldNotBeReadIsNeverWrittenByThisProcess)
{
    ASSERT_NO_FATAL_FAILURE(StoreHourSeven());
    {
        // Leaving WAL mode is what shuts out readers: with a rollback journal an exclusive
        // transaction blocks them too.
        lbtest::StoreLock lock(DbFile(), "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE; SELECT count(*) FROM reg_keys;");
        ASSERT_TRUE(lock.Locked());
        HKEY hKey = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                                  nullptr),
                  ERROR_LOCK_VIOLATION);
        EXPECT_EQ(hKey, nullptr);
    }
    // The lock is gone, so the key opens and reads properly now. The refusal that follows must
    // therefore come from the earlier failed read, which the process remembers.
    HKEY hKey = OpenSetting();
    EXPECT_EQ(Query(hKey, u"nHour").data, (Bytes{7, 0, 0, 0}));
    // Refused at the set and not first at the save, so the handle holds nothing and the close
    // below succeeds.
    EXPECT_EQ(Set(hKey, u"nHour", REG_DWORD, {0, 0, 0, 0}), ERROR_CANTREAD);
    EXPECT_EQ(RegDeleteValueW(hKey, u"nHour"), ERROR_CANTREAD);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
    EXPECT_EQ(Sqlite3("'SELECT name, hex(data) FROM reg_values'"), "nHour|07000000\n");

    // Other keys are written as ever.
    HKEY hOther = nullptr;
    // The block applies to the key that failed to read, not to the whole store.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &hOther, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(Set(hOther, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(hOther), ERROR_SUCCESS);
}

// Makes the store of the read-only cases: nHour in the file, nMinute only in its WAL
// (its writer died before the checkpoint), each process in a child of its own.
void MakeStoreWithWal()
{
    ASSERT_NO_FATAL_FAILURE(StoreHourSeven());
    // Moves nHour from the WAL into the main file and empties the WAL. The answer 0|0|0 says that
    // nothing stood in the way and no frames are left.
    ASSERT_EQ(Sqlite3("'PRAGMA wal_checkpoint(TRUNCATE)'"), "0|0|0\n");
    std::vector<LONG> made = InChild([] {
        HKEY h = OpenSetting();
        // The flush commits nMinute to the WAL. InChild then ends the process with _exit, so the
        // database is not closed and the checkpoint of a last close does not happen.
        return std::vector<LONG>{Set(h, u"nMinute", REG_DWORD, {30, 0, 0, 0}), RegFlushKey(h)};
    });
    ASSERT_EQ(made, (std::vector<LONG>{ERROR_SUCCESS, ERROR_SUCCESS}));
    // Makes sure that the set-up worked: with an empty WAL, the cases would not test reading from
    // it.
    ASSERT_GT(fs::file_size(DbFile().string() + "-wal"), 0u);
}

// Runs `cmd` (a shell line) and asserts that it worked.
void Sh(const std::string &cmd)
{
    int st = -1;
    std::string out = lbtest::Run(cmd + " 2>&1", &st);
    ASSERT_EQ(st, 0) << cmd << ": " << out;
}

// A private mount namespace for this (child) process, so that nothing mounted in it is
// seen outside.
bool PrivateMounts()
{
    // A new namespace starts as a copy whose mounts may still be shared with the old one, so
    // everything from "/" down is made private as well. Needs root. The mounts vanish with the
    // child that made them.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A store that can be read but not written: every value reads, the WAL's too; the save
// reports the failure and leaves the store as it was.
TEST(Registry, ReadOnlyStoresReadWhatTheyHoldAndRefuseTheSave)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: chattr +i, mounts in a private namespace, dropping to nobody";
    const fs::path root = lbtest::Root();
    const fs::path saved = root.parent_path() / "saved";
    const std::string q = lbtest::ShellQuote(root.string());
    // before and after run in the test process and prepare and undo the files; inChild sets up
    // what must stay private to the child, such as mounts. closeGives lists the codes that the
    // failing save may return.
    const struct Case {
        const char *what;
        std::function<void()> before, after;    // in this process
        std::function<bool()> inChild;          // in the child, before the calls
        bool bNobody;
        std::vector<LONG> closeGives;
    } cases[] = {
        {"an immutable file", [&] { Sh("chattr +i " + q + "/registry.db"); },
         [&] { Sh("chattr -i " + q + "/registry.db"); }, [] { return true; }, false, {ERROR_WRITE_PROTECT}},
        {"a read-only mount", [] {}, [] {},
         [&] {
             // Two steps, because a new bind mount takes no notice of the read-only flag: first
             // bind the folder onto itself, then remount that as read-only.
             return PrivateMounts() && mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         },
         false, {ERROR_WRITE_PROTECT}},
        {"a read-only mount, the WAL without its index", [&] { fs::remove(DbFile().string() + "-shm"); }, [] {},
         [&] {
             // The index was removed before the child started, and on this mount it cannot be
             // written again; nMinute must still be found in the WAL.
             return PrivateMounts() && mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                    mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         },
         false, {ERROR_WRITE_PROTECT}},
        {"a full disk",
         [&] {
             // Copies are kept outside the root, because the tmpfs mounted over it will hide the
             // originals.
             fs::create_directories(saved);
             for (const char *f : {"registry.db", "registry.db-wal"})
                 fs::copy_file(root / f, saved / f, fs::copy_options::overwrite_existing);
         },
         [] {},
         [&] {
             // 256k is room for the store and little more. The mount is the child's alone, so the
             // real files underneath stay as they were for the checks after it.
             if (!PrivateMounts() || mount("tmpfs", root.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
                 return false;
             std::error_code ec;
             for (const char *f : {"registry.db", "registry.db-wal"})
                 fs::copy_file(saved / f, root / f, ec);
             std::ofstream fill(root / "fill", std::ios::binary);
             std::string block(4096, 'f');
             // Flushing each block of 4096 bytes makes the error show at the block that no longer
             // fits. The failed write is the aim: it ends the loop with the disk full.
             while (fill.write(block.data(), block.size()) && fill.flush()) {
             }
             return !ec;
         },
         false, {ERROR_CANTWRITE, ERROR_REGISTRY_IO_FAILED}},
        {"a file without write permission, for its owner",
         [&] {
             // The parent folder changes owner too, so that the nobody account can get in. The
             // child must run as that account because root may write a file whatever its mode
             // says.
             Sh("chown 65534:65534 " + lbtest::ShellQuote(root.parent_path().string()) + " && chown -R 65534:65534 " +
                q + " && chmod 0444 " + q + "/registry.db");
         },
         [&] { Sh("chmod 0644 " + q + "/registry.db && chown -R 0:0 " + q + " " + lbtest::ShellQuote(root.parent_path().string())); },
         [] { return true; }, true, {ERROR_WRITE_PROTECT}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Each case begins without a store; a WAL or index left from the case before must not be
        // paired with a new main file.
        for (const char *suffix : {"", "-wal", "-shm"})
            fs::remove(DbFile().string() + suffix, ec);
        MakeStoreWithWal();
        c.before();
        std::vector<LONG> got = InChild(
            [&] {
                // A single -2 marks a failed set-up: the list then has one entry and not eight,
                // and the size check below reports it. InChild gives back -1 if it has no pipe.
                if (!c.inChild())
                    return std::vector<LONG>{-2};
                HKEY h = nullptr;
                LONG open = RegCreateKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                            &h, nullptr);
                Read hour = Query(h, u"nHour"), minute = Query(h, u"nMinute");
                LONG set = Set(h, u"nHour", REG_DWORD, {8, 0, 0, 0});
                // The save is tried here and must fail. The 8 is given up with the handle, so the
                // key opened next reads 7 again.
                LONG close = RegCloseKey(h);
                HKEY again = OpenSetting(KEY_READ);
                Read after = Query(again, u"nHour");
                // Comparisons travel as 1 or 0 among the result codes. The order matters, as the
                // checks below go by position.
                return std::vector<LONG>{open,      hour.rc, hour.data == Bytes{7, 0, 0, 0}, minute.rc,
                                         minute.data == Bytes{30, 0, 0, 0}, set, close, after.data == Bytes{7, 0, 0, 0}};
            },
            c.bNobody);
        // Comes before the assertions: an ASSERT that failed would leave the function with the
        // file still immutable or owned by another account.
        c.after();
        ASSERT_EQ(got.size(), 8u) << "the case could not be set up: " << (got.empty() ? 0 : got[0]);
        EXPECT_EQ(got[0], ERROR_SUCCESS) << "open";
        EXPECT_EQ(got[1], ERROR_SUCCESS) << "read nHour";
        EXPECT_EQ(got[2], 1) << "nHour read other bytes";
        EXPECT_EQ(got[3], ERROR_SUCCESS) << "read nMinute, in the WAL";
        EXPECT_EQ(got[4], 1) << "nMinute read other bytes";
        EXPECT_EQ(got[5], ERROR_SUCCESS) << "the set is kept with the handle";
        EXPECT_NE(std::find(c.closeGives.begin(), c.closeGives.end(), got[6]), c.closeGives.end())
            << "the close gave " << got[6];
        EXPECT_EQ(got[7], 1) << "the refused save changed the store";
        // The tool sees the store from outside the child, with its mounts gone, and must find both
        // values unchanged.
        EXPECT_EQ(Sqlite3("'SELECT name, hex(data) FROM reg_values ORDER BY name'"),
                  "nHour|07000000\nnMinute|1E000000\n");
        EXPECT_EQ(Sqlite3("'PRAGMA integrity_check'"), "ok\n");
    }
}

// A damaged store, or a link or folder where a store file should be, is moved aside under
// a name that says when and why (never deleted, never followed), a line on stderr says
// where, and a new store is started.
TEST(Registry, DamagedStoreIsSetAsideAndANewOneStarted)
{
    // A folder beside the root, for the targets of the links. Anything that changes or appears
    // here was reached through a link.
    const fs::path outside = lbtest::Root().parent_path() / "outside";
    fs::create_directories(outside);
    const std::string garbage(8192, 'x');
    // A sound store of several pages, to spoil.
    std::string sound;
    {
        HKEY h = OpenSetting();
        for (int i = 0; i < 50; ++i)
            Set(h, (u"v" + std::u16string(i + 1, u'x')).c_str(), REG_BINARY, Pattern(200, BYTE(i)));
        ASSERT_EQ(RegCloseKey(h), ERROR_SUCCESS);
        // Brings everything into the main file, so that its bytes alone are a complete store and
        // can be copied into the cases below.
        ASSERT_EQ(Sqlite3("'PRAGMA wal_checkpoint(TRUNCATE)'"), "0|0|0\n");
        sound = ReadFile(DbFile());
        ASSERT_GT(sound.size(), 16384u);
    }
    // The first 4096 bytes stay, and with them the SQLite header, so the file still passes for a
    // database and the damage lies further on. The bytes after that follow a changing pattern:
    // 0xA5 at 4096, then 0xA2 at 4097.
    std::string overwritten = sound;
    for (size_t i = 4096; i < overwritten.size(); ++i)
        overwritten[i] = static_cast<char>(0xA5 ^ (i * 7));

    const struct Case {
        const char *what;
        const char *entry; // the spoiled entry
        std::function<void()> spoil;
        const char *why;   // as the set-aside name says it
    } cases[] = {
        {"not a database", "registry.db", [&] { WriteFile(DbFile(), garbage); }, "not-a-database"},
        {"cut short", "registry.db", [&] { WriteFile(DbFile(), sound.substr(0, sound.size() / 2)); }, "damaged-pages"},
        {"pages overwritten", "registry.db", [&] { WriteFile(DbFile(), overwritten); }, "damaged-pages"},
        {"a folder", "registry.db", [] { fs::create_directory(DbFile()); }, "folder"},
        {"a link to a file elsewhere", "registry.db",
         [&] {
             // The target is a sound store, so it is the link and not the content that must cause
             // the refusal.
             WriteFile(outside / "target.db", sound);
             fs::create_symlink(outside / "target.db", DbFile());
         },
         "symbolic-link"},
        {"a link to nothing", "registry.db", [&] { fs::create_symlink(outside / "created.db", DbFile()); },
         "symbolic-link"},
        {"a link as the WAL", "registry.db-wal",
         [&] {
             WriteFile(DbFile(), sound);
             // The main file is sound here; a link in place of a side file is enough for that
             // entry to be set aside.
             WriteFile(outside / "target-wal", "theirs");
             fs::create_symlink(outside / "target-wal", DbFile().string() + "-wal");
         },
         "symbolic-link"},
        {"a link as the WAL index", "registry.db-shm",
         [&] {
             WriteFile(DbFile(), sound);
             fs::create_symlink(outside / "created-shm", DbFile().string() + "-shm");
         },
         "symbolic-link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears the store with its side files and also what earlier cases set aside, so that
        // exactly one such entry can be expected below. For a link this removes the link and not
        // its target.
        for (const auto &e : fs::directory_iterator(lbtest::Root()))
            if (e.path().filename().string().rfind("registry", 0) == 0)
                fs::remove_all(e.path(), ec);
        c.spoil();
        const fs::path spoiled = lbtest::Root() / c.entry;
        // Links are tested for first, since is_directory and ReadFile would follow them. kind
        // remembers what was there, the link's target, a folder or the bytes, to be compared once
        // it has been moved.
        const bool bLink = fs::is_symlink(spoiled);
        const std::string kind = bLink ? fs::read_symlink(spoiled).string()
                                       : fs::is_directory(spoiled) ? "folder" : ReadFile(spoiled);
        const std::string outsideBefore = ReadFile(outside / "target.db") + ReadFile(outside / "target-wal");

        // Capturing starts just before the store is opened, so that what is caught comes from this
        // use of it.
        testing::internal::CaptureStderr();
        HKEY hKey = OpenSetting();
        EXPECT_EQ(Set(hKey, u"nHour", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
        std::string said = testing::internal::GetCapturedStderr();

        // Set aside, whole and under its new name.
        std::vector<fs::path> aside;
        for (const auto &e : fs::directory_iterator(lbtest::Root()))
            if (e.path().filename().string().rfind("registry-damaged-", 0) == 0)
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << said;
        const std::string name = aside[0].filename().string();
        // What follows "registry.db" in the entry's name: nothing for the main file, "-wal" or
        // "-shm" for the others. The new name must end in it too, as in
        // registry-damaged-...-symbolic-link.db-wal.
        const std::string suffix = std::string(c.entry).substr(std::string("registry.db").size());
        EXPECT_TRUE(std::regex_match(name, std::regex("registry-damaged-20[0-9]{6}-[0-9]{6}-" + std::string(c.why) +
                                                      "\\.db" + suffix)))
            << name;
        if (bLink) {
            // A link must be moved as a link and still point to the same place; a copy of its
            // target would be wrong.
            EXPECT_EQ(fs::read_symlink(aside[0]).string(), kind);
        } else {
            EXPECT_EQ(fs::is_directory(aside[0]) ? "folder" : ReadFile(aside[0]), kind);
        }
        EXPECT_NE(said.find("set aside as " + aside[0].string()), std::string::npos) << said;
        // One line break means one line in all, so the event is reported once and without further
        // messages.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

        // Nothing reached through a link; the new store works.
        EXPECT_EQ(ReadFile(outside / "target.db") + ReadFile(outside / "target-wal"), outsideBefore);
        // These are the targets that did not exist. Opening the store through the link would have
        // created them.
        EXPECT_FALSE(fs::exists(outside / "created.db"));
        EXPECT_FALSE(fs::exists(outside / "created-shm"));
        EXPECT_EQ(Sqlite3("'PRAGMA integrity_check'"), "ok\n");
        // The value set before is in the new file, so the same call that met the damage went on
        // with a working store.
        EXPECT_EQ(Sqlite3("\"SELECT hex(data) FROM reg_values WHERE name = 'nHour'\""), "01000000\n");
    }
}

} // namespace
