// The registry calls on the real registry.db of this process's device root.

#include <gtest/gtest.h>

#include "support/regbytes.h"
#include "support/testenv.h"

#include "platform/src/internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lbtest::Bytes;
using lbtest::Hex;
using lbtest::kSettingKey;
using lbtest::Utf16z;

const char kSettingPath[] = "HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\\Setting";

fs::path DbFile() { return lbtest::Root() / "registry.db"; }

Bytes Pattern(size_t n, BYTE first)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<BYTE>(first + i);
    return b;
}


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

LONG Set(HKEY hKey, LPCWSTR name, DWORD type, const Bytes &data)
{
    return RegSetValueExW(hKey, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

struct Read {
    LONG rc;
    DWORD type;
    Bytes data;
};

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
    return lbtest::Run("sqlite3 " + lbtest::ShellQuote(DbFile().string()) + " " + args + " 2>&1");
}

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
        std::vector<LONG> codes = fn();
        ssize_t n = write(fds[1], codes.data(), codes.size() * sizeof(LONG));
        _exit(n == static_cast<ssize_t>(codes.size() * sizeof(LONG)) ? 0 : 4);
    }
    close(fds[1]);
    std::vector<LONG> codes;
    LONG code;
    while (read(fds[0], &code, sizeof code) == sizeof code)
        codes.push_back(code);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child ended with status " << status << " (3: could not drop to nobody)";
    return codes;
}

