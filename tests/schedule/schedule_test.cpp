// Next-ring scheduling: the pure operations as tables, and ScheduleNextRing through the
// real window layer, registry and atd.

#include <gtest/gtest.h>

#include "core/schedule.h"
#include "core/state.h"
#include "platform/src/internal.h"
#include "support/launchsvc.h"
#include "support/storelock.h"
#include "support/testenv.h"

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Date {
    int y, m, d;
    bool operator==(const Date &o) const { return y == o.y && m == o.m && d == o.d; }
};

std::ostream &operator<<(std::ostream &os, const Date &d) { return os << d.y << "-" << d.m << "-" << d.d; }

std::string Utf8(LPCWSTR s) { return lb::Utf8FromWide(s); }

} // namespace

TEST(NextCalendarDay, MonthEndsLeapYearsAndYearEnd)
{
    struct {
        Date in, out;
    } cases[] = {
        {{2000, 2, 28}, {2000, 2, 29}}, // divisible by 400: leap
        {{2000, 2, 29}, {2000, 3, 1}},
        {{1900, 2, 28}, {1900, 3, 1}},  // divisible by 100 only: not leap
        {{2004, 2, 28}, {2004, 2, 29}},
        {{2004, 2, 29}, {2004, 3, 1}},
        {{2001, 2, 28}, {2001, 3, 1}},
        {{2001, 4, 30}, {2001, 5, 1}},
        {{2001, 6, 30}, {2001, 7, 1}},
        {{2001, 9, 30}, {2001, 10, 1}},
        {{2001, 11, 30}, {2001, 12, 1}},
        {{2001, 1, 31}, {2001, 2, 1}},
        {{2001, 7, 31}, {2001, 8, 1}},
        {{2001, 8, 30}, {2001, 8, 31}},
        {{2001, 12, 31}, {2002, 1, 1}},
        {{2001, 6, 15}, {2001, 6, 16}},
    };
    for (const auto &c : cases) {
        Date got{};
        NextCalendarDay(c.in.y, c.in.m, c.in.d, &got.y, &got.m, &got.d);
        EXPECT_EQ(got, c.out) << "day after " << c.in;
    }
}

TEST(ResolveRingDate, TodayOnlyWhenTheRingMinuteIsStillAhead)
{
    struct {
        int hour, minute, ringHour, ringMinute;
        Date want;
    } cases[] = {
        {6, 59, 7, 0, {2001, 6, 15}},  // 6:59:59: today
        {7, 0, 7, 0, {2001, 6, 16}},   // the ring minute itself: tomorrow
        {7, 1, 7, 0, {2001, 6, 16}},
        {23, 50, 0, 5, {2001, 6, 16}},
        {0, 0, 23, 59, {2001, 6, 15}},
        {0, 0, 0, 1, {2001, 6, 15}},
        {23, 59, 23, 58, {2001, 6, 16}},
        {12, 30, 11, 45, {2001, 6, 16}},
        {12, 30, 12, 31, {2001, 6, 15}},
    };
    for (const auto &c : cases) {
        Date got{};
        ResolveRingDate(2001, 6, 15, c.hour, c.minute, c.ringHour, c.ringMinute, &got.y, &got.m, &got.d);
        EXPECT_EQ(got, c.want) << "ring " << c.ringHour << ":" << c.ringMinute << " at " << c.hour << ":" << c.minute;
    }
    // Tomorrow crosses the month and the year.
    Date got{};
    ResolveRingDate(2001, 12, 31, 23, 0, 7, 0, &got.y, &got.m, &got.d);
    EXPECT_EQ(got, (Date{2002, 1, 1}));
    ResolveRingDate(2004, 2, 28, 8, 0, 7, 0, &got.y, &got.m, &got.d);
    EXPECT_EQ(got, (Date{2004, 2, 29}));
}

