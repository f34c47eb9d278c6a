// The user's level survives a clock that dies while it rings: the level to give back is
// on disk while the raised one plays, and the next start gives level and mute back; a
// start while the ringing clock still runs leaves its level to it.

#include <gtest/gtest.h>

#include "support/pulse.h"
#include "support/regbytes.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include "platform/src/internal.h"
#include "platform/win32.h"

#include <csignal>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const uint32_t kUserLevel = 0x6000; // 37.5 %
const uint32_t kFull = 0x10000;

bool MainWindowShown()
{
    bool found = false;
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            WCHAR text[32] = {};
            GetWindowTextW(h, text, 32);
            *reinterpret_cast<bool *>(lp) |= lstrcmpW(text, u"Tavi目覚まし時計") == 0;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

class GiveBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(pulse.Start(&why)) << "needs a private PulseAudio daemon: " << why;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_program = lbtest::ProgramPath().string();
        // Armed, at full volume, with the beep: a timed start rings at once.
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, lbtest::kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &hKey, nullptr),
                  ERROR_SUCCESS);
        for (auto [name, value] : {std::pair{u"bAlarm", 1}, {u"nVolCtrl", 1}, {u"bUseBeep", 0}}) {
            lbtest::Bytes b = lbtest::Dword(value);
            RegSetValueExW(hKey, name, 0, REG_DWORD, b.data(), 4);
        }
        ASSERT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
    }

    void TearDown() override
    {
        // The ring registered the next one.
        std::u16string path = lb::WideFromUtf8(m_program);
        CeRunAppAtTime(path.c_str(), nullptr);
    }

    bool SinkIs(uint32_t level, bool muted)
    {
        uint32_t l = 0, r = 0;
        return pulse.SinkVolume(l, r) && l == level && r == level && pulse.SinkMuted() == muted;
    }

    std::string SinkState()
    {
        uint32_t l = 0, r = 0;
        pulse.SinkVolume(l, r);
        return std::to_string(l) + "/" + std::to_string(r) + (pulse.SinkMuted() ? " muted" : "");
    }

    std::string Record()
    {
        std::ifstream in(lbtest::Root() / "volume-give-back");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    lbtest::PulseServer pulse;
    std::string m_program;
};

TEST_F(GiveBack, AClockKilledWhileRingingHasTheLevelGivenBackByTheNextStart)
{
    for (bool muted : {false, true}) {
        SCOPED_TRACE(muted ? "the sink was muted" : "the sink was not muted");
        ASSERT_TRUE(pulse.SetSinkVolume(kUserLevel, kUserLevel));
        ASSERT_TRUE(pulse.SetSinkMute(muted));

        lbtest::Child ringing({m_program, "AppRunAtTime"});
        ASSERT_TRUE(lbtest::WaitFor(15000, [&] { return SinkIs(kFull, false); })) << SinkState();
        EXPECT_NE(Record().find("pid " + std::to_string(ringing.Pid()) + "\n"), std::string::npos) << Record();

        // Another start while it rings: the ringing clock gives its own level back.
        lbtest::Child second({m_program});
        EXPECT_EQ(second.Wait(15000), 0);
        EXPECT_TRUE(SinkIs(kFull, false)) << SinkState();

        ringing.Signal(SIGKILL);
        ringing.Wait(5000);
        EXPECT_TRUE(SinkIs(kFull, false)) << "nothing is left to give the level back: " << SinkState();

        lbtest::Child plain({m_program});
        EXPECT_TRUE(lbtest::WaitFor(15000, [&] { return SinkIs(kUserLevel, muted); })) << SinkState();
        EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return Record().empty(); })) << Record();
        ASSERT_TRUE(lbtest::WaitFor(15000, [] { return MainWindowShown(); })) << "the plain start never opened";
        plain.Signal(SIGTERM);
        EXPECT_EQ(plain.Wait(10000), 0);
        EXPECT_TRUE(SinkIs(kUserLevel, muted)) << SinkState();
    }
}

// A clock that gives the level back itself leaves nothing on disk.
TEST_F(GiveBack, AClockThatStopsLeavesNoRecord)
{
    ASSERT_TRUE(pulse.SetSinkVolume(kUserLevel, kUserLevel));
    lbtest::Child ringing({m_program, "AppRunAtTime"});
    ASSERT_TRUE(lbtest::WaitFor(15000, [&] { return SinkIs(kFull, false); })) << SinkState();
    EXPECT_FALSE(Record().empty());
    ASSERT_TRUE(lbtest::WaitFor(15000, [] { return MainWindowShown(); }));
    ringing.Signal(SIGTERM);
    EXPECT_EQ(ringing.Wait(10000), 0);
    EXPECT_TRUE(SinkIs(kUserLevel, false)) << SinkState();
    EXPECT_TRUE(Record().empty()) << Record();
    EXPECT_FALSE(fs::exists(lbtest::Root() / "volume-give-back"));
}

} // namespace
