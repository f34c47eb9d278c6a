// The built program on a Wayland compositor (weston), with no X display: it runs as a
// native Wayland client, its main window maps, keys reach it, and a timed start hands
// it a ring.

#include <gtest/gtest.h>

#include "platform/src/internal.h"
#include "support/clock.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "support/weston.h"
#include "support/xserver.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

class OnWayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(pulse.Start(&why)) << why;
        int st = 0;
        lbtest::Run("pgrep -x atd", &st);
        ASSERT_EQ(st, 0) << "atd is not running; the timed launch needs it (start it with /usr/sbin/atd)";
        unsetenv("DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        log = (lbtest::RuntimeBase() / "wayland.log").string();
    }

    void TearDown() override { lbtest::ClearProgramLaunch(); }

    // The clock on the compositor; its Wayland traffic (WAYLAND_DEBUG) goes to `log`.
    std::unique_ptr<lbtest::Child> Start(const lbtest::Weston &w, const std::string &args = "")
    {
        return std::make_unique<lbtest::Child>(std::vector<std::string>{
            "/bin/sh", "-c",
            "WAYLAND_DISPLAY=" + w.Socket() + " WAYLAND_DEBUG=1 exec " +
                lbtest::ShellQuote(lbtest::ProgramPath().string()) + " " + args + " 2>" + lbtest::ShellQuote(log)});
    }

    std::string Log() const
    {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The compositor has put the titled toplevel's surface on its output.
    bool Mapped() const
    {
        std::string t = Log();
        return t.find("xdg_toplevel@") != std::string::npos &&
               t.find(".set_title(\"Tavi目覚まし時計\")") != std::string::npos &&
               t.find(".enter(wl_output@") != std::string::npos;
    }

    static bool Native(pid_t pid)
    {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::stringstream s;
        s << maps.rdbuf();
        return s.str().find("libqwayland") != std::string::npos;
    }

    bool Sounding() { return lbtest::Sounding(pulse); }

    lbtest::PulseServer pulse;
    std::string log;
};

TEST_F(OnWayland, MainWindowMapsNativelyAndTakesARing)
{
    lbtest::Weston weston("headless");
    ASSERT_TRUE(weston.Ok()) << weston.Error();
    lbtest::SetSetting(u"bAlarm", 1);
    auto first = Start(weston);
    HWND hMain = lbtest::WaitMainWindow();
    ASSERT_NE(hMain, nullptr) << Log().substr(0, 2000);
    EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return Mapped(); })) << "the main window did not map";
    EXPECT_TRUE(Native(first->Pid())) << "not on Qt's Wayland platform";
    EXPECT_FALSE(Sounding());

    setenv("WAYLAND_DISPLAY", weston.Socket().c_str(), 1);
    lbtest::Child timed({lbtest::ProgramPath().string(), "AppRunAtTime"});
    EXPECT_EQ(timed.Wait(10000), 0);
    EXPECT_TRUE(lbtest::WaitFor(3000, [&] { return Sounding(); })) << "no sound after the hand-off";
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(hMain, 1003)));
    EXPECT_EQ(lbtest::MainWindows().size(), 1u);
    unsetenv("WAYLAND_DISPLAY");

    SendMessageW(hMain, WM_CLOSE, 0, 0);
    EXPECT_EQ(first->Wait(10000), 0);
    EXPECT_FALSE(Sounding());
}

// weston's headless backend has no input; its X11 backend takes keys on its window (sent
// with xdotool) and passes them to the focused Wayland window, the clock's.
TEST_F(OnWayland, KeysReachTheMainWindow)
{
    lbtest::XServer x;
    ASSERT_TRUE(x.Ok()) << x.Error();
    lbtest::Weston weston("x11", x.Display());
    ASSERT_TRUE(weston.Ok()) << weston.Error();
    auto first = Start(weston);
    HWND hMain = lbtest::WaitMainWindow();
    ASSERT_NE(hMain, nullptr);
    ASSERT_TRUE(lbtest::WaitFor(5000, [&] { return Mapped(); })) << "the main window did not map";
    EXPECT_TRUE(Native(first->Pid()));

    std::string on = "DISPLAY=" + x.Display() + " xdotool ";
    std::string win = lbtest::Run("DISPLAY=" + x.Display() +
                                  " xwininfo -root -children | awk '/\"Weston Compositor/ { print $1; exit }'");
    ASSERT_FALSE(win.empty()) << "weston's window is not on the X server";
    win.pop_back();
    // The alarm box has the focus: Space arms it, and Space again disarms it.
    auto space = [&] { lbtest::Run(on + "windowfocus --sync " + win + " key --delay 60 space 2>/dev/null"); };
    space();
    EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return lbtest::ControlText(hMain, 1017).rfind("次回: ", 0) == 0; }))
        << lbtest::ControlText(hMain, 1017);
    EXPECT_EQ(lbtest::RegHex("bAlarm"), "01000000");
    space();
    EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return lbtest::ControlText(hMain, 1017) == "設定されていません"; }))
        << lbtest::ControlText(hMain, 1017);

    SendMessageW(hMain, WM_CLOSE, 0, 0);
    EXPECT_EQ(first->Wait(10000), 0);
}

} // namespace
