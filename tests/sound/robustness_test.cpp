// Broken and hostile files, a missing sound server, a server without a sink, and a
// server that goes away and comes back.

#include "soundtest.h"

#include <sndfile.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace lbtest;

namespace {

// The bytes climb by 37 and wrap at 256, so byte 7 is 259 - 256 = 3; the pattern is the same on
// every run.
std::vector<uint8_t> ToneBytes(size_t n)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(i * 37);
    return d;
}

// Reseeds the process-wide generator, so a seed gives the same bytes again. Later rand() calls
// carry on from where this one stopped.
std::vector<uint8_t> Noise(size_t n, unsigned seed)
{
    srand(seed);
    std::vector<uint8_t> d(n);
    for (auto &b : d)
        b = static_cast<uint8_t>(rand());
    return d;
}

// Overwrites four bytes in place, lowest first. The range is not checked, so at + 4 must not pass
// the end of v.
void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Each file either plays (whatever it holds), or plays the default sound, or nothing:
// the calls return, the process lives, and the next good sound is heard.
TEST_F(SoundTest, BrokenAndHostileFilesNeitherCrashNorHang)
{
    const std::vector<uint8_t> pcm = ToneBytes(2000);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::vector<uint8_t> good = WaveImage(1, 2, 22050, 16, pcm);
    files.push_back({"truncated_header", std::vector<uint8_t>(good.begin(), good.begin() + 20)});
    // The header takes 44 bytes, so 47 leave three bytes of data, less than one 4-byte frame,
    // under a header that claims 2000.
    files.push_back({"truncated_data", std::vector<uint8_t>(good.begin(), good.begin() + 47)});
    files.push_back({"huge_sizes", WaveImage(1, 2, 22050, 16, pcm, 0xFFFFFFF0, 0xFFFFFFF0)});
    files.push_back({"no_channels", WaveImage(1, 0, 22050, 16, pcm)});
    // The frame size wraps as well: 65535 * 2 = 131070 is cut to 16 bits and stored as 65534.
    files.push_back({"many_channels", WaveImage(1, 65535, 22050, 16, pcm)});
    files.push_back({"rate_zero", WaveImage(1, 2, 0, 16, pcm)});
    files.push_back({"rate_huge", WaveImage(1, 2, 0xFFFFFFFF, 16, pcm)});
    files.push_back({"bits_zero", WaveImage(1, 2, 22050, 0, pcm)});
    files.push_back({"bits_odd", WaveImage(1, 2, 22050, 12345, pcm)});
    files.push_back({"unknown_format", WaveImage(0x1234, 2, 22050, 16, pcm)});
    // 4 / 8 is 0 in whole numbers, so the frame size is 0 too, and the 16-byte fmt chunk ends
    // before any coefficient table.
    files.push_back({"adpcm_without_table", WaveImage(2, 2, 22050, 4, pcm)});
    files.push_back({"ima_block_zero", WaveImage(0x11, 1, 22050, 0, pcm)});
    std::vector<uint8_t> fmtHuge = good;
    Put32(fmtHuge, 16, 0xFFFFFFF0);
    files.push_back({"fmt_size_huge", fmtHuge});
    files.push_back({"noise", Noise(65536, 1)});
    std::vector<uint8_t> riffNoise = Noise(65536, 2);
    std::copy(good.begin(), good.begin() + 12, riffNoise.begin());
    files.push_back({"riff_noise", riffNoise});
    std::vector<uint8_t> headerNoise = good;
    // Bytes 20 to 35 are the body of the fmt chunk; the names and lengths around it stay good.
    // These rand() calls continue from Noise(65536, 2), so moving them changes the file.
    for (size_t i = 20; i < 36; ++i)
        headerNoise[i] = static_cast<uint8_t>(rand());
    files.push_back({"fmt_noise", headerNoise});

    // Keeps the order of files, with big.wav and the FIFO added behind them, so the loop up to
    // files.size() below leaves those two out.
    std::vector<std::u16string> paths;
    for (auto &f : files)
        paths.push_back(WriteBytes(f.first, f.second));

    // A file far over the size limit (sparse: it takes no disk), and a FIFO that no one
    // writes to, which would block a reader that opened it plainly.
    std::filesystem::path big = WindowsDir() / "big.wav";
    {
        std::vector<uint8_t> head = WaveImage(1, 2, 48000, 16, {}, 0xFFFFFFF0, 0xFFFFFFF0);
        // The stream is a temporary that closes at the end of this statement, so the header is in
        // the file before truncate stretches it to 200 MiB.
        std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char *>(head.data()), static_cast<std::streamsize>(head.size()));
        ASSERT_EQ(truncate(big.c_str(), off_t(200) << 20), 0);
        paths.push_back(u"\\Windows\\big.wav");
    }
    ASSERT_EQ(mkfifo((WindowsDir() / "fifo.wav").c_str(), 0600), 0);
    paths.push_back(u"\\Windows\\fifo.wav");

    for (const std::u16string &p : paths) {
        std::string name(p.begin(), p.end());
        SCOPED_TRACE(name);
        PlaySoundW(p.c_str(), NULL, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
        // Follows at once, so it may have to replace a sound that is still starting. The loop
        // keeps even a short file going until the stop below.
        PlaySoundW(p.c_str(), NULL, SND_FILENAME | SND_ASYNC | SND_LOOP);
        Pause(150);
        PlaySoundW(NULL, NULL, 0);
    }
    // Played to their ends, those that are short.
    for (size_t i = 0; i < files.size(); ++i)
        PlaySoundW(paths[i].c_str(), NULL, SND_FILENAME | SND_NODEFAULT);

    Tone t;
    t.hz = 700;
    std::u16string ok = WriteTone("good", t, SF_FORMAT_PCM_16);
    Recording r = Hear([&] { EXPECT_TRUE(PlaySoundW(ok.c_str(), NULL, SND_FILENAME | SND_ASYNC)); }, 300);
    EXPECT_NEAR(PitchAfterOnset(r), 700.0, 15.0) << "sound still works: " << Describe(r);
}

