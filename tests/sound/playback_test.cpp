// PlaySoundW heard on the sink's monitor: the program's beep, wave files in many
// encodings, the default sound, a gapless loop, stop, and a busy device.

#include "soundtest.h"

#include "ui/res/resource.h"

#include <sndfile.h>

#include <cmath>
#include <cstdlib>

using namespace lbtest;

namespace {

// The beep may be measured at 2100 Hz or at the double of it, so either pitch is accepted.
bool NearEither(double hz, double a, double b, double tol) { return std::fabs(hz - a) < tol || std::fabs(hz - b) < tol; }

TEST_F(SoundTest, BuiltInBeepLoopsLoudUntilStopped)
{
    Recording r = Hear([] { EXPECT_TRUE(PlaySoundW(MAKEINTRESOURCE(IDW_BEEP), g_hInst, SND_RESOURCE | SND_LOOP | SND_ASYNC)); }, 800);
    long on = r.FirstLoud(kLoud);
    ASSERT_GE(on, 0) << "the beep was not heard: " << Describe(r);
    EXPECT_GT(r.Peak(on, kRate / 2), 24000) << "the beep is near full scale";
    double hz = PitchAfterOnset(r);
    EXPECT_TRUE(NearEither(hz, 2100, 4200, 150)) << "the beep's pitch, got " << hz << " Hz";
    // 70 ms of clip, looping: it still sounds at the end of the recording, and the
    // loop leaves no silence longer than the clip's own ramps.
    EXPECT_GT(r.LastLoud(kLoud), static_cast<long>(r.Frames()) - kRate / 10) << Describe(r);
    // The last 50 ms are left out of the search. Within the rest, samples at a level of about 8 or
    // less may not last 10 ms.
    EXPECT_LT(r.LongestQuietRun(on, r.Frames() - on - kRate / 20, 8), static_cast<size_t>(kRate / 100))
        << "a gap in the looping beep";

    // A null name stops whatever plays, including a loop, which would otherwise go on into the
    // next recording.
    PlaySoundW(NULL, g_hInst, 0);
    Recording after = Hear([] {}, 300);
    EXPECT_LT(PeakAfterStart(after), kQuiet) << "a stop silences: " << Describe(after);
    EXPECT_TRUE(PlaySoundW(NULL, g_hInst, 0)) << "a second stop is harmless";

    // A sound that is not among the resources, without the default.
    EXPECT_FALSE(PlaySoundW(MAKEINTRESOURCE(999), g_hInst, SND_RESOURCE | SND_ASYNC | SND_NODEFAULT));
}

TEST_F(SoundTest, WaveFilesOfManyEncodingsPlay)
{
    // The rates and channel counts vary along with the encodings, so conversion to the device's
    // format is tested too.
    struct {
        const char *name;
        int subtype, rate, channels;
    } cases[] = {
        {"pcm_u8_stereo", SF_FORMAT_PCM_U8, 22050, 2}, {"pcm_16_mono", SF_FORMAT_PCM_16, 44100, 1},
        {"pcm_24_stereo", SF_FORMAT_PCM_24, 48000, 2}, {"pcm_32_mono", SF_FORMAT_PCM_32, 8000, 1},
        {"float_mono", SF_FORMAT_FLOAT, 16000, 1},     {"ima_adpcm", SF_FORMAT_IMA_ADPCM, 22050, 1},
        {"ms_adpcm", SF_FORMAT_MS_ADPCM, 22050, 2},    {"pcm_16_6ch", SF_FORMAT_PCM_16, 44100, 6},
    };
    for (auto &c : cases) {
        Tone t;
        t.hz = 700;
        t.seconds = 0.6;
        t.rate = c.rate;
        t.channels = c.channels;
        std::u16string path = WriteTone(c.name, t, c.subtype);
        // The 450 ms recorded are shorter than the 0.6 s tone, so the end of the clip does not
        // have to be reached.
        Recording r = Hear([&] { EXPECT_TRUE(PlaySoundW(path.c_str(), NULL, SND_FILENAME | SND_ASYNC | SND_NODEFAULT)); }, 450);
        long on = r.FirstLoud(kLoud);
        ASSERT_GE(on, 0) << c.name << " not heard: " << Describe(r);
        EXPECT_NEAR(PitchAfterOnset(r), 700.0, 15.0) << c.name;
        // The six-channel file is checked by pitch alone; its level depends on how the channels
        // are mixed down to two.
        if (c.channels <= 2) {
            // 0.5 of full scale: an RMS of about 11600 at 100 % volume.
            double rms = r.Rms(on + kRate / 20, kRate / 10);
            // A sine's RMS is its peak divided by the square root of 2: 0.5 * 32767 / 1.414 =
            // 11585. The tolerance is about 15 %.
            EXPECT_NEAR(rms, 11585, 1800) << c.name << " plays at its own level";
        }
        PlaySoundW(NULL, NULL, 0);
        Pause(150);
    }
}

TEST_F(SoundTest, DefaultSoundReplacesWhatCannotBePlayed)
{
    std::vector<uint8_t> noise(65536);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    srand(7);
    for (auto &b : noise)
        b = static_cast<uint8_t>(rand());
    std::u16string missing = u"\\Windows\\nosuch.wav";
    std::u16string garbage = WriteBytes("garbage", noise);
    std::u16string empty = WriteBytes("empty", {});
    // A folder with a wave file's name exists but cannot be played, a different failure from a
    // missing file.
    std::filesystem::create_directory(WindowsDir() / "folder.wav");
    std::u16string folder = u"\\Windows\\folder.wav";
    // This path climbs out of the device's root and must end in the default sound like the other
    // four.
    std::u16string outside = u"\\Windows\\..\\..\\etc\\passwd";

    for (const std::u16string *p : {&missing, &garbage, &empty, &folder, &outside}) {
        std::string name(p->begin(), p->end());
        // Falling back to the default sound counts as success, so the call returns TRUE even
        // though the file was not played.
        Recording r = Hear([&] { EXPECT_TRUE(PlaySoundW(p->c_str(), NULL, SND_FILENAME | SND_ASYNC)) << name; }, 700);
        // The platform's chime: G6, then C6.
        EXPECT_NEAR(PitchAfterOnset(r, 0.03), 1568.0, 30.0) << name << ": " << Describe(r);
        // By 0.32 s after the onset the chime has reached its second note.
        EXPECT_NEAR(PitchAfterOnset(r, 0.32), 1046.5, 30.0) << name;
        PlaySoundW(NULL, NULL, 0);

        // Only silence is checked here; the return value is checked for the missing file alone,
        // after the loop.
        Recording quiet = Hear([&] { PlaySoundW(p->c_str(), NULL, SND_FILENAME | SND_ASYNC | SND_NODEFAULT); }, 500);
        EXPECT_LT(PeakAfterStart(quiet), kQuiet) << name << " with SND_NODEFAULT plays nothing";
    }
    EXPECT_FALSE(PlaySoundW(missing.c_str(), NULL, SND_FILENAME | SND_ASYNC | SND_NODEFAULT))
        << "a missing file without the default is a failure";

    // System sounds by name are the default sound.
    Recording alias = Hear([] { EXPECT_TRUE(PlaySoundW(u"SystemDefault", NULL, SND_ALIAS | SND_ASYNC)); }, 300);
    EXPECT_NEAR(PitchAfterOnset(alias), 1568.0, 30.0) << Describe(alias);
}

// A 441 Hz tone of exactly 44 periods (4400 frames at 44.1 kHz), looped: at every seam
// the last sample must be followed directly by the first, so the recording is one
// unbroken sine: no quiet run, no step larger than the sine's own slope, no dip.
TEST_F(SoundTest, LoopSeamIsFreeOfGaps)
{
    Tone t;
    t.hz = 441;
    t.rate = 44100;
    t.frames = 4400;
    t.amplitude = 0.5;
    std::u16string path = WriteTone("seam", t, SF_FORMAT_PCM_16, true);
    Recording r = Hear([&] { ASSERT_TRUE(PlaySoundW(path.c_str(), NULL, SND_FILENAME | SND_LOOP | SND_ASYNC)); }, 1300);
    long on = r.FirstLoud(kLoud);
    ASSERT_GE(on, 0) << Describe(r);
    // Skips 200 frames past the first loud sample, so the start of playback is not judged as part
    // of the loop.
    size_t from = static_cast<size_t>(on) + 200;
    ASSERT_GT(r.Frames(), from + kRate) << "at least a second of loop (ten seams): " << Describe(r);
    size_t to = from + kRate;

    const double amp = 0.5 * 32767;
    // About 0.0628 * 16383.5 = 1029 per frame. With 5 % and 4 steps of rounding added, the limit
    // below is about 1085.
    const double slope = 2 * M_PI * 441.0 / 44100 * amp; // the largest step of the sine
    int worstStep = 0;
    size_t worstAt = 0;
    for (size_t i = from; i + 1 < to; ++i) {
        int step = std::abs(int(r.left[i + 1]) - int(r.left[i]));
        if (step > worstStep) {
            worstStep = step;
            worstAt = i;
        }
    }
    EXPECT_LE(worstStep, slope * 1.05 + 4) << "a jump at frame " << worstAt - from << " of the loop";
    // The sine crosses the band from -300 to 300 in less than one frame (600 / 1029), so its own
    // zero crossings stay well under the 3 allowed.
    EXPECT_LE(r.LongestQuietRun(from, to - from, 300), 3u) << "a silent run in the loop";
    // One period is 44100 / 441 = 100 frames, so each window holds a full swing and must come near
    // the peak wherever it starts.
    for (size_t w = from; w + 100 <= to; w += 100)
        ASSERT_GT(r.Peak(w, 100), amp * 0.98) << "a dip at frame " << w - from << " of the loop";
    EXPECT_EQ(r.left, r.right) << "a mono clip plays alike on both sides";
}

TEST_F(SoundTest, NewSoundReplacesAndBusyDeviceRefusesNoWait)
{
    Tone a;
    a.hz = 700;
    a.seconds = 2.0;
    Tone b = a;
    b.hz = 1200;
    std::u16string pathA = WriteTone("a", a, SF_FORMAT_PCM_16);
    std::u16string pathB = WriteTone("b", b, SF_FORMAT_PCM_16);

    // Looping keeps the device busy for as long as the test needs, whatever the length of the
    // clip.
    ASSERT_TRUE(PlaySoundW(pathA.c_str(), NULL, SND_FILENAME | SND_LOOP | SND_ASYNC));
    Pause(100);
    Recording busy = Hear([&] {
        EXPECT_FALSE(PlaySoundW(pathB.c_str(), NULL, SND_FILENAME | SND_NOWAIT | SND_ASYNC)) << "the device is busy";
    }, 400);
    EXPECT_NEAR(busy.DominantHz(kRate / 10, 8192), 700.0, 10.0) << "the playing sound goes on: " << Describe(busy);

    Recording replaced = Hear([&] { EXPECT_TRUE(PlaySoundW(pathB.c_str(), NULL, SND_FILENAME | SND_ASYNC)); }, 400);
    // Measures only the last 8192 frames, since the recording may begin with the old 700 Hz tone.
    EXPECT_NEAR(replaced.DominantHz(replaced.Frames() - 8192, 8192), 1200.0, 10.0) << "a new call replaces it";

    // The device must be free before the next call, or SND_NOWAIT would make it fail as it did
    // above.
    PlaySoundW(NULL, NULL, 0);
    Pause(150);
    Recording free = Hear([&] {
        EXPECT_TRUE(PlaySoundW(pathA.c_str(), NULL, SND_FILENAME | SND_NOWAIT | SND_NODEFAULT | SND_ASYNC));
    }, 400);
    EXPECT_NEAR(PitchAfterOnset(free), 700.0, 10.0) << "a free device plays: " << Describe(free);
}

TEST_F(SoundTest, SyncPlaybackAndMemoryImages)
{
    Tone t;
    t.hz = 900;
    t.seconds = 0.3;
    std::u16string path = WriteTone("short", t, SF_FORMAT_PCM_16);
    // Without SND_ASYNC a loop would never return to its caller, so the call is refused.
    EXPECT_FALSE(PlaySoundW(path.c_str(), NULL, SND_FILENAME | SND_LOOP)) << "a loop needs SND_ASYNC";
    EXPECT_TRUE(PlaySoundW(path.c_str(), NULL, SND_FILENAME));
    Recording after = Hear([] {}, 300);
    EXPECT_LT(PeakAfterStart(after), kQuiet) << "without SND_ASYNC the call returns when the sound has ended";

    // A whole wave image in memory, which may go away once the call returned.
    std::vector<uint8_t> *image = new std::vector<uint8_t>;
    {
        // This is the file WriteTone made above under the name "short".
        std::filesystem::path file = WindowsDir() / "short.wav";
        FILE *f = fopen(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            image->insert(image->end(), buf, buf + n);
        fclose(f);
    }
    Recording mem = Hear([&] {
        // With SND_MEMORY the pointer is taken as the wave image itself and not as a name.
        EXPECT_TRUE(PlaySoundW(reinterpret_cast<LPCWSTR>(image->data()), NULL, SND_MEMORY | SND_ASYNC | SND_NODEFAULT));
        // Zeroing before the delete matters: freed memory often keeps its bytes, and a player
        // still reading them might pass unnoticed. The tone is heard only if the call took its own
        // copy.
        std::fill(image->begin(), image->end(), 0);
        delete image;
    }, 300);
    EXPECT_NEAR(PitchAfterOnset(mem), 900.0, 10.0) << Describe(mem);
}

} // namespace
