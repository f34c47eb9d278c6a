// The alarm sound and the preview through the program's own calls: the chosen source
// heard, the volume raised and given back, a preview that plays once at the user's
// level, and previews that find nothing.

#include "soundtest.h"

#include <sndfile.h>

#include <cmath>

using namespace lbtest;

namespace {

enum class Heard { Beep, Tone, Chime };

const char *Name(Heard h) { return h == Heard::Beep ? "beep" : h == Heard::Tone ? "tone" : "default chime"; }

// What the pitch of a recording says it was.
bool Is(Heard h, double hz)
{
    switch (h) {
    case Heard::Beep:
        return std::fabs(hz - 2100) < 150 || std::fabs(hz - 4200) < 150;
    case Heard::Tone:
        return std::fabs(hz - 700) < 15;
    case Heard::Chime:
        return std::fabs(hz - 1568) < 30;
    }
    return false;
}

void SetWave(const char16_t *name) { lstrcpynW(g_szWave, name, MAX_PATH); }

TEST_F(SoundTest, AlarmPlaysTheChosenSourceInALoop)
{
    Tone t;
    t.hz = 700;
    t.seconds = 0.25; // shorter than the recording: heard at the end only if it loops
    WriteTone("tone", t, SF_FORMAT_PCM_16);
    struct {
        BOOL bUseBeep;
        const char16_t *wave;
        Heard heard;
    } cases[] = {
        {0, u"tone", Heard::Beep},  {0, u"", Heard::Beep},   {1, u"tone", Heard::Tone},
        {2, u"tone", Heard::Tone},  {1, u"", Heard::Chime},  {1, u"nosuch", Heard::Chime},
        {1, u"TONE", Heard::Tone}, // the handheld's file names ignore letter case
    };
    for (auto &c : cases) {
        g_bUseBeep = c.bUseBeep;
        SetWave(c.wave);
        Recording r = Hear([] { StartAlarmSound(); }, 1000);
        std::string what = std::string(Name(c.heard)) + " for bUseBeep " + std::to_string(c.bUseBeep);
        double hz = PitchAfterOnset(r);
        EXPECT_TRUE(Is(c.heard, hz)) << what << ", pitch " << hz << " Hz, " << Describe(r);
        EXPECT_GT(r.LastLoud(kLoud), static_cast<long>(r.Frames()) - kRate / 5) << what << " loops: " << Describe(r);
        StopAlarmSound();
        Recording after = Hear([] {}, 300);
        EXPECT_LT(PeakAfterStart(after), kQuiet) << what << ": the stop silences";
    }
}

TEST_F(SoundTest, AlarmRaisesTheVolumeAndGivesTheUsersLevelBack)
{
    g_bUseBeep = 0;
    g_nVolCtrl = VOLCTRL_MAX;
    ASSERT_TRUE(pulse.SetSinkVolume(0x4000, 0x6000));
    StartAlarmSound();
    uint32_t l = 0, r = 0;
    ASSERT_TRUE(pulse.SinkVolume(l, r));
    EXPECT_EQ(l, 0x10000u) << "full at once";
    EXPECT_EQ(r, 0x10000u);
    StartAlarmSound(); // the next ring, still sounding
    StopAlarmSound();
    ASSERT_TRUE(pulse.SinkVolume(l, r));
    EXPECT_EQ(l, 0x4000u) << "the level from before the first start";
    EXPECT_EQ(r, 0x6000u);
    StopAlarmSound();
    ASSERT_TRUE(pulse.SinkVolume(l, r));
    EXPECT_EQ(l, 0x4000u) << "a second stop changes nothing";

    // A muted sink at full: the rings unmute it and keep it so while the alarm sounds,
    // also the second ring that writes the very word the stop will give back.
    ASSERT_TRUE(pulse.SetSinkVolume(0x10000, 0x10000));
    ASSERT_TRUE(pulse.SetSinkMute(true));
    StartAlarmSound();
    EXPECT_FALSE(pulse.SinkMuted()) << "the alarm is heard";
    Pause(100);
    StartAlarmSound();
    EXPECT_FALSE(pulse.SinkMuted()) << "the second ring keeps it heard";
    Recording rec = Hear([] {}, 300);
    EXPECT_GT(PeakAfterStart(rec), 20000) << Describe(rec);
    StopAlarmSound();
    EXPECT_TRUE(pulse.SinkMuted()) << "the user's mute is back";
}

TEST_F(SoundTest, PreviewPlaysOnceAtTheUsersLevel)
{
    Tone t;
    t.hz = 700;
    t.seconds = 0.3;
    WriteTone("tone", t, SF_FORMAT_PCM_16);
    g_nVolCtrl = VOLCTRL_MAX;
    lstrcpyW(g_szWave, u"other");
    g_bUseBeep = 0;
    ASSERT_TRUE(pulse.SetSinkVolume(0x8000, 0x8000));
    Recording r = Hear([] { PreviewWave(u"tone"); }, 900);
    long on = r.FirstLoud(kLoud / 2);
    ASSERT_GE(on, 0) << "the preview was not heard: " << Describe(r);
    EXPECT_NEAR(r.DominantHz(on + kRate / 50, 4096), 700.0, 15.0);
    EXPECT_NEAR(r.Peak(on, kRate / 10), 0.5 * 32767 * 0.125, 600) << "at the user's level (50 %, cubic scale)";
    EXPECT_LT(r.LastLoud(kLoud / 2) - on, static_cast<long>(0.35 * kRate)) << "it plays once";
    uint32_t l = 0, rr = 0;
    ASSERT_TRUE(pulse.SinkVolume(l, rr));
    EXPECT_EQ(l, 0x8000u) << "a preview leaves the volume alone";
    EXPECT_EQ(rr, 0x8000u);
    EXPECT_EQ(lstrcmpW(g_szWave, u"other"), 0) << "and the settings too";
    EXPECT_EQ(g_bUseBeep, 0);
}

TEST_F(SoundTest, PreviewCutsThePreviewBeforeAndAMissingFilePlaysNothing)
{
    Tone a;
    a.hz = 700;
    a.seconds = 3.0;
    WriteTone("long", a, SF_FORMAT_PCM_16);
    Tone b = a;
    b.hz = 1200;
    WriteTone("other", b, SF_FORMAT_PCM_16);

    PreviewWave(u"long");
    Pause(150);
    Recording second = Hear([] { PreviewWave(u"other"); }, 400);
    EXPECT_NEAR(second.DominantHz(second.Frames() - 8192, 8192), 1200.0, 10.0) << "the second preview replaces the first";

    Recording none = Hear([] { PreviewWave(u"nosuch"); }, 500);
    EXPECT_LT(PeakAfterStart(none), kQuiet) << "a missing file silences and plays nothing: " << Describe(none);

    // A name far too long for a path plays nothing either, and overruns nothing.
    std::u16string huge(600, u'x');
    Recording longName = Hear([&] { PreviewWave(huge.c_str()); }, 300);
    EXPECT_LT(PeakAfterStart(longName), kQuiet);
}

} // namespace
