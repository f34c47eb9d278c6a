// The file search under the device root: which names a pattern finds, in which
// order, with which attributes, and the errors of a search that finds nothing.

#include <gtest/gtest.h>

#include "support/testenv.h"

#include "platform/win32.h"
#include "platform/src/internal.h"

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 2000-12-03 06:30:00 UTC.
const time_t kStamp = 975825000;

// Checks the Win32-style search and attribute calls against real files in a Sounds folder under
// the device root. SetUp rebuilds that folder for each test with names that differ in case,
// extension and encoding, a directory and two links. Search runs a pattern through to its end and
// returns what it found, which the tests compare by name, order, size, time and error. The last
// test goes one level lower and checks how a device path written in another case leads to the
// existing file. Errors come from GetLastError, so they have to be read directly after the failing
// call.
class FileSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = lb::DeviceRoot() / "Sounds";
        // Clears what an earlier test left, such as the Twin files, which would otherwise turn up
        // in the expected lists.
        fs::remove_all(m_dir);
        // Creates Sounds as well; the directory's own name ends in .wav so that *.wav has to list
        // it among the files.
        fs::create_directories(m_dir / "folder.wav");
        for (const char *name : {"B.WAV", "a.wav", "c.Wav", "notes.txt", "x.wav.bak", "ÄLARM.WAV", "bad\xff.wav"})
            Write(m_dir / name, "12345");
        struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (m_dir / "a.wav").c_str(), times, 0), 0);
        // A link to a file outside the root is listed with the file's attributes; a
        // link to nothing is left out.
        fs::path outside = lbtest::Root().parent_path() / "outside.wav";
        Write(outside, "1234567");
        fs::create_symlink(outside, m_dir / "link.wav");
        fs::create_symlink(m_dir / "gone.wav", m_dir / "dead.wav");
    }

    static void Write(const fs::path &p, const std::string &text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path m_dir;
};

// names[i] and data[i] describe the same entry. Both stay empty when the search fails at its first
// call, and only then is firstError set.
struct Found {
    std::vector<std::string> names;
    std::vector<WIN32_FIND_DATAW> data;
    DWORD firstError = 0;   // error of FindFirstFileW when it failed
};

Found Search(const std::u16string &pattern)
{
    Found f;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        f.firstError = GetLastError();
        return f;
    }
    // FindFirstFileW has already filled fd with the first match, so it is stored before
    // FindNextFileW is asked for more.
    do {
        f.names.push_back(lb::Utf8FromWide(fd.cFileName));
        f.data.push_back(fd);
    } while (FindNextFileW(h, &fd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << lb::Utf8FromWide(pattern);
    EXPECT_TRUE(FindClose(h));
    return f;
}

std::string Joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &n : v)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

TEST_F(FileSearch, PatternsFindTheRightNamesInOrder)
{
    // The order ignores case and goes character by character: B.WAV comes before bad because '.'
    // sorts below 'a', and ÄLARM.WAV comes last, after x. The dead link is absent.
    const std::string all = "a.wav B.WAV bad\xff.wav c.Wav folder.wav link.wav notes.txt x.wav.bak ÄLARM.WAV";
    // The error tells the failures apart. A folder that exists without a match gives
    // ERROR_FILE_NOT_FOUND; a missing folder, or a file used as one, gives ERROR_PATH_NOT_FOUND.
    // Climbing above the root gives ERROR_BAD_PATHNAME, and a wildcard in the folder part or a
    // final .. gives ERROR_INVALID_NAME.
    const struct {
        std::u16string pattern;
        std::string names;   // in the order found
        DWORD error;         // when nothing is found
    } cases[] = {
        {u"\\Sounds\\*.wav", "a.wav B.WAV bad\xff.wav c.Wav folder.wav link.wav ÄLARM.WAV", 0},
        {u"\\SOUNDS\\?.WAV", "a.wav B.WAV c.Wav", 0},
        {u"\\Sounds\\?.WAV", "a.wav B.WAV c.Wav", 0},
        {u"\\Sounds\\ä*", "ÄLARM.WAV", 0},
        {u"\\Sounds\\*", all, 0},
        {u"\\Sounds\\*.*", all, 0},
        {u"Sounds/*.bak", "x.wav.bak", 0},
        {u"\\Sounds\\NOTES.TXT", "notes.txt", 0},
        {u"\\Sounds\\*.mp3", "", ERROR_FILE_NOT_FOUND},
        {u"\\Sounds\\dead.wav", "", ERROR_FILE_NOT_FOUND},
        {u"\\Sounds\\", "", ERROR_FILE_NOT_FOUND},
        {u"\\Missing\\*.wav", "", ERROR_PATH_NOT_FOUND},
        {u"\\Sounds\\notes.txt\\*", "", ERROR_PATH_NOT_FOUND},
        {u"\\Sounds\\..\\..\\*", "", ERROR_BAD_PATHNAME},
        {u"\\Sounds\\..", "", ERROR_INVALID_NAME},
        {u"\\*\\*.wav", "", ERROR_INVALID_NAME},
    };
    for (const auto &c : cases) {
        Found f = Search(c.pattern);
        std::string what = lb::Utf8FromWide(c.pattern);
        EXPECT_EQ(Joined(f.names), c.names) << what;
        EXPECT_EQ(f.firstError, c.error) << what;
    }
}