TEST(AdvanceByInterval, AddsMinutesCarryingIntoHourAndMidnight)
{
    struct {
        int hour, minute, second, interval, wantHour, wantMinute;
    } cases[] = {
        {7, 58, 30, 5, 8, 3},
        {7, 45, 0, 15, 8, 0},
        {23, 58, 0, 5, 0, 3},
        {7, 0, 0, 15, 7, 15},
        {7, 44, 0, 15, 7, 59},
        {23, 59, 59, 1, 0, 0},
        {10, 0, 0, 60, 11, 0},
    };
    for (const auto &c : cases) {
        AlarmTime at = AdvanceByInterval(2001, 12, 31, c.hour, c.minute, c.second, c.interval);
        EXPECT_EQ(at.nHour * 100 + at.nMinute, c.wantHour * 100 + c.wantMinute)
            << c.hour << ":" << c.minute << " + " << c.interval;
        // The rest travels unchanged: the date is found again when the ring is scheduled.
        EXPECT_EQ(at.nYear * 10000 + at.nMonth * 100 + at.nDay, 20011231);
        EXPECT_EQ(at.nSecond, c.second);
    }
    // 23:58 + 5 gives 0:03, which is placed on the next day.
    AlarmTime at = AdvanceByInterval(2001, 12, 31, 23, 58, 0, 5);
    Date got{};
    ResolveRingDate(2001, 12, 31, 23, 58, at.nHour, at.nMinute, &got.y, &got.m, &got.d);
    EXPECT_EQ(got, (Date{2002, 1, 1}));
}

TEST(FormatNextLabel, NoLeadingZerosButTheMinute)
{
    struct {
        int y, m, d, h, min;
        const char *want;
    } cases[] = {
        {2000, 12, 31, 0, 3, "次回: 2000/12/31 0:03"},
        {2001, 1, 5, 7, 5, "次回: 2001/1/5 7:05"},
        {2000, 12, 3, 6, 30, "次回: 2000/12/3 6:30"},
        {2026, 10, 10, 23, 59, "次回: 2026/10/10 23:59"},
        {65535, 65535, 65535, 65535, 65535, "次回: 65535/65535/65535 65535:65535"},
    };
    for (const auto &c : cases) {
        WCHAR buf[64];
        for (WCHAR &ch : buf)
            ch = u'#';
        FormatNextLabel(c.y, c.m, c.d, c.h, c.min, buf);
        EXPECT_EQ(Utf8(buf), c.want);
    }
    WCHAR widest[64];
    FormatNextLabel(65535, 65535, 65535, 65535, 65535, widest);
    EXPECT_EQ(lstrlenW(widest), 33);
}

// --- ScheduleNextRing ------------------------------------------------------------------

namespace {

// A window holding one static control, the next-ring label (1017).
std::vector<WORD> LabelWindowTemplate()
{
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE hdr{};
    hdr.style = WS_POPUP;
    hdr.cdit = 1;
    hdr.cx = 123;
    hdr.cy = 105;
    __builtin_memcpy(t.data(), &hdr, sizeof hdr);
    t.push_back(0); // no menu
    t.push_back(0); // the dialog class
    t.push_back(0); // no caption
    if (t.size() % 2)
        t.push_back(0); // items start on a DWORD
    size_t at = t.size();
    t.resize(at + sizeof(DLGITEMTEMPLATE) / sizeof(WORD), 0);
    DLGITEMTEMPLATE item{};
    item.style = WS_CHILD | WS_VISIBLE | SS_LEFT;
    item.x = 18;
    item.y = 61;
    item.cx = 101;
    item.cy = 11;
    item.id = 1017;
    __builtin_memcpy(t.data() + at, &item, sizeof item);
    t.push_back(0xFFFF);
    t.push_back(0x0082); // static
    for (char16_t c : std::u16string(u"次回: "))
        t.push_back(static_cast<WORD>(c));
    t.push_back(0);
    t.push_back(0); // no creation data
    return t;
}

BOOL CALLBACK LabelWindowProc(HWND, UINT uMsg, WPARAM, LPARAM) { return uMsg == WM_INITDIALOG; }

std::string Collapse(const std::string &s)
{
    std::istringstream in(s);
    std::string word, out;
    while (in >> word)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// atq's dates of this process's pending launches (their scripts name our device root).
std::vector<std::string> OurJobTimes()
{
    std::vector<std::string> times;
    for (const lbtest::AtJob &j : lbtest::PendingLaunches())
        times.push_back(j.when);
    return times;
}

struct Expected {
    std::string label;   // what the label must read
    std::string atqTime; // the job's date as atq shows it
};

// The label and job date for a ring at local time t (second 0 of its minute).
Expected ExpectedFor(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char label[64], when[64];
    snprintf(label, sizeof label, "次回: %d/%d/%d %d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min);
    tm.tm_sec = 0;
    strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
    return {label, Collapse(when)};
}

class ScheduleNextRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lbtest::LaunchServiceMissing().empty())
            GTEST_SKIP() << lbtest::LaunchServiceMissing();
        g_hInst = GetModuleHandleW(nullptr);
        m_template = LabelWindowTemplate();
        m_hWnd = CreateDialogIndirectParamW(g_hInst, reinterpret_cast<LPCDLGTEMPLATEW>(m_template.data()),
                                            nullptr, LabelWindowProc, 0);
        ASSERT_NE(m_hWnd, nullptr) << "error " << GetLastError();
        ASSERT_NE(GetDlgItem(m_hWnd, 1017), nullptr);
    }

