// What ICU says of a locale is kept in the user's cache: a later start formats from it
// alone, and a cache that does not fit the installed ICU, or does not read back, is
// learned anew.

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "platform/src/internal.h"
#include "support/testenv.h"

#include <cstdlib>
#include <string>

namespace {

const SYSTEMTIME kFriday = {2026, 12, 5, 18, 6, 30, 5, 0};

std::filesystem::path CacheFile() { return lbtest::CacheDir() / "locale"; }

void ReplaceAll(std::string &s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The long date as a new start formats it: in a child forked before this process has
// formatted anything, so that it reads the cache file as it finds it.
std::string LongDateOfNewStart()
{
    return lbtest::InForkedChild([] {
        WCHAR buf[64] = {};
        return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &kFriday, nullptr, buf, 64)
                   ? lb::Utf8FromWide(buf)
                   : "<failed " + std::to_string(GetLastError()) + ">";
    });
}

} // namespace

TEST(LocaleCache, LaterStartsFormatFromTheCacheAlone)
{
    setenv("LC_ALL", "en_US.UTF-8", 1);
    ASSERT_EQ(LongDateOfNewStart(), "December 18, 2026");
    std::string learned = lbtest::ReadFile(CacheFile());
    ASSERT_NE(learned.find("en_US D2\t=MMMM d, y\n"), std::string::npos) << learned;

    // A pattern that ICU would never give shows that the cache is all a start reads.
    std::string doctored = learned;
    ReplaceAll(doctored, "en_US D2\t=MMMM d, y\n", "en_US D2\t=d 'of' MMMM\n");
    lbtest::WriteFile(CacheFile(), doctored);
    EXPECT_EQ(LongDateOfNewStart(), "18 of December");

    // Kept by another ICU: asked again, and the cache says so from then on.
    ReplaceAll(doctored, "stamp\t", "stamp\tolder;");
    lbtest::WriteFile(CacheFile(), doctored);
    EXPECT_EQ(LongDateOfNewStart(), "December 18, 2026");
    EXPECT_EQ(lbtest::ReadFile(CacheFile()), learned);
}

TEST(LocaleCache, DamagedFileIsLearnedAnew)
{
    setenv("LC_ALL", "en_US.UTF-8", 1);
    ASSERT_EQ(LongDateOfNewStart(), "December 18, 2026");
    const std::string learned = lbtest::ReadFile(CacheFile());
    const std::string header = learned.substr(0, learned.find('\n') + 1);
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another format", "some-other-cache 7\nen_US D2\t=d\n"},
        {"no separator", header + "en_US D2 =d\n"},
        {"a bad escape", header + "en_US D2\t=d\\q\n"},
        {"cut short", learned.substr(0, learned.size() - 5)},
        {"binary", std::string("\0\xff\xfe\n\t\\", 6)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lbtest::WriteFile(CacheFile(), c.text);
        EXPECT_EQ(LongDateOfNewStart(), "December 18, 2026");
        EXPECT_EQ(lbtest::ReadFile(CacheFile()), learned);
    }
    // A cache folder that cannot be made costs the cache, not the text.
    std::filesystem::remove_all(CacheFile().parent_path());
    lbtest::WriteFile(CacheFile().parent_path().parent_path() / "blocker", "");
    setenv("XDG_CACHE_HOME", (CacheFile().parent_path().parent_path() / "blocker").c_str(), 1);
    EXPECT_EQ(LongDateOfNewStart(), "December 18, 2026");
}
