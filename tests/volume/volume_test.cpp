// The volume effect against the default sink of a private PulseAudio daemon: the volume
// word on the mixer's scale, the fade step and the course of a fade tick by tick, full
// volume and the user's level given back, mute, and the real fade timer.

#include <gtest/gtest.h>

#include "support/pulse.h"

#include "core/state.h"
#include "sound/volume.h"

#include <QCoreApplication>
#include <QTest>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Hex(DWORD v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// PulseAudio's value for a channel level v of the volume word.
uint32_t PaOf(uint32_t v) { return static_cast<uint32_t>((uint64_t(v) * 0x10000 + 0x7FFF) / 0xFFFF); }

class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(pulse.Start(&why)) << "needs a private PulseAudio daemon: " << why;
        ASSERT_EQ(waveOutGetNumDevs(), 1u) << "the daemon's null sink is not seen as a wave device";
    }

    // The sink's level as the volume word, read independently with pactl.
    DWORD SinkWord()
    {
        uint32_t l = 0, r = 0;
        EXPECT_TRUE(pulse.SinkVolume(l, r));
        auto level = [](uint32_t pa) { return std::min<uint64_t>(0xFFFF, (uint64_t(pa) * 0xFFFF + 0x8000) / 0x10000); };
        return DWORD(level(l)) | DWORD(level(r)) << 16;
    }
    void SetSinkWord(DWORD w) { ASSERT_TRUE(pulse.SetSinkVolume(PaOf(w & 0xFFFF), PaOf(w >> 16))); }
    DWORD Word()
    {
        DWORD w = 0xDEADBEEF;
        EXPECT_EQ(waveOutGetVolume(0, &w), (MMRESULT)MMSYSERR_NOERROR);
        return w;
    }
    // Back to the state of a fresh process, the fade timer ended.
    void StopAndReset(int mode)
    {
        KillTimer(NULL, g_uFadeTimer);
        g_dwSavedVolume = 0;
        g_bVolumeSaved = FALSE;
        g_dwFadeStep = 0;
        g_uFadeTimer = 0;
    }
    // Whether the fade timer still runs. Ending it is the only way to ask, so this ends it.
    bool FadeTimerRanAndIsNowKilled() { return KillTimer(NULL, g_uFadeTimer) != FALSE; }

    lbtest::PulseServer pulse;
};

