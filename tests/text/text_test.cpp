// The 16-bit text calls the program relies on.

#include <gtest/gtest.h>

#include "platform/src/internal.h"

#include <climits>
#include <cstdio>
#include <random>
#include <string>

namespace {

std::string U8(const WCHAR *s) { return lb::Utf8FromWide(s); }

TEST(Text, FormatsTheFieldsTheProgramUses)
{
    // The sign counts towards the width, so -4 already fills "%02d" and gets no zero, while 5
    // becomes "05". "%5d" puts three spaces before 42, and "%-3d" puts two after 7.
    struct Case {
        const WCHAR *fmt;
        int a, b;
        const char *want;
    } cases[] = {
        {u"%d:%02d", 7, 5, "7:05"},
        {u"%d:%02d", 0, 0, "0:00"},
        {u"%d:%02d", -3, -4, "-3:-4"},
        {u"%02d|%d", 123, INT_MIN, "123|-2147483648"},
        {u"%5d|%-3d|", 42, 7, "   42|7  |"},
        {u"100%%", 0, 0, "100%"},
    };
    for (const Case &c : cases) {
        WCHAR buf[64];
        int n = wsprintfW(buf, c.fmt, c.a, c.b);
        EXPECT_EQ(U8(buf), c.want) << "format " << U8(c.fmt);
        // The returned length leaves out the terminating zero, as lstrlenW does.
        EXPECT_EQ(n, lstrlenW(buf));
    }
    WCHAR buf[64];
    wsprintfW(buf, u"\\Windows\\%s.wav", u"目覚まし");
    EXPECT_EQ(U8(buf), "\\Windows\\目覚まし.wav");
}

TEST(Text, CopiesComparesAndParses)
{
    WCHAR buf[32];
    lstrcpyW(buf, u"\\Windows\\");
    lstrcatW(buf, u"a");
    lstrcatW(buf, u".wav");
    EXPECT_EQ(U8(buf), "\\Windows\\a.wav");
    EXPECT_EQ(lstrlenW(buf), 14);
    // Twelve characters are the whole of "AppRunAtTime", so text after it does not matter. Case
    // does, and so does a shorter string: "AppRun" ends where the other goes on with "A".
    EXPECT_EQ(wcsncmp(u"AppRunAtTime extra", u"AppRunAtTime", 12), 0);
    EXPECT_NE(wcsncmp(u"apprunattime", u"AppRunAtTime", 12), 0);
    EXPECT_NE(wcsncmp(u"AppRun", u"AppRunAtTime", 12), 0);
    EXPECT_EQ(lstrcmpiW(u"Alarm", u"aLARM"), 0);

    // `consumed` is how far the end pointer moves. A number too large is clamped, yet all its
    // digits are consumed: 18446744073709551623 is 2^64 + 7 and would come out as 7 if the sum
    // merely wrapped. The limits assume a 64-bit long.
    struct Parse {
        const WCHAR *text;
        long want;
        int consumed;
    } parses[] = {
        {u"07", 7, 2}, {u"0", 0, 1}, {u"15", 15, 2}, {u"1a", 1, 1}, {u"", 0, 0},
        {u"-12", -12, 3}, {u"99999999999999999999", LONG_MAX, 20},
        {u"18446744073709551623", LONG_MAX, 20}, {u"-9223372036854775809", LONG_MIN, 20},
        {u"9223372036854775807", LONG_MAX, 19},
    };
    for (const Parse &p : parses) {
        WCHAR *end = nullptr;
        EXPECT_EQ(wcstol(p.text, &end, 10), p.want) << U8(p.text);
        EXPECT_EQ(end - p.text, p.consumed) << U8(p.text);
    }
}

// Shows the code units as hex, such as "3042 DCE3", because unpaired surrogates cannot be printed
// as text in a failure message.
std::string Hex16(const std::u16string &w)
{
    std::string out;
    char buf[8];
    for (char16_t c : w) {
        snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", unsigned(c));
        out += buf;
    }
    return out;
}

TEST(Text, ConvertsUtf8BothWays)
{
    const char *samples[] = {"Tavi目覚まし時計", "ﾌｪｰﾄﾞｲﾝ15秒", "1～15", "😀 emoji", ""};
    for (const char *s : samples)
        EXPECT_EQ(lb::Utf8FromWide(lb::WideFromUtf8(s)), s);

    // Bytes that are no UTF-8 travel one by one as U+DC80..U+DCFF, and come back.
    const struct {
        // A byte b that belongs to no valid sequence becomes U+DC00 + b, so 0xFF gives U+DCFF. An
        // invalid sequence is carried byte by byte, also where its first bytes alone look well
        // formed.
        std::string bytes;
        std::u16string wide;
    } odd[] = {
        {"\xff", u"\xDCFF"},
        {"a\x80z", u"a\xDC80z"},
        {"\xe3\x81", u"\xDCE3\xDC81"},                         // cut short
        {"\xe3\x81\x82\xe3", u"\u3042\xDCE3"},                  // あ, then a cut one
        {"\xc0\xaf", u"\xDCC0\xDCAF"},                         // overlong '/'
        {"\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},                // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},      // above U+10FFFF
        {"\xf0\x9f\x98\x80\xff", u"\xD83D\xDE00\xDCFF"},        // a pair, then a byte
    };
    for (const auto &c : odd) {
        EXPECT_EQ(Hex16(lb::WideFromUtf8(c.bytes)), Hex16(c.wide));
        EXPECT_EQ(lb::Utf8FromWide(lb::WideFromUtf8(c.bytes)), c.bytes);
    }
    // Every byte string survives, whatever it holds.
    std::mt19937 rng(42);
    // Strings of 0 to 11 bytes, the empty one included. Three bytes in four are drawn from 0x80 to
    // 0xFF, where sequences begin, continue and break; the rest come from the full range. The
    // fixed seed repeats the same strings in each run, so a failure can be reproduced.
    for (int n = 0; n < 2000; ++n) {
        std::string bytes(rng() % 12, '\0');
        for (char &b : bytes)
            b = static_cast<char>(rng() % 4 ? 0x80 + rng() % 0x80 : rng() % 0x100);
        ASSERT_EQ(lb::Utf8FromWide(lb::WideFromUtf8(bytes)), bytes) << Hex16(lb::WideFromUtf8(bytes));
    }

    // An unpaired surrogate outside that range stands for no byte: U+FFFD, or refused.
    const std::u16string lone[] = {std::u16string(1, u'\xD800'), u"a\xDC7F", u"\xDBFF\xDBFF"};
    // A high surrogate alone, a low one just below the U+DC80 range, and two high ones in a row.
    // The plain conversion replaces such a unit, while the exact one returns false.
    for (const std::u16string &w : lone) {
        EXPECT_NE(lb::Utf8FromWide(w).find("\xEF\xBF\xBD"), std::string::npos) << Hex16(w);
        std::string out;
        EXPECT_FALSE(lb::Utf8FromWideExact(w, out)) << Hex16(w);
    }
    std::string out;
    // An escaped byte is not a loss: the exact conversion accepts it and gives the byte back
    // beside ordinary text.
    EXPECT_TRUE(lb::Utf8FromWideExact(lb::WideFromUtf8("\xff/目"), out));
    EXPECT_EQ(out, "\xff/目");
}

TEST(Base, MapsHandheldPathsInsideTheRoot)
{
    std::filesystem::path p;
    ASSERT_TRUE(lb::DevicePath(u"\\Windows\\alarm.wav", p));
    EXPECT_EQ(p, lb::DeviceRoot() / "Windows" / "alarm.wav");
    // The first ".." leads from Windows back to the root and the second would leave it, so the
    // path is refused rather than cut down to something inside.
    EXPECT_FALSE(lb::DevicePath(u"\\Windows\\..\\..\\etc\\passwd", p));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
    EXPECT_FALSE(lb::DevicePath(u"..", p));
    EXPECT_TRUE(std::filesystem::is_directory(lb::DeviceRoot() / "Windows"));
}

TEST(Base, ReportsTheModuleAndTheClock)
{
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(GetModuleHandleW(NULL), path, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[0], u'/');
    // Filled with a visible character, so that the zero found in tiny[0] must have been written by
    // the call and was not there before.
    WCHAR tiny[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(GetModuleFileNameW(NULL, tiny, 4), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(tiny[0], 0) << "no cut path";

    // Tokyo is nine hours ahead of UTC and has no summer time, so the expected hour follows from
    // UTC alone: 20 gives 29 % 24 = 5.
    setenv("TZ", "Asia/Tokyo", 1);
    SYSTEMTIME st;
    GetLocalTime(&st);
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    EXPECT_EQ(st.wHour, (tm.tm_hour + 9) % 24);
    EXPECT_LT(st.wMilliseconds, 1000);
}

} // namespace
