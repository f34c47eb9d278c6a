// Date and time formatting in the user's locale.

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "platform/src/internal.h"

#include <cstdlib>
#include <string>

namespace {

// 18 December 2026, a Friday, 6:30:05 in the morning; and 18:07:09 the same day.
const SYSTEMTIME kMorning = {2026, 12, 5, 18, 6, 30, 5, 0};
// The third field is the day of the week (5 for Friday), the fourth the day of the month. Hour 18
// tells a 12-hour clock from a 24-hour one, and minute 7 and second 9 show whether a single digit
// is padded.
const SYSTEMTIME kEvening = {2026, 12, 5, 18, 18, 7, 9, 0};

// Sets all three variables on every call, so that no value from an earlier case or from the
// caller's environment lingers. A null pointer removes the variable, while "" leaves it set but
// empty; the tests tell these two apart.
void UseLocale(const char *lcAll, const char *lcTime = nullptr, const char *lang = nullptr)
{
    auto set = [](const char *name, const char *v) {
        if (v)
            setenv(name, v, 1);
        else
            unsetenv(name);
    };
    set("LC_ALL", lcAll);
    set("LC_TIME", lcTime);
    set("LANG", lang);
}

// Gives the formatted date as UTF-8. A failed call gives "<failed N>" with the last error, so the
// comparison in the test fails with the reason in its message.
std::string Date(DWORD flags, const SYSTEMTIME &st, LPCWSTR picture = nullptr, LCID lcid = LOCALE_USER_DEFAULT)
{
    WCHAR buf[64];
    int n = GetDateFormatW(lcid, flags, &st, picture, buf, 64);
    if (n == 0)
        return "<failed " + std::to_string(GetLastError()) + ">";
    // The returned count includes the terminator: "2026/12/18" is 10 characters, so n is 11.
    EXPECT_EQ(n, lstrlenW(buf) + 1);
    return lb::Utf8FromWide(buf);
}

// The counterpart of Date for times, with the same failure text and the same check of the returned
// count.
std::string Time(DWORD flags, const SYSTEMTIME &st, LPCWSTR picture = nullptr, LCID lcid = LOCALE_USER_DEFAULT)
{
    WCHAR buf[64];
    int n = GetTimeFormatW(lcid, flags, &st, picture, buf, 64);
    if (n == 0)
        return "<failed " + std::to_string(GetLastError()) + ">";
    EXPECT_EQ(n, lstrlenW(buf) + 1);
    return lb::Utf8FromWide(buf);
}

} // namespace

TEST(LocaleFormat, JapaneseLongDateAndMediumTime)
{
    UseLocale("ja_JP.UTF-8");
    EXPECT_EQ(Date(DATE_LONGDATE, kMorning), "2026年12月18日");
    EXPECT_EQ(Date(DATE_SHORTDATE, kMorning), "2026/12/18");
    // With neither a flag nor a picture the short date is used.
    EXPECT_EQ(Date(0, kMorning), "2026/12/18");
    EXPECT_EQ(Time(0, kMorning), "6:30:05");
    EXPECT_EQ(Time(0, kEvening), "18:07:09");
    EXPECT_EQ(Time(TIME_NOSECONDS, kMorning), "6:30");
}

TEST(LocaleFormat, EnglishWhereTheUserNamesIt)
{
    // ICU has its own locale data: the C library's need not be generated for this.
    UseLocale("en_US.UTF-8");
    EXPECT_EQ(Date(DATE_LONGDATE, kMorning), "December 18, 2026");
    EXPECT_EQ(Date(DATE_SHORTDATE, kMorning), "12/18/26");
    // A plain space before the day period, where ICU's data has a narrow no-break one.
    EXPECT_EQ(Time(0, kMorning), "6:30:05 AM");
    // Hour 18 on the 12-hour clock is 18 - 12 = 6, written without a leading zero.
    EXPECT_EQ(Time(0, kEvening), "6:07:09 PM");
}

// An unset variable, an empty one and the C or POSIX locale all fall back to Japanese. In the last
// case LC_TIME names C and LANG names English: LC_TIME decides, so the result is Japanese and LANG
// is not consulted.
TEST(LocaleFormat, JapaneseWhereTheUserNamesNoLocale)
{
    struct Case {
        const char *lcAll, *lcTime, *lang;
    } cases[] = {
        {"C.UTF-8", nullptr, nullptr}, {"C.utf8", nullptr, nullptr}, {"C", nullptr, nullptr},
        {"POSIX", nullptr, nullptr},   {nullptr, nullptr, nullptr},  {"", "", ""},
        {nullptr, "C.UTF-8", "en_US.UTF-8"},
    };
    for (const Case &c : cases) {
        // A null pointer must not reach std::string, hence "(unset)"; an empty value prints as
        // nothing after the equals sign.
        SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "(unset)") +
                     " LC_TIME=" + (c.lcTime ? c.lcTime : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)"));
        UseLocale(c.lcAll, c.lcTime, c.lang);
        EXPECT_EQ(Date(DATE_LONGDATE, kEvening), "2026年12月18日");
        EXPECT_EQ(Time(0, kEvening), "18:07:09");
    }
}