TEST_F(VolumeTest, VolumeWordIsTheSinkLevelOnTheMixersScale)
{
    // Written words land on the mixer's scale, channel by channel.
    struct {
        DWORD word;
        uint32_t paLeft, paRight;
    } set[] = {
        {0x00000000, 0, 0},         {0xFFFFFFFF, 0x10000, 0x10000}, {0x80008000, 32769, 32769},
        {0x4000C000, 49153, 16384}, {0x0000FFFF, 0x10000, 0},       {0x00010001, 1, 1},
    };
    for (auto &c : set) {
        ASSERT_EQ(waveOutSetVolume(0, c.word), (MMRESULT)MMSYSERR_NOERROR);
        uint32_t l = 0, r = 0;
        ASSERT_TRUE(pulse.SinkVolume(l, r));
        EXPECT_EQ(l, c.paLeft) << "left of " << Hex(c.word);
        EXPECT_EQ(r, c.paRight) << "right of " << Hex(c.word);
        EXPECT_EQ(Word(), c.word) << "read back";
    }
    // What the mixer shows is what the word says; above 100 % reads as full.
    struct {
        const char *pactl;
        DWORD word;
    } get[] = {{"50% 25%", 0x40008000}, {"100%", 0xFFFFFFFF}, {"150% 0%", 0x0000FFFF}, {"0", 0}};
    for (auto &c : get) {
        int rc = -1;
        pulse.Pactl(std::string("set-sink-volume lbtest ") + c.pactl, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(Word(), c.word) << "pactl " << c.pactl << " read " << Hex(Word());
    }
    // Every level survives the trip through the mixer unchanged.
    for (uint32_t v = 0; v <= 0xFFFF; v += 251) {
        DWORD w = v | (0xFFFF - v) << 16;
        waveOutSetVolume(0, w);
        ASSERT_EQ(Word(), w) << "round trip of " << Hex(w);
    }
    // Bad arguments.
    EXPECT_EQ(waveOutGetVolume(0, nullptr), (MMRESULT)MMSYSERR_INVALPARAM);
    DWORD w = 0;
    EXPECT_EQ(waveOutGetVolume(reinterpret_cast<HWAVEOUT>(5), &w), (MMRESULT)MMSYSERR_BADDEVICEID);
}

TEST(FadeStep, PerChannelHeadroomDividedByTheLength)
{
    struct {
        DWORD saved;
        UINT seconds;
        DWORD step;
    } cases[] = {
        {0x00000000, 15, 0x11111111}, {0x00000000, 30, 0x08880888}, {0x33333333, 15, 0x0DA70DA7},
        {0x33333333, 30, 0x06D306D3}, {0x80008000, 15, 0x08880888}, {0x80008000, 30, 0x04440444},
        {0xCCCCCCCC, 15, 0x03690369}, {0xCCCCCCCC, 30, 0x01B401B4}, {0xFFFFFFFF, 15, 0},
        {0xFFFFFFFF, 30, 0},          {0xFFFF0000, 15, 0x00001111}, {0x0000FFFF, 15, 0x11110000},
        {0xFFE20000, 15, 0x00011111}, {0xFFF1FFF1, 15, 0},          {0xFFF0FFF0, 15, 0x00010001},
    };
    for (auto &c : cases)
        EXPECT_EQ(FadeStep(c.saved, c.seconds), c.step)
            << Hex(c.saved) << " over " << c.seconds << " s gave " << Hex(FadeStep(c.saved, c.seconds));
}

// The course of a fade, tick by tick, on the real sink: the word each tick leaves, the
// tick that first reaches full, and the tick that ends the timer. Channels must never
// fall during a fade (a carry from one channel into the other would make one fall).
TEST_F(VolumeTest, CourseOfAFade)
{
    struct Case {
        DWORD saved;
        int mode;
        DWORD step;
        std::vector<std::pair<int, DWORD>> ticks; // tick number, word it leaves
        int fullAt, endsAt;
    };
    const int N15 = 15, N30 = 30;
    std::vector<Case> cases = {
        {0x00000000, VOLCTRL_FADE15, 0x11111111, {{1, 0x11111111}, {2, 0x22222222}, {14, 0xEEEEEEEE}, {15, 0xFFFFFFFF}, {16, 0xFFFFFFFF}}, N15, N15 + 1},
        {0x00000000, VOLCTRL_FADE30, 0x08880888, {{1, 0x08880888}, {29, 0xF768F768}, {30, 0xFFF0FFF0}, {31, 0xFFFFFFFF}}, N30 + 1, N30 + 1},
        {0x80008000, VOLCTRL_FADE15, 0x08880888, {{1, 0x88888888}, {15, 0xFFF8FFF8}, {16, 0xFFFFFFFF}}, N15 + 1, N15 + 1},
        {0x33333333, VOLCTRL_FADE15, 0x0DA70DA7, {{1, 0x40DA40DA}, {15, 0xFFFCFFFC}, {16, 0xFFFFFFFF}}, N15 + 1, N15 + 1},
        {0xCCCCCCCC, VOLCTRL_FADE30, 0x01B401B4, {{1, 0xCE80CE80}, {30, 0xFFE4FFE4}, {31, 0xFFFFFFFF}}, N30 + 1, N30 + 1},
        // Right channel 29 below full: its step 1 is below its remainder 14. The left
        // channel is full after tick 15 and stays so; the right one goes on by itself.
        {0xFFE20000, VOLCTRL_FADE15, 0x00011111, {{15, 0xFFF1FFFF}, {16, 0xFFF2FFFF}, {28, 0xFFFEFFFF}, {29, 0xFFFFFFFF}}, 29, 30},
        // The same with the channels swapped.
        {0x0000FFE2, VOLCTRL_FADE15, 0x11110001, {{15, 0xFFFFFFF1}, {16, 0xFFFFFFF2}, {29, 0xFFFFFFFF}}, 29, 30},
        // Right channel without a step: it keeps its level and goes to full when the
        // left one has arrived.
        {0xFFF50000, VOLCTRL_FADE15, 0x00001111, {{1, 0xFFF51111}, {15, 0xFFF5FFFF}, {16, 0xFFFFFFFF}}, 16, 16},
        // Left channel far lower than a high right one: both steps fit for 30 ticks.
        {0xFC180010, VOLCTRL_FADE30, 0x00210887, {{30, 0xFFF6FFE2}, {31, 0xFFFFFFFF}}, 31, 31},
    };
    for (const Case &c : cases) {
        for (int probe : {c.endsAt - 1, c.endsAt}) {
            // Each run starts as a fresh process would: nothing saved, the user's level set.
            StopAndReset(c.mode);
            SetSinkWord(c.saved);
            g_nVolCtrl = c.mode;
            VolumeEffect(TRUE);
            ASSERT_EQ(g_dwFadeStep, c.step) << "step of " << Hex(c.saved);
            EXPECT_EQ(Word(), c.saved) << "a fade start leaves the level alone";
            DWORD last = c.saved;
            int fullAt = 0;
            for (int t = 1; t <= probe; ++t) {
                FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
                DWORD now = Word();
                EXPECT_GE(now & 0xFFFF, last & 0xFFFF) << "left fell at tick " << t << " of " << Hex(c.saved);
                EXPECT_GE(now >> 16, last >> 16) << "right fell at tick " << t << " of " << Hex(c.saved);
                for (auto &[tick, word] : c.ticks) {
                    if (tick == t) {
                        EXPECT_EQ(now, word) << "tick " << t << " of " << Hex(c.saved) << " left " << Hex(now);
                    }
                }
                if (now == 0xFFFFFFFF && !fullAt)
                    fullAt = t;
                last = now;
            }
            if (probe == c.endsAt) {
                EXPECT_EQ(fullAt, c.fullAt) << "tick reaching full, from " << Hex(c.saved);
                EXPECT_FALSE(FadeTimerRanAndIsNowKilled()) << "tick " << probe << " should have ended the timer, from " << Hex(c.saved);
            } else {
                EXPECT_TRUE(FadeTimerRanAndIsNowKilled()) << "the timer ended before tick " << c.endsAt << ", from " << Hex(c.saved);
            }
        }
    }
}

TEST_F(VolumeTest, FadeFromFullHasNoStepAndRunsUntilTheStop)
{
    SetSinkWord(0xFFFFFFFF);
    g_nVolCtrl = VOLCTRL_FADE30;
    VolumeEffect(TRUE);
    EXPECT_EQ(g_dwFadeStep, 0u);
    for (int t = 1; t <= 40; ++t) {
        FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
        ASSERT_EQ(Word(), 0xFFFFFFFFu) << "tick " << t;
    }
    // Near full with no step: every tick writes back what it read.
    SetSinkWord(0xFFF8FFF8);
    FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
    EXPECT_EQ(Word(), 0xFFF8FFF8u);
    VolumeEffect(FALSE);
    EXPECT_EQ(Word(), 0xFFFFFFFFu) << "the stop gives the saved full level back";
    EXPECT_FALSE(FadeTimerRanAndIsNowKilled()) << "the stop ends the timer";
}

TEST_F(VolumeTest, UsersChangeDuringAFadeIsTheBaseOfTheNextTick)
{
    SetSinkWord(0);
    g_nVolCtrl = VOLCTRL_FADE15;
    VolumeEffect(TRUE);
    FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
    ASSERT_EQ(Word(), 0x11111111u);
    int rc = -1;
    pulse.Pactl("set-sink-volume lbtest 50%", &rc); // the user, in the system mixer
    FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
    EXPECT_EQ(Word(), 0x91119111u) << "read " << Hex(Word());
    pulse.Pactl("set-sink-volume lbtest 100%", &rc);
    FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
    EXPECT_EQ(Word(), 0xFFFFFFFFu);
    EXPECT_FALSE(FadeTimerRanAndIsNowKilled()) << "full set by hand ends the fade at the next tick";
    VolumeEffect(FALSE);
    EXPECT_EQ(Word(), 0u) << "the level from before the fade comes back";
    EXPECT_FALSE(g_bVolumeSaved);
}

TEST_F(VolumeTest, FullVolumeSavesOnceAndGivesBackOnce)
{
    SetSinkWord(0x30004000);
    g_nVolCtrl = VOLCTRL_MAX;
    VolumeEffect(TRUE);
    EXPECT_EQ(Word(), 0xFFFFFFFFu);
    EXPECT_EQ(SinkWord(), 0xFFFFFFFFu) << "the mixer shows full";
    SetSinkWord(0x10001000); // the user lowers the volume while the alarm sounds
    VolumeEffect(TRUE);      // the alarm rings again before a stop
    EXPECT_EQ(Word(), 0xFFFFFFFFu) << "a second start sets full again";
    VolumeEffect(FALSE);
    EXPECT_EQ(SinkWord(), 0x30004000u) << "the level from before the first start";
    SetSinkWord(0x22222222);
    VolumeEffect(FALSE);
    EXPECT_EQ(SinkWord(), 0x22222222u) << "a second stop sets nothing";
    EXPECT_FALSE(g_bVolumeSaved);
}

TEST_F(VolumeTest, FadeStartAfterAFadeEndedByItself)
{
    SetSinkWord(0x80008000);
    g_nVolCtrl = VOLCTRL_FADE15;
    VolumeEffect(TRUE);
    for (int t = 0; t < 16; ++t)
        FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
    ASSERT_FALSE(FadeTimerRanAndIsNowKilled()) << "the first fade ended by itself";
    VolumeEffect(TRUE); // rings again, still sounding
    EXPECT_EQ(g_dwSavedVolume, 0x80008000u) << "nothing saved anew";
    EXPECT_EQ(g_dwFadeStep, 0x08880888u) << "the step comes from the level saved first";
    FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
    EXPECT_EQ(Word(), 0xFFFFFFFFu);
    EXPECT_FALSE(FadeTimerRanAndIsNowKilled()) << "the first tick finds full and ends the timer";
    VolumeEffect(FALSE);
    EXPECT_EQ(SinkWord(), 0x80008000u);
}

TEST_F(VolumeTest, OtherModesAndStopsWithoutStartTouchNothing)
{
    for (int mode : {VOLCTRL_NONE, 4, -1}) {
        SetSinkWord(0x12345678);
        g_nVolCtrl = mode;
        VolumeEffect(TRUE);
        EXPECT_EQ(SinkWord(), 0x12345678u) << "start in mode " << mode;
        EXPECT_FALSE(g_bVolumeSaved) << "mode " << mode;
        EXPECT_EQ(g_uFadeTimer, 0u) << "mode " << mode;
        SetSinkWord(0x01010101);
        VolumeEffect(FALSE);
        EXPECT_EQ(SinkWord(), 0x01010101u) << "stop in mode " << mode;
    }
    g_nVolCtrl = VOLCTRL_FADE15;
    VolumeEffect(FALSE);
    EXPECT_EQ(SinkWord(), 0x01010101u) << "a fade stop without a start sets no volume";
    EXPECT_EQ(g_uFadeTimer, 0u);
}

// A muted sink must not keep a raised alarm silent; giving the level back brings the
// user's mute back too.
TEST_F(VolumeTest, MutedSinkIsUnmutedWhileRaisedAndMutedAgainAfter)
{
    struct {
        int mode;
        DWORD saved;
        int ticks;
    } cases[] = {
        {VOLCTRL_MAX, 0x20002000, 0},
        {VOLCTRL_FADE15, 0x40004000, 3},
        {VOLCTRL_FADE30, 0xFFFFFFFF, 4}, // no step: every tick writes the same full word
    };
    for (auto &c : cases) {
        SetSinkWord(c.saved);
        ASSERT_TRUE(pulse.SetSinkMute(true));
        g_nVolCtrl = c.mode;
        VolumeEffect(TRUE);
        for (int t = 1; t <= c.ticks; ++t) {
            FadeTimerProc(NULL, WM_TIMER, g_uFadeTimer, 0);
            EXPECT_FALSE(pulse.SinkMuted()) << "mode " << c.mode << " tick " << t;
        }
        EXPECT_FALSE(pulse.SinkMuted()) << "mode " << c.mode << ": the raised alarm is heard";
        if (c.saved != 0xFFFFFFFF) {
            EXPECT_GT(SinkWord(), c.saved) << "mode " << c.mode;
        }
        VolumeEffect(FALSE);
        EXPECT_TRUE(pulse.SinkMuted()) << "mode " << c.mode << ": the mute comes back with the level";
        EXPECT_EQ(SinkWord(), c.saved) << "mode " << c.mode;
    }
    // A sink that was not muted is not muted by the give-back.
    ASSERT_TRUE(pulse.SetSinkMute(false));
    SetSinkWord(0x10001000);
    g_nVolCtrl = VOLCTRL_MAX;
    VolumeEffect(TRUE);
    VolumeEffect(FALSE);
    EXPECT_FALSE(pulse.SinkMuted());
    EXPECT_EQ(SinkWord(), 0x10001000u);
}

// The real timer on Qt's event loop: one tick a second, one timer even when a fade
// starts while another runs, the user's change as the base, and the end at full.
TEST_F(VolumeTest, FadeTimerRunsOnTheEventLoop)
{
    SetSinkWord(0);
    g_nVolCtrl = VOLCTRL_FADE15;
    VolumeEffect(TRUE);
    VolumeEffect(TRUE); // a second ring while the first fade runs
    auto waitChange = [&](DWORD from) {
        for (int i = 0; i < 300 && Word() == from; ++i)
            QTest::qWait(10);
        QTest::qWait(300); // a second timer would fire within this
        return Word();
    };
    EXPECT_EQ(waitChange(0), 0x11111111u) << "one tick from one timer";
    SetSinkWord(0x80008000);
    EXPECT_EQ(waitChange(0x80008000), 0x91119111u) << "the user's level is the base";
    SetSinkWord(0xFFFFFFFF);
    QTest::qWait(1300); // the next tick finds full and ends the timer
    SetSinkWord(0x01000100);
    QTest::qWait(2200);
    EXPECT_EQ(Word(), 0x01000100u) << "no tick after the fade ended";
    VolumeEffect(FALSE);
    EXPECT_EQ(Word(), 0u);
}

TEST(VolumeNoDevice, NothingIsReadSetOrStarted)
{
    setenv("PULSE_SERVER", "unix:/nonexistent/lunabell-test/native", 1);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    DWORD w = 0x5A5A5A5A;
    EXPECT_NE(waveOutGetVolume(0, &w), (MMRESULT)MMSYSERR_NOERROR);
    EXPECT_EQ(w, 0x5A5A5A5Au) << "a failed read leaves the word alone";
    EXPECT_NE(waveOutSetVolume(0, 0xFFFFFFFF), (MMRESULT)MMSYSERR_NOERROR);
    for (int mode : {VOLCTRL_MAX, VOLCTRL_FADE15, VOLCTRL_FADE30}) {
        g_nVolCtrl = mode;
        VolumeEffect(TRUE);
        EXPECT_FALSE(g_bVolumeSaved) << "mode " << mode;
        EXPECT_EQ(g_uFadeTimer, 0u) << "mode " << mode;
        FadeTimerProc(NULL, WM_TIMER, 0, 0);
        VolumeEffect(FALSE);
    }
}

} // namespace
