// A timed start that can open no display: it rings all the same, says so in a desktop
// notification whose 停止 stops it, registers the next ring and saves; opening the clock
// afterwards brings it onto the screen still ringing. A plain start without a display
// says why in one line and ends with 1.

#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/src/internal.h"
#include "support/clock.h"
#include "support/pulse.h"
#include "support/sessionbus.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Starts the built program as a child process with the display variables unset and judges it from
// outside: by its notifications, the sound and sink volume on a test sound server, the pending at
// jobs, the saved settings, its main windows and its stderr. SetUp stores a 6:30 alarm with a
// ten-minute interval before anything is started. The timed tests wait for the notification before
// they measure anything, then end the ring either from that notification or from the window of a
// second process that has taken it over.
const uint32_t kUserLevel = 0x6000;
// Follows from the hour, minute and interval that SetUp stores (6, 30, 10), so the two must change
// together.
const char kCaption[] = "6:30に鳴らす\n(10分後に繰り返し)";

class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.Ok()) << bus.Error();
        ASSERT_TRUE(notes.Ok()) << notes.Error();
        std::string why;
        ASSERT_TRUE(pulse.Start(&why)) << why;
        // 0x6000 is 37.5% of the full 0x10000, so both the raise during the ring and the return to
        // the user's level afterwards show in SinkLeft.
        ASSERT_TRUE(pulse.SetSinkVolume(kUserLevel, kUserLevel));
        int st = 0;
        lbtest::Run("pgrep -x atd", &st);
        ASSERT_EQ(st, 0) << "atd is not running; the timed launch needs it (start it with /usr/sbin/atd)";
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        lbtest::SetSetting(u"bAlarm", 1);
        lbtest::SetSetting(u"nHour", 6);
        lbtest::SetSetting(u"nMinute", 30);
        lbtest::SetSetting(u"nAlarmInterval", 10);
        lbtest::SetSetting(u"nVolCtrl", 1); // full volume while it rings
    }

    void TearDown() override { lbtest::ClearProgramLaunch(); }

    // The shell's exec puts the program in the shell's own process, so Running and Wait report on
    // the program itself. The arguments are joined unquoted and must be plain words without spaces
    // or shell characters.
    std::unique_ptr<lbtest::Child> Start(const std::vector<std::string> &args, const std::string &errFile)
    {
        std::string cmd = lbtest::ShellQuote(lbtest::ProgramPath().string());
        for (const std::string &a : args)
            cmd += " " + a;
        return std::make_unique<lbtest::Child>(
            std::vector<std::string>{"/bin/sh", "-c", "exec " + cmd + " 2>" + lbtest::ShellQuote(errFile)});
    }

    uint32_t SinkLeft()
    {
        uint32_t l = 0, r = 0;
        pulse.SinkVolume(l, r);
        return l;
    }

    lbtest::Recording Listen(int ms) { return pulse.Record(ms); }

    static std::string Slurp(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    lbtest::SessionBus bus;
    // Built from bus, so it must stay declared after it; members are constructed in this order and
    // destroyed in reverse.
    lbtest::NotificationServer notes{bus, std::string(LB_SOURCE_DIR) + "/ui/res/icons/hicolor/32x32/apps"};
    lbtest::PulseServer pulse;
};

// The label of a ring ten minutes after t.
std::string NextLabel(time_t t)
{
    // Added before the split into fields, so the date rolls over too: 23:55 on 31 December gives
    // 1/1 0:05 of the next year. The 600 seconds match the interval of 10 set in SetUp.
    t += 600;
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "次回: %d/%d/%d %d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min);
    return buf;
}

// The beep's first two partials lie near 2.1 and 4.2 kHz.
bool IsTheBeep(double hz) { return (hz > 1950 && hz < 2250) || (hz > 4000 && hz < 4400); }