TEST(LocaleFormat, LocaleComesFromLcAllThenLcTimeThenLang)
{
    // LANG names another language than LC_TIME, so the text shows which of the two was followed.
    UseLocale(nullptr, "ja_JP.UTF-8", "en_US.UTF-8");
    EXPECT_EQ(Date(DATE_LONGDATE, kMorning), "2026年12月18日");
    UseLocale("en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8");
    EXPECT_EQ(Date(DATE_LONGDATE, kMorning), "December 18, 2026");
    UseLocale("", "", "ja_JP.UTF-8");
    EXPECT_EQ(Date(DATE_LONGDATE, kMorning), "2026年12月18日");
    UseLocale(nullptr, "en_US.UTF-8", "ja_JP.UTF-8");
    EXPECT_EQ(Date(DATE_LONGDATE, kMorning), "December 18, 2026");
    // The system default and an explicit identifier.
    UseLocale("ja_JP.UTF-8");
    EXPECT_EQ(Date(DATE_LONGDATE, kMorning, nullptr, LOCALE_SYSTEM_DEFAULT), "2026年12月18日");
    // An explicit identifier wins over the environment: the text is English although LC_ALL still
    // names Japanese.
    EXPECT_EQ(Date(DATE_LONGDATE, kMorning, nullptr, 0x0409), "December 18, 2026");
}

TEST(LocaleFormat, TimeFlags)
{
    UseLocale("en_US.UTF-8");
    EXPECT_EQ(Time(TIME_NOSECONDS, kEvening), "6:07 PM");
    EXPECT_EQ(Time(TIME_NOTIMEMARKER, kEvening), "6:07:09");
    EXPECT_EQ(Time(TIME_FORCE24HOURFORMAT, kEvening), "18:07:09");
    // Forcing 24 hours also pads the hour to two digits here: 06:30, where the Japanese pattern
    // gives 6:30.
    EXPECT_EQ(Time(TIME_FORCE24HOURFORMAT | TIME_NOSECONDS, kMorning), "06:30");
    EXPECT_EQ(Time(TIME_NOMINUTESORSECONDS, kEvening), "6 PM");
    // The flags combine: without minutes, seconds and day period nothing but the hour is left.
    EXPECT_EQ(Time(TIME_NOMINUTESORSECONDS | TIME_NOTIMEMARKER, kEvening), "6");
}

TEST(LocaleFormat, Pictures)
{
    UseLocale("ja_JP.UTF-8");
    // Text between single quotes is copied as it stands, while ddd becomes the short name of the
    // weekday.
    EXPECT_EQ(Date(0, kMorning, TEXT("yyyy'年'M'月'd'日'(ddd)")), "2026年12月18日(金)");
    EXPECT_EQ(Date(0, kMorning, TEXT("dddd")), "金曜日");
    UseLocale("en_US.UTF-8");
    EXPECT_EQ(Date(0, kMorning, TEXT("dddd, MMMM dd, yyyy")), "Friday, December 18, 2026");
    // Inside quotes a doubled quote stands for one, so 'it''s' gives it's. The h is no date letter
    // and is copied. For 2009, y gives 9 and yy gives 09.
    EXPECT_EQ(Date(0, {2009, 3, 0, 7}, TEXT("d/M/y yy MMM 'it''s' h")), "7/3/9 09 Mar it's h");
    EXPECT_EQ(Time(0, kEvening, TEXT("hh:mm:ss tt")), "06:07:09 PM");
    EXPECT_EQ(Time(0, kEvening, TEXT("H:m:s t")), "18:7:9 P");
    // The flags also act on a given picture: ":ss" goes together with its separator, and h counts
    // to 24, so 18:07:09 becomes 18:07.
    EXPECT_EQ(Time(TIME_NOSECONDS | TIME_FORCE24HOURFORMAT, kEvening, TEXT("h:mm:ss")), "18:07");
    // The space after the dropped marker goes too, or the text would begin with a blank.
    EXPECT_EQ(Time(TIME_NOTIMEMARKER, kEvening, TEXT("tt h:mm")), "6:07");
}