    void TearDown() override
    {
        lbtest::RemovePendingLaunches();
        if (m_hWnd)
            DestroyWindow(m_hWnd);
    }

    std::string LabelText()
    {
        WCHAR buf[64] = {};
        GetWindowTextW(GetDlgItem(m_hWnd, 1017), buf, 64);
        return Utf8(buf);
    }

    std::string StoredNext()
    {
        HKEY hKey = nullptr;
        DWORD disp = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Quorvane\\Lunabell\\Setting"), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &hKey, &disp) != ERROR_SUCCESS)
            return "<no key>";
        WCHAR buf[64] = {};
        DWORD type = 0, size = sizeof buf;
        LONG rc = RegQueryValueExW(hKey, TEXT("strNext"), nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
        RegCloseKey(hKey);
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            return "<no strNext: " + std::to_string(rc) + ">";
        return Utf8(buf);
    }

    // Schedules g_atNext for the hour and minute of local time `ring`; gives the expected
    // outcome, read around the call so that a turn of the minute cannot mislead.
    bool Schedule(time_t ring, bool tomorrow, Expected &want)
    {
        struct tm tm;
        localtime_r(&ring, &tm);
        g_atNext = AlarmTime{0, 0, 0, tm.tm_hour, tm.tm_min, 0};
        time_t before = time(nullptr);
        ScheduleNextRing(m_hWnd, FALSE);
        time_t after = time(nullptr);
        if (before / 60 != after / 60)
            return false;
        if (tomorrow) {
            tm.tm_mday += 1;
            tm.tm_isdst = -1;
            ring = mktime(&tm);
        }
        want = ExpectedFor(ring);
        return true;
    }

    std::vector<WORD> m_template;
    HWND m_hWnd = nullptr;
};

} // namespace

TEST_F(ScheduleNextRingTest, RegistersTheNextOccurrenceAndReportsItEverywhere)
{
    // The current minute goes to tomorrow; a later minute stays today (or, near midnight,
    // falls on the date that minute has).
    for (bool tomorrow : {true, false}) {
        SCOPED_TRACE(tomorrow ? "current minute" : "in three minutes");
        Expected want;
        time_t ring = time(nullptr) + (tomorrow ? 0 : 180);
        if (!Schedule(ring, tomorrow, want))
            ASSERT_TRUE(Schedule(ring, tomorrow, want)) << "the minute turned twice";
        EXPECT_EQ(LabelText(), want.label);
        EXPECT_EQ(Utf8(g_szNext), want.label);
        EXPECT_EQ(StoredNext(), want.label);
        std::vector<std::string> jobs = OurJobTimes();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0], want.atqTime);
    }
}