// A sqlite3 tool process holding the database's write lock until destroyed.
class LockHolder {
public:
    LockHolder()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            execlp("sqlite3", "sqlite3", "-bail", DbFile().c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        // .shell writes straight to the pipe, past the tool's own buffered output.
        const char script[] = "BEGIN EXCLUSIVE;\n.shell echo locked\n";
        if (write(m_in, script, sizeof script - 1) == static_cast<ssize_t>(sizeof script - 1)) {
            std::string said;
            char c;
            while (said.find('\n') == std::string::npos && read(out[0], &c, 1) == 1)
                said += c;
            m_locked = said == "locked\n";
        }
        close(out[0]);
    }
    ~LockHolder()
    {
        close(m_in); // end of input: the tool rolls back and exits
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    bool Locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    bool m_locked = false;
};

TEST(Registry, CreatesKeysWithParentsInTheFileLayout)
{
    DWORD dwDisposition = 0;
    HKEY hKey = OpenSetting(KEY_ALL_ACCESS, &dwDisposition);
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(Set(hKey, u"nHour", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(hKey, u"Wave", REG_SZ, Utf16z(u"目覚まし")), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);

    // Opening again, in any letter case, finds the same key.
    HKEY hAgain = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\quorvane\\LunaBell\\setting", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &hAgain, &dwDisposition),
              ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(Query(hAgain, u"NHOUR").data, (Bytes{7, 0, 0, 0}));
    RegCloseKey(hAgain);

    EXPECT_EQ(Sqlite3(".schema"),
              "CREATE TABLE reg_keys   (path TEXT PRIMARY KEY COLLATE NOCASE);\n"
              "CREATE TABLE reg_values (key  TEXT NOT NULL COLLATE NOCASE,\n"
              "                         name TEXT NOT NULL COLLATE NOCASE,\n"
              "                         type INTEGER NOT NULL,\n"
              "                         data BLOB NOT NULL,\n"
              "                         PRIMARY KEY (key, name));\n");
    EXPECT_EQ(Sqlite3("'SELECT path FROM reg_keys ORDER BY length(path)'"),
              "HKEY_CURRENT_USER\n"
              "HKEY_CURRENT_USER\\Software\n"
              "HKEY_CURRENT_USER\\Software\\Quorvane\n"
              "HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\n"
              "HKEY_CURRENT_USER\\Software\\Quorvane\\Lunabell\\Setting\n");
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

        Bytes buf(c.cbBuffer + 8, 0xCC);
        DWORD cb = c.cbBuffer, type = 0xDEAD;
        EXPECT_EQ(RegQueryValueExW(hKey, u"strNext", nullptr, &type, buf.data(), &cb), c.want);
        EXPECT_EQ(cb, c.cbStored);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        if (c.want == ERROR_SUCCESS) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + cb), stored);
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
    EXPECT_EQ(RegQueryValueExW(hKey, u"nMinute", nullptr, nullptr, buf.data(), &cb),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(buf, Bytes(16, 0xCC));
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExW(hKey, u"strNext", &reserved, nullptr, nullptr, &cb),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(hKey, u"strNext", nullptr, nullptr, buf.data(), nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(hKey);
}

TEST(Registry, KeepsTheBytesAndTypeExactlyAsSet)
{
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
    for (const Case &c : cases) {
        SCOPED_TRACE(lb::Utf8FromWide(c.name));
        Read r = Query(hKey, c.name);
        EXPECT_EQ(r.rc, ERROR_SUCCESS);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(Hex(r.data), Hex(c.data));
        std::string sql = "\"SELECT type, hex(data), typeof(data) FROM reg_values WHERE name = '" +
                          lb::Utf8FromWide(c.name) + "'\"";
        EXPECT_EQ(Sqlite3(sql), std::to_string(c.type) + "|" + Hex(c.data) + "|blob\n");
    }
    // A null name is the default value too.
    EXPECT_EQ(Query(hKey, nullptr).data, Utf16z(u"default value"));

    // Replacing changes type and bytes, and leaves one row.
    ASSERT_EQ(Set(hKey, u"nHour", REG_DWORD, {0x17, 0, 0, 0}), ERROR_SUCCESS);
    Read r = Query(hKey, u"nHour");
    EXPECT_EQ(r.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(r.data, (Bytes{0x17, 0, 0, 0}));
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
    EXPECT_EQ(Sqlite3("'SELECT name, type FROM reg_values'"), "bVolCtrl|1\n");

    EXPECT_EQ(RegDeleteValueW(hKey, u"BvOlCtRl"), ERROR_SUCCESS);
    EXPECT_EQ(Query(hKey, u"bVolCtrl").rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(hKey, u"bVolCtrl"), ERROR_FILE_NOT_FOUND);

    // Only the ASCII letters fold.
    ASSERT_EQ(Set(hKey, u"Ä", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(Query(hKey, u"ä").rc, ERROR_FILE_NOT_FOUND);

    // A key opened under another spelling reads the same values.
    ASSERT_EQ(Set(hKey, u"nHour", REG_DWORD, {9, 0, 0, 0}), ERROR_SUCCESS);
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
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, KEY_READ, &hKey),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(hKey, nullptr);

    HKEY hWrite = OpenSetting(KEY_WRITE);
    ASSERT_EQ(Set(hWrite, u"nHour", REG_DWORD, {5, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(Query(hWrite, u"nHour").rc, ERROR_ACCESS_DENIED);

    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, KEY_READ, &hKey), ERROR_SUCCESS);
    EXPECT_EQ(Query(hKey, u"nHour").data, (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(Set(hKey, u"nHour", REG_DWORD, {6, 0, 0, 0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(hKey, u"nHour"), ERROR_ACCESS_DENIED);

    // A subkey relative to an open key.
    HKEY hParent = nullptr, hChild = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Quorvane", 0, KEY_ALL_ACCESS, &hParent),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(hParent, u"Lunabell\\Setting\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hChild, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(Query(hChild, u"nHour").data, (Bytes{5, 0, 0, 0}));

    // Closed and unknown handles are refused; the roots need no closing.
    EXPECT_EQ(RegCloseKey(hChild), ERROR_SUCCESS);
    EXPECT_EQ(Query(hChild, u"nHour").rc, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(hChild), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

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
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(101);
        HKEY h = nullptr;
        int failures = 0;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS)
            _exit(100);
        for (int i = 0; i < kRounds; ++i) {
            Read r = Query(h, u"shared");
            bool whole = r.rc == ERROR_SUCCESS && r.data.size() == kSize &&
                         r.data == Bytes(kSize, r.data[0]);
            if (!whole)
                ++failures;
            if (Set(h, u"theirs", REG_DWORD, {BYTE(i), 0, 0, 0}) != ERROR_SUCCESS)
                ++failures;
        }
        _exit(failures > 99 ? 99 : failures);
    }
    close(go[0]);
    HKEY hKey = OpenSetting();
    EXPECT_EQ(Set(hKey, u"shared", REG_BINARY, Bytes(kSize, 0)), ERROR_SUCCESS);
    EXPECT_EQ(write(go[1], "g", 1), 1);
    int failures = 0;
    for (int i = 0; i < kRounds; ++i)
        if (Set(hKey, u"shared", REG_BINARY, Bytes(kSize, BYTE(i))) != ERROR_SUCCESS)
            ++failures;
    close(go[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(failures, 0) << "failed writes here";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed calls in the other process (100: no key)";

    EXPECT_EQ(Query(hKey, u"shared").data, Bytes(kSize, BYTE(kRounds - 1)));
    EXPECT_EQ(Query(hKey, u"theirs").data, (Bytes{BYTE(kRounds - 1), 0, 0, 0}));
    EXPECT_EQ(Sqlite3("'PRAGMA integrity_check'"), "ok\n");
    RegCloseKey(hKey);
}

// A store that cannot be used gives an error code from every call, changes nothing,
// and does not stop later calls from working once the file is sound again.
TEST(Registry, UnusableStoreGivesErrorCodes)
{
    const std::string garbage(8192, 'x');
    lb::DeviceRoot();
    struct Case {
        const char *what;
        std::function<void()> spoil;
        std::vector<LONG> want;
    } cases[] = {
        {"not a database", [&] { WriteFile(DbFile(), garbage); }, {ERROR_BADDB}},
        {"a folder", [] { fs::create_directory(DbFile()); }, {ERROR_CANTOPEN, ERROR_ACCESS_DENIED}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(DbFile(), ec);
        c.spoil();
        auto allowed = [&](LONG rc) {
            return std::find(c.want.begin(), c.want.end(), rc) != c.want.end();
        };
        HKEY hKey = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &hKey, nullptr);
        EXPECT_TRUE(allowed(rc)) << "RegCreateKeyExW gave " << rc;
        EXPECT_EQ(hKey, nullptr);
        rc = RegOpenKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, KEY_READ, &hKey);
        EXPECT_TRUE(allowed(rc)) << "RegOpenKeyExW gave " << rc;
        rc = Set(HKEY_CURRENT_USER, u"v", REG_DWORD, {1, 0, 0, 0});
        EXPECT_TRUE(allowed(rc)) << "RegSetValueExW gave " << rc;
        rc = Query(HKEY_CURRENT_USER, u"v").rc;
        EXPECT_TRUE(allowed(rc)) << "RegQueryValueExW gave " << rc;
        rc = RegDeleteValueW(HKEY_CURRENT_USER, u"v");
        EXPECT_TRUE(allowed(rc)) << "RegDeleteValueW gave " << rc;
        if (fs::is_regular_file(DbFile())) {
            EXPECT_EQ(ReadFile(DbFile()), garbage) << "the damaged file was written to";
        }

        fs::remove_all(DbFile(), ec);
        HKEY hSound = OpenSetting();
        EXPECT_NE(hSound, nullptr);
        RegCloseKey(hSound);
    }
}

TEST(Registry, DamagedPagesGiveErrorCodes)
{
    HKEY hKey = OpenSetting();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Set(hKey, (u"v" + std::u16string(i + 1, u'x')).c_str(), REG_BINARY,
                      Pattern(200, BYTE(i))),
                  ERROR_SUCCESS);
    ASSERT_EQ(Sqlite3("'PRAGMA wal_checkpoint(TRUNCATE)'"), "0|0|0\n");

    // Every page after the first overwritten, put in place as a new file.
    std::string image = ReadFile(DbFile());
    ASSERT_GT(image.size(), 8192u);
    for (size_t i = 4096; i < image.size(); ++i)
        image[i] = static_cast<char>(0xA5 ^ (i * 7));
    fs::path spoiled = lbtest::Root() / "spoiled.db";
    WriteFile(spoiled, image);
    fs::rename(spoiled, DbFile());

    std::vector<LONG> got = {Query(hKey, u"vxxxx").rc, Set(hKey, u"nHour", REG_DWORD, {1, 0, 0, 0}),
                             RegDeleteValueW(hKey, u"vx")};
    for (LONG rc : got)
        EXPECT_TRUE(rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_BADDB) << "gave " << rc;
    RegCloseKey(hKey);

    std::error_code ec;
    for (const char *suffix : {"", "-wal", "-shm"})
        fs::remove(DbFile().string() + suffix, ec);
    hKey = OpenSetting();
    EXPECT_EQ(Set(hKey, u"nHour", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    RegCloseKey(hKey);
}

TEST(Registry, ReadOnlyStoreRefusesWrites)
{
    std::vector<LONG> made = InChild([] {
        HKEY h = OpenSetting();
        return std::vector<LONG>{Set(h, u"nHour", REG_DWORD, {7, 0, 0, 0}), RegCloseKey(h)};
    });
    ASSERT_EQ(made, (std::vector<LONG>{ERROR_SUCCESS, ERROR_SUCCESS}));

    // The child may run as nobody: give it the device root, then take the write bit away.
    if (geteuid() == 0) {
        std::string chown = "chown 65534:65534 " +
                            lbtest::ShellQuote(lbtest::Root().parent_path().string()) +
                            " && chown -R 65534:65534 " + lbtest::ShellQuote(lbtest::Root().string());
        int status = -1;
        lbtest::Run(chown, &status);
        ASSERT_EQ(status, 0) << chown;
    }
    ASSERT_EQ(chmod(DbFile().c_str(), 0444), 0);

    std::vector<LONG> got = InChild(
        [] {
            HKEY h = nullptr;
            LONG open = RegOpenKeyExW(HKEY_CURRENT_USER, kSettingKey, 0, KEY_ALL_ACCESS, &h);
            Read r = Query(h, u"nHour");
            return std::vector<LONG>{open,
                                     r.rc,
                                     r.data == Bytes{7, 0, 0, 0},
                                     Set(h, u"nHour", REG_DWORD, {8, 0, 0, 0}),
                                     Set(h, u"nMinute", REG_DWORD, {8, 0, 0, 0}),
                                     RegDeleteValueW(h, u"nHour")};
        },
        true);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], ERROR_SUCCESS) << "open";
    EXPECT_EQ(got[1], ERROR_SUCCESS) << "read";
    EXPECT_EQ(got[2], 1) << "read gave other bytes";
    for (size_t i = 3; i < 6; ++i)
        EXPECT_EQ(got[i], ERROR_WRITE_PROTECT) << "write " << i;

    ASSERT_EQ(chmod(DbFile().c_str(), 0644), 0);
    EXPECT_EQ(Sqlite3("'SELECT name, hex(data) FROM reg_values'"), "nHour|07000000\n");
}

TEST(Registry, LockedStoreGivesAnErrorAfterWaiting)
{
    HKEY hKey = OpenSetting();
    ASSERT_EQ(Set(hKey, u"nHour", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
    {
        LockHolder lock;
        ASSERT_TRUE(lock.Locked()) << "the other process could not lock " << DbFile();
        EXPECT_EQ(Set(hKey, u"nHour", REG_DWORD, {8, 0, 0, 0}), ERROR_LOCK_VIOLATION);
        HKEY hNew = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &hNew, nullptr),
                  ERROR_LOCK_VIOLATION);
        EXPECT_EQ(hNew, nullptr);
        // Readers are not held up by a writer.
        EXPECT_EQ(Query(hKey, u"nHour").data, (Bytes{7, 0, 0, 0}));
    }
    EXPECT_EQ(Sqlite3("'SELECT count(*) FROM reg_keys'"), "5\n") << "a key made under the lock";
    EXPECT_EQ(Set(hKey, u"nHour", REG_DWORD, {9, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(Query(hKey, u"nHour").data, (Bytes{9, 0, 0, 0}));
    RegCloseKey(hKey);
}

} // namespace
