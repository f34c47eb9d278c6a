// A first instance that is frozen (stopped by SIGSTOP) swallows no ring: a timed start
// waits for it a few seconds at most and then rings itself; when the frozen one runs
// again it finds it has lost its place and ends, leaving one clock ringing.

#include <gtest/gtest.h>

#include "platform/src/internal.h"
#include "support/clock.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include <chrono>
#include <csignal>
#include <memory>

namespace {

class FrozenFirst : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.Ok()) << x.Error();
        std::string why;
        ASSERT_TRUE(pulse.Start(&why)) << why;
        int st = 0;
        lbtest::Run("pgrep -x atd", &st);
        ASSERT_EQ(st, 0) << "atd is not running; the timed launch needs it (start it with /usr/sbin/atd)";
        setenv("DISPLAY", x.Display().c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        lbtest::SetSetting(u"bAlarm", 1);
    }

    void TearDown() override { lbtest::ClearProgramLaunch(); }

    bool Sounding() { return lbtest::Sounding(pulse); }

    lbtest::XServer x;
    lbtest::PulseServer pulse;
};

TEST_F(FrozenFirst, TimedStartRingsWithinSixSecondsAndOneClockIsLeft)
{
    std::string program = lbtest::ProgramPath().string();
    lbtest::Child first({program});
    HWND hFirst = lbtest::WaitMainWindow();
    ASSERT_NE(hFirst, nullptr);
    EXPECT_FALSE(Sounding());
    first.Signal(SIGSTOP);

    auto started = std::chrono::steady_clock::now();
    lbtest::Child timed({program, "AppRunAtTime"});
    ASSERT_TRUE(lbtest::WaitFor(8000, [&] { return Sounding(); })) << "the timed start never rang";
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(waited, 6.0) << "the ring came " << waited << " s after the timed start";
    EXPECT_TRUE(timed.Running()) << "the timed start should carry on as the clock";
    std::string label = lbtest::RegString("strNext");
    EXPECT_EQ(label.rfind("次回: ", 0), 0u) << label;
    EXPECT_EQ(lbtest::PendingLaunches().size(), 1u) << "the next ring is registered";

    // Running again, the frozen one ends by itself, saving nothing over the new clock's.
    first.Signal(SIGCONT);
    EXPECT_EQ(first.Wait(5000), 0) << "the first instance did not step back";
    std::vector<HWND> left = lbtest::MainWindows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0], hFirst);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(left[0], 1003))) << "the clock left is the one that rings";
    EXPECT_TRUE(Sounding());
    EXPECT_EQ(lbtest::RegString("strNext"), label);

    SendMessageW(left[0], WM_CLOSE, 0, 0);
    EXPECT_EQ(timed.Wait(10000), 0);
    EXPECT_FALSE(Sounding());
}

} // namespace