TEST_F(Headless, TimedStartWithoutDisplayRingsUntilStopFromTheNotification)
{
    struct Case {
        const char *name;
        bool deadDisplay;
    };
    for (const Case &c : {Case{"no display named", false}, Case{"a display that has gone", true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<lbtest::GoneDisplay> gone;
        if (c.deadDisplay) {
            gone = std::make_unique<lbtest::GoneDisplay>();
            ASSERT_TRUE(gone->Ok()) << "no Xvfb whose number could be kept after it ended";
            setenv("DISPLAY", gone->Display().c_str(), 1);
        }
        // The list keeps growing across the two rounds, so a new notification is one beyond this
        // count, not merely a non-empty list.
        size_t before = notes.Shown().size();
        time_t started = time(nullptr);
        std::string err = (lbtest::RuntimeBase() / "timed.err").string();
        auto timed = Start({"AppRunAtTime"}, err);

        ASSERT_TRUE(lbtest::WaitFor(10000, [&] { return notes.Shown().size() > before; }))
            << "no notification; stderr: " << Slurp(err);
        lbtest::ShownNotification n = notes.Shown().back();
        EXPECT_EQ(n.summary, "Tavi目覚まし時計");
        EXPECT_EQ(n.body, kCaption);
        EXPECT_EQ(n.urgency, "CRITICAL");
        EXPECT_EQ(n.icon, "lunabell") << "the application's icon";
        EXPECT_NE(Slurp(err).find("without a window"), std::string::npos) << Slurp(err);

        lbtest::Recording rec = Listen(1500);
        ASSERT_GT(rec.Frames(), 0u);
        long first = rec.FirstLoud(3000);
        ASSERT_GE(first, 0) << "the ring is not heard";
        EXPECT_GT(rec.Peak(first, rec.Frames() - first), 20000);
        EXPECT_TRUE(IsTheBeep(rec.DominantHz(first, 2048))) << rec.DominantHz(first, 2048);
        EXPECT_EQ(SinkLeft(), 0x10000u) << "full volume while it rings";
        EXPECT_TRUE(timed->Running());

        // The next ring, the interval on, is registered and saved, as a ring with a
        // window does it.
        std::vector<lbtest::AtJob> jobs = lbtest::PendingLaunches();
        ASSERT_EQ(jobs.size(), 1u);
        std::string next = lbtest::RegString("strNext");
        // Labels have minute precision. If the start falls at 8:29:59 and the ring is registered
        // at 8:30:00, the label says 8:40 while started gives 8:39, so the label for the present
        // time is accepted as well.
        EXPECT_TRUE(next == NextLabel(started) || next == NextLabel(time(nullptr))) << next;
        // Only the clock time is compared: from "次回: 2030/3/5 7:05" the text after the last space,
        // 7:05, which is also found within 07:05.
        EXPECT_NE(jobs[0].when.find(next.substr(next.rfind(' ') + 1)), std::string::npos) << jobs[0].when;

        // 停止 in the notification: the sound ends, the volume comes back, the
        // notification goes, and the clock, which has nothing to show, ends.
        ASSERT_TRUE(notes.Pick("停止"));
        EXPECT_EQ(timed->Wait(10000), 0) << Slurp(err);
        lbtest::Recording after = Listen(400);
        EXPECT_LT(after.Peak(0, after.Frames()), 1000);
        EXPECT_EQ(SinkLeft(), kUserLevel);
        EXPECT_TRUE(lbtest::WaitFor(3000, [&] { return notes.Displayed() == 0; })) << notes.Displayed();
        EXPECT_EQ(lbtest::RegHex("bAlarm"), "01000000");
        EXPECT_EQ(lbtest::PendingLaunches().size(), 1u) << "Stop keeps the next ring";
        unsetenv("DISPLAY");
    }
}

TEST_F(Headless, OpeningTheClockBringsTheRingOntoTheScreen)
{
    std::string err = (lbtest::RuntimeBase() / "timed.err").string();
    auto timed = Start({"AppRunAtTime"}, err);
    ASSERT_TRUE(lbtest::WaitFor(10000, [&] { return !notes.Shown().empty(); })) << Slurp(err);
    // Even without a display the program has a main window handle. It is kept to tell the headless
    // clock's window from the one opened later.
    HWND hHeadless = lbtest::WaitMainWindow();
    ASSERT_NE(hHeadless, nullptr);

    // The user opens the clock on a desktop that has a display again.
    lbtest::XServer x;
    ASSERT_TRUE(x.Ok()) << x.Error();
    // Reaches only processes started from here on; the timed one keeps the environment it was
    // started with.
    setenv("DISPLAY", x.Display().c_str(), 1);
    auto opened = Start({}, (lbtest::RuntimeBase() / "opened.err").string());
    EXPECT_EQ(timed->Wait(10000), 0) << "the headless clock did not hand its ring over";
    HWND hMain = nullptr;
    ASSERT_TRUE(lbtest::WaitFor(15000, [&] {
        std::vector<HWND> w = lbtest::MainWindows();
        // While the ring is handed over there may be no window, the old one or both. hMain is set
        // only when a single window other than the old one remains, and goes back to null on other
        // polls.
        hMain = w.size() == 1 && w[0] != hHeadless ? w[0] : nullptr;
        return hMain != nullptr;
    })) << "the opened clock shows no main window";
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(hMain, 1003))) << "停止 shows: the clock still rings";
    std::string shown = lbtest::Run("xdotool search --sync --onlyvisible --name '^Tavi目覚まし時計$' 2>/dev/null");
    EXPECT_FALSE(shown.empty()) << "the main window is not on the screen";
    EXPECT_TRUE(lbtest::WaitFor(3000, [&] { return lbtest::Sounding(pulse); })) << "no sound after the hand-over";
    EXPECT_TRUE(opened->Running());

    // Its Stop button stops it and withdraws the notification.
    SendMessageW(GetDlgItem(hMain, 1003), BM_CLICK, 0, 0);
    EXPECT_TRUE(lbtest::WaitFor(3000, [&] { return notes.Displayed() == 0; })) << notes.Displayed();
    EXPECT_EQ(SinkLeft(), kUserLevel);
    SendMessageW(hMain, WM_CLOSE, 0, 0);
    EXPECT_EQ(opened->Wait(10000), 0);
}

TEST_F(Headless, PlainStartWithoutDisplaySaysSoAndFails)
{
    std::string err = (lbtest::RuntimeBase() / "plain.err").string();
    auto plain = Start({}, err);
    EXPECT_EQ(plain->Wait(10000), 1);
    std::string text = Slurp(err);
    // A single newline: the reason takes one complete line, with no other output around it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("cannot open a display"), std::string::npos) << text;
    EXPECT_TRUE(lbtest::MainWindows().empty());
}

} // namespace