TEST_F(FileSearch, AttributesSizesAndTimes)
{
    Found f = Search(u"\\Sounds\\*");
    ASSERT_FALSE(f.names.empty()) << "error " << f.firstError;
    for (size_t i = 0; i < f.names.size(); ++i) {
        const WIN32_FIND_DATAW &d = f.data[i];
        const std::string &n = f.names[i];
        if (n == "folder.wav") {
            EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY)) << n;
        } else {
            EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << n;
            // The link reports the 7 bytes of its target; the plain files were all written with 5.
            EXPECT_EQ(d.nFileSizeLow, n == "link.wav" ? 7u : 5u) << n;
            EXPECT_EQ(d.nFileSizeHigh, 0u) << n;
        }
        if (n == "a.wav") {
            uint64_t ft = (uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
            // FILETIME counts 100 ns steps from 1601, Unix time counts seconds from 1970; the
            // added constant is the gap between them. Here 975825000 becomes 126202986000000000.
            EXPECT_EQ(ft, uint64_t(kStamp) * 10000000u + 116444736000000000ULL);
        }
    }
    EXPECT_EQ(GetFileAttributesW(u"\\Sounds\\folder.wav"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(u"\\Sounds\\a.wav") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesW(u"\\Sounds\\none.wav"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(u"\\Sounds\\..\\..\\etc"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_PATHNAME));

    // A name that is not UTF-8, as the search gives it, leads back to its file; an
    // unpaired surrogate that stands for no byte names no file at all.
    std::u16string bad = u"\\Sounds\\" + lb::WideFromUtf8("bad\xff.wav");
    EXPECT_EQ(GetFileAttributesW(bad.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << GetLastError();
    // The lone high surrogate 0xD800 has to be refused as a malformed name, not looked up and
    // reported as missing.
    const WCHAR lone[] = {u'\\', u'b', u'a', u'd', 0xD800, u'.', u'w', u'a', u'v', 0};
    EXPECT_EQ(GetFileAttributesW(lone), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
}

TEST_F(FileSearch, HandlesFollowTheProtocol)
{
    WIN32_FIND_DATAW fd;
    // ?.wav matches a.wav, B.WAV and c.Wav, so this call takes the first, two more succeed and the
    // following one meets the end.
    HANDLE h = FindFirstFileW(u"\\Sounds\\?.wav", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE h2 = FindFirstFileW(u"\\Sounds\\*.txt", &fd);
    ASSERT_NE(h2, INVALID_HANDLE_VALUE) << GetLastError();
    // Two searches run side by side without disturbing each other.
    EXPECT_TRUE(FindNextFileW(h, &fd));
    EXPECT_FALSE(FindNextFileW(h2, &fd));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindNextFileW(h, &fd));
    EXPECT_EQ(lb::Utf8FromWide(fd.cFileName), "c.Wav");
    EXPECT_FALSE(FindNextFileW(h, &fd));
    EXPECT_FALSE(FindNextFileW(h, &fd)) << "the end stays the end";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    EXPECT_TRUE(FindClose(h2));
    // Closed, never-opened and failed handles are refused, not followed.
    EXPECT_FALSE(FindNextFileW(h, &fd));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(FindFirstFileW(nullptr, &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(FileSearch, CaseIsIgnoredAlongThePath)
{
    Write(m_dir / "Twin.txt", "1");
    // Needs a file system that tells case apart. 'W' sorts below 'w', so TWIN.TXT is the first
    // candidate when a path matches neither spelling exactly.
    Write(m_dir / "TWIN.TXT", "2");
    const struct {
        std::u16string path;
        std::string resolved;   // relative to the root; empty: does not exist
    } cases[] = {
        {u"\\sounds\\A.WAV", "Sounds/a.wav"},
        {u"\\SOUNDS\\FOLDER.WAV", "Sounds/folder.wav"},
        {u"\\Sounds\\twin.txt", "Sounds/TWIN.TXT"},   // first in code-unit order
        {u"\\Sounds\\Twin.txt", "Sounds/Twin.txt"},   // as written, when it exists
        {u"\\sounds\\none.wav", ""},
        {u"\\nowhere\\a.wav", ""},
    };
    for (const auto &c : cases) {
        std::string what = lb::Utf8FromWide(c.path);
        fs::path p;
        ASSERT_TRUE(lb::DevicePath(c.path.c_str(), p)) << what;
        // FileResolveCase rewrites p in place with the names as stored, so p is compared only
        // after it reports success.
        bool exists = lb::FileResolveCase(p);
        EXPECT_EQ(exists, !c.resolved.empty()) << what;
        if (exists) {
            EXPECT_EQ(p.lexically_relative(lb::DeviceRoot()).string(), c.resolved) << what;
        }
    }
    EXPECT_EQ(GetFileAttributesW(u"\\sounds\\Folder.Wav"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

} // namespace