// A plain TEST, so no fixture starts a daemon; the variable must name the missing socket before
// the first sound call.
TEST(SoundNoServer, CallsFailQuietly)
{
    setenv("PULSE_SERVER", "unix:/nonexistent/lunabell-test/native", 1);
    g_hInst = GetModuleHandleW(NULL);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    // A marker: a failed read must leave the caller's word as it was.
    DWORD w = 0x12345678;
    EXPECT_NE(waveOutGetVolume(0, &w), (MMRESULT)MMSYSERR_NOERROR);
    EXPECT_EQ(w, 0x12345678u);
    EXPECT_NE(waveOutSetVolume(0, 0), (MMRESULT)MMSYSERR_NOERROR);
    // Nothing can play; the calls return all the same, the one without SND_ASYNC too.
    PlaySoundW(u"\\Windows\\nosuch.wav", NULL, SND_FILENAME | SND_ASYNC);
    PlaySoundW(u"\\Windows\\nosuch.wav", NULL, SND_FILENAME);
    for (int mode : {VOLCTRL_MAX, VOLCTRL_FADE15}) {
        g_nVolCtrl = mode;
        g_bUseBeep = 0;
        StartAlarmSound();
        StopAlarmSound();
        EXPECT_FALSE(g_bVolumeSaved);
    }
    PreviewWave(u"nosuch");
    EXPECT_TRUE(PlaySoundW(NULL, NULL, 0));
}

TEST_F(SoundTest, ServerWithoutASinkHasNoDevice)
{
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    int rc = -1;
    pulse.Pactl("unload-module module-null-sink", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    DWORD w = 7;
    EXPECT_NE(waveOutGetVolume(0, &w), (MMRESULT)MMSYSERR_NOERROR);
    pulse.Pactl("load-module module-null-sink sink_name=lbtest", &rc);
    // Asked straight after the load, with no pause, so the first call must already see the new
    // sink.
    EXPECT_EQ(waveOutGetNumDevs(), 1u) << "a new default sink is found";
}

TEST_F(SoundTest, ServerThatRestartsIsFoundAgain)
{
    Tone t;
    t.hz = 700;
    t.seconds = 1.0;
    std::u16string path = WriteTone("tone", t, SF_FORMAT_PCM_16);
    t.hz = 1200;
    std::u16string other = WriteTone("other", t, SF_FORMAT_PCM_16);
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    ASSERT_TRUE(PlaySoundW(path.c_str(), NULL, SND_FILENAME | SND_LOOP | SND_ASYNC));
    Pause(200);

    pulse.Stop();
    EXPECT_EQ(waveOutGetNumDevs(), 0u) << "the server is gone";
    std::string why;
    ASSERT_TRUE(pulse.Start(&why)) << why;
    // Nothing is played here, so any tone comes from the loop begun before the restart. Only the
    // last 8192 frames are judged, which leaves most of the 2.5 seconds for finding the server.
    Recording back = Hear([] {}, 2500);
    EXPECT_NEAR(back.DominantHz(back.Frames() - 8192, 8192), 700.0, 15.0)
        << "the loop that played comes back by itself: " << Describe(back);
    EXPECT_EQ(waveOutGetNumDevs(), 1u) << "the new server is found";
    ASSERT_EQ(waveOutSetVolume(0, 0x80008000), (MMRESULT)MMSYSERR_NOERROR);
    uint32_t l = 0, r = 0;
    ASSERT_TRUE(pulse.SinkVolume(l, r));
    // 0x8000 is 32768 of 65535. On PulseAudio's scale, where 65536 is full volume, that is just
    // over 32768.5, which rounds to 32769.
    EXPECT_EQ(l, 32769u);

    // An alarm that starts while there is no server sounds when one comes.
    pulse.Stop();
    // Must succeed with no server to play on. It also replaces the 700 Hz loop, so hearing that
    // one later would fail the pitch check.
    EXPECT_TRUE(PlaySoundW(other.c_str(), NULL, SND_FILENAME | SND_LOOP | SND_ASYNC));
    ASSERT_TRUE(pulse.Start(&why)) << why;
    Recording late = Hear([] {}, 2500);
    EXPECT_NEAR(late.DominantHz(late.Frames() - 8192, 8192), 1200.0, 15.0) << Describe(late);

    // And a stop while the server is away leaves nothing to come back.
    pulse.Stop();
    PlaySoundW(NULL, NULL, 0);
    ASSERT_TRUE(pulse.Start(&why)) << why;
    Recording none = Hear([] {}, 2500);
    EXPECT_LT(PeakAfterStart(none), kQuiet) << Describe(none);
}

} // namespace