TEST_F(ScheduleNextRingTest, ClearRemovesTheLaunchAndSaysNotSet)
{
    Expected want;
    time_t ring = time(nullptr);
    if (!Schedule(ring, true, want))
        ASSERT_TRUE(Schedule(ring, true, want));
    ASSERT_EQ(OurJobTimes().size(), 1u);

    // bClear is any nonzero value, and g_atNext is not read then.
    g_atNext = AlarmTime{0, 0, 0, 99, 99, 0};
    ScheduleNextRing(m_hWnd, 2);
    EXPECT_EQ(LabelText(), "設定されていません");
    EXPECT_EQ(Utf8(g_szNext), "設定されていません");
    EXPECT_EQ(StoredNext(), "設定されていません");
    EXPECT_TRUE(OurJobTimes().empty());
}

TEST_F(ScheduleNextRingTest, FailureSaysRegistrationFailed)
{
    // An hour the platform refuses: 24:00 "today".
    g_atNext = AlarmTime{0, 0, 0, 24, 0, 0};
    ScheduleNextRing(m_hWnd, FALSE);
    EXPECT_EQ(LabelText(), "登録に失敗しました");
    EXPECT_EQ(Utf8(g_szNext), "登録に失敗しました");
    EXPECT_EQ(StoredNext(), "登録に失敗しました");
    EXPECT_TRUE(OurJobTimes().empty());

    // Without the at tools (and no user manager) nothing can be registered; a clear
    // fails while an at job is pending, and succeeds where none was ever made.
    ASSERT_TRUE(lbtest::LaunchServiceMissing().empty()) << lbtest::LaunchServiceMissing();
    g_atNext = AlarmTime{0, 0, 0, 12, 0, 0};
    ScheduleNextRing(m_hWnd, FALSE);
    ASSERT_EQ(OurJobTimes().size(), 1u) << LabelText();
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (lbtest::Root() / "empty").c_str(), 1);
    lstrcpyW(g_szNext, TEXT("x"));
    ScheduleNextRing(m_hWnd, TRUE);
    std::string cleared = LabelText();
    std::string stored = StoredNext();
    ScheduleNextRing(m_hWnd, FALSE);
    std::string registered = LabelText();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(cleared, "登録に失敗しました");
    EXPECT_EQ(stored, "登録に失敗しました");
    EXPECT_EQ(registered, "登録に失敗しました");
    EXPECT_EQ(OurJobTimes().size(), 1u) << "the pending launch stays when it cannot be removed";

    ScheduleNextRing(m_hWnd, TRUE);
    ASSERT_EQ(LabelText(), "設定されていません");
    setenv("PATH", (lbtest::Root() / "empty").c_str(), 1);
    ScheduleNextRing(m_hWnd, TRUE);
    cleared = LabelText();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(cleared, "設定されていません");
    EXPECT_TRUE(OurJobTimes().empty());
}

// Settings that cannot be stored give no timed start: a started clock would read a store
// that does not know the alarm is armed. The next save that works arms as usual.
TEST_F(ScheduleNextRingTest, AnUnsavedRingIsNotLeftPending)
{
    EXPECT_EQ(StoredNext(), "<no strNext: 2>"); // the store and its key exist, as after any start
    const time_t ring = time(nullptr) + 180;
    struct tm tm;
    localtime_r(&ring, &tm);
    {
        // Another process holds the store's write lock for longer than a save waits.
        lbtest::StoreLock lock(lbtest::Root() / "registry.db", "BEGIN EXCLUSIVE;");
        ASSERT_TRUE(lock.Locked());
        for (BOOL bClear : {FALSE, TRUE}) {
            SCOPED_TRACE(bClear ? "clearing" : "registering");
            g_atNext = AlarmTime{0, 0, 0, tm.tm_hour, tm.tm_min, 0};
            ScheduleNextRing(m_hWnd, bClear);
            EXPECT_EQ(LabelText(), "登録に失敗しました");
            EXPECT_EQ(Utf8(g_szNext), "登録に失敗しました");
            EXPECT_TRUE(OurJobTimes().empty());
        }
    }
    EXPECT_EQ(StoredNext(), "<no strNext: 2>") << "a save under the lock went through";
    Expected want;
    if (!Schedule(ring, false, want))
        ASSERT_TRUE(Schedule(ring, false, want));
    EXPECT_EQ(LabelText(), want.label);
    EXPECT_EQ(StoredNext(), want.label);
    EXPECT_EQ(OurJobTimes().size(), 1u);
}