TEST(LocaleFormat, BufferSizes)
{
    UseLocale("ja_JP.UTF-8");
    // "2026年12月18日" is 11 characters, 12 with the terminator.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &kMorning, nullptr, nullptr, 0), 12);
    WCHAR buf[12];
    // Filled with a visible character, so that the terminator read back below must have been
    // written by the call.
    for (WCHAR &c : buf)
        c = u'#';
    // Clears the error, so that the code checked next comes from the call that is one character
    // short.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &kMorning, nullptr, buf, 11), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &kMorning, nullptr, buf, 12), 12);
    EXPECT_EQ(lb::Utf8FromWide(buf), "2026年12月18日");

    // "6:30:05": 8 with the terminator.
    EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, nullptr, 0), 8);
    EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, buf, 7), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, buf, 8), 8);
    // The buffer held the date before: without a terminator at index 7, the rest of it (月18日)
    // would follow the time.
    EXPECT_EQ(lb::Utf8FromWide(buf), "6:30:05");
}

TEST(LocaleFormat, RefusesBadInput)
{
    UseLocale("en_US.UTF-8");
    // Fields left out are zero, so this is midnight on day 1 of a month that does not exist.
    static const SYSTEMTIME month13 = {2026, 13, 0, 1};
    static const SYSTEMTIME feb30 = {2026, 2, 0, 30};
    static const SYSTEMTIME hour24 = {2026, 1, 0, 1, 24, 0, 0, 0};
    // Static, like the dates above, because the lambdas below become plain function pointers and
    // so cannot capture locals.
    static WCHAR buf[64];
    struct {
        const char *what;
        int (*call)();
        DWORD error;
    } cases[] = {
        {"month 13", [] { return GetDateFormatW(LOCALE_USER_DEFAULT, 0, &month13, nullptr, buf, 64); }, ERROR_INVALID_PARAMETER},
        {"30 February", [] { return GetDateFormatW(LOCALE_USER_DEFAULT, 0, &feb30, nullptr, buf, 64); }, ERROR_INVALID_PARAMETER},
        {"hour 24", [] { return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &hour24, nullptr, buf, 64); }, ERROR_INVALID_PARAMETER},
        {"short and long", [] { return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &kMorning, nullptr, buf, 64); }, ERROR_INVALID_FLAGS},
        {"picture and flags", [] { return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &kMorning, TEXT("d"), buf, 64); }, ERROR_INVALID_FLAGS},
        {"unknown time flag", [] { return GetTimeFormatW(LOCALE_USER_DEFAULT, 0x100, &kMorning, nullptr, buf, 64); }, ERROR_INVALID_FLAGS},
        {"no buffer", [] { return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &kMorning, nullptr, nullptr, 64); }, ERROR_INVALID_PARAMETER},
        {"negative size", [] { return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, buf, -1); }, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, or the error of the case before could satisfy the check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // 2028 is a leap year, so day 29 is accepted where 30 February was refused. The weekday is
    // given as 0, though the date is a Tuesday, and that does not make the call fail.
    const SYSTEMTIME feb29 = {2028, 2, 0, 29};
    EXPECT_EQ(Date(DATE_SHORTDATE, feb29), "2/29/28");
}

TEST(LocaleFormat, CalendarsDigitsAndDayPeriodsOfTheirOwn)
{
    // Patterns whose text is not written from the fields alone stay ICU's to format; the
    // rest are written from the cached patterns. Both agree on the proleptic calendar.
    static const SYSTEMTIME firstDay = {1, 1, 1, 1, 0, 0, 0, 0};
    // The Thai year is the Gregorian one plus 543: 2026 gives 2569, and year 1 gives 544. The
    // Egyptian case keeps the Gregorian date but changes the digits; the Iranian one changes both
    // calendar and digits.
    const struct {
        const char *locale;
        bool time;
        // A reference, so the SYSTEMTIME named in a case must outlive the table; those used here
        // have static storage.
        const SYSTEMTIME &st;
        const char *expected;
    } cases[] = {
        {"th_TH.UTF-8", false, kMorning, "18 ธันวาคม 2569"},
        {"th_TH.UTF-8", false, firstDay, "1 มกราคม 544"},
        {"ar_EG.UTF-8", false, kMorning, "١٨ ديسمبر ٢٠٢٦"},
        {"fa_IR.UTF-8", false, kMorning, "۲۷ آذر ۱۴۰۵"},
        {"zh_TW.UTF-8", true, kEvening, "下午6:07:09"},
        {"de_DE.UTF-8", false, kMorning, "18. Dezember 2026"},
        {"de_DE.UTF-8", true, kEvening, "18:07:09"},
        {"en_US.UTF-8", false, firstDay, "January 1, 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.time ? " time" : " date"));
        UseLocale(c.locale);
        EXPECT_EQ(c.time ? Time(0, c.st) : Date(DATE_LONGDATE, c.st), c.expected);
    }
}
