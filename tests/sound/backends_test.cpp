// Where the sound goes: the sound server that the environment names when a sound plays,
// else ALSA's default device (here a file, read back sample by sample), and, when
// nothing can play, a line that says so.

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include <sndfile.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

const DWORD kLoopBeep = SND_RESOURCE | SND_LOOP | SND_ASYNC;

bool Loud(const lbtest::Recording &r) { return r.Frames() > 0 && r.Peak(0, r.Frames()) > 3000; }

TEST(SoundServer, PlaysOnTheServerTheEnvironmentNamesAtThatTime)
{
    lbtest::PulseServer first, second;
    std::string why;
    ASSERT_TRUE(first.Start(&why)) << why;
    ASSERT_TRUE(PlaySoundW(MAKEINTRESOURCE(132), GetModuleHandleW(nullptr), kLoopBeep));
    EXPECT_TRUE(lbtest::WaitFor(3000, [&] { return Loud(first.Record(200)); }));
    PlaySoundW(nullptr, nullptr, 0);

    // Another server is named now (PULSE_SERVER points at it): the next sound goes there.
    ASSERT_TRUE(second.Start(&why)) << why;
    ASSERT_TRUE(PlaySoundW(MAKEINTRESOURCE(132), GetModuleHandleW(nullptr), kLoopBeep));
    EXPECT_TRUE(lbtest::WaitFor(3000, [&] { return Loud(second.Record(200)); })) << "not on the server named now";
    EXPECT_FALSE(Loud(first.Record(300))) << "still on the server of the first sound";
    PlaySoundW(nullptr, nullptr, 0);
}

class NoSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = lbtest::RuntimeBase() / "alsa";
        std::filesystem::create_directories(dir);
        setenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str(), 1);
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    }
    void TearDown() override { PlaySoundW(nullptr, nullptr, 0); }

    void Configure(const std::string &text) { std::ofstream(dir / "asound.conf") << text; }

    std::filesystem::path dir;
};

// The beep's frames as libsndfile reads them from the program's resource. The platform
// scales each sample on its own way to 16 bits, which may differ from this by one step.
std::vector<int16_t> Beep()
{
    HMODULE h = GetModuleHandleW(nullptr);
    HRSRC r = FindResourceW(h, MAKEINTRESOURCE(132), u"WAVE");
    if (!r)
        return {};
    std::string path = (lbtest::RuntimeBase() / "beep.wav").string();
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char *>(LockResource(LoadResource(h, r))), SizeofResource(h, r));
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
    samples.resize(static_cast<size_t>(sf_read_short(f, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(f);
    return samples;
}

TEST_F(NoSoundServer, TheBeepLoopsWithoutAGapOnAlsasDefaultDevice)
{
    std::string out = (dir / "played.wav").string();
    Configure("pcm.!default {\n  type file\n  slave.pcm \"sink\"\n  file \"" + out +
              "\"\n  format \"wav\"\n}\npcm.sink {\n  type null\n}\n");
    std::vector<int16_t> beep = Beep();
    ASSERT_GT(beep.size(), 2000u);

    ASSERT_TRUE(PlaySoundW(MAKEINTRESOURCE(132), GetModuleHandleW(nullptr), kLoopBeep));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    PlaySoundW(nullptr, nullptr, 0);

    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos) << "the device wrote no wave file (" << bytes.size() << " bytes)";
    ASSERT_EQ(bytes.compare(22, 2, std::string("\x02\x00", 2)), 0) << "not the beep's two channels";
    const auto *s = reinterpret_cast<const int16_t *>(bytes.data() + data + 8);
    size_t samples = (bytes.size() - data - 8) / 2;
    size_t frames = samples / 2;
    // About 1.5 s of the 70 ms beep, each round the clip and exactly the round before:
    // no gap at a seam.
    const size_t n = beep.size();
    EXPECT_GT(samples, n * 12) << frames << " frames";
    EXPECT_LT(samples, n * 40) << "faster than it plays: " << frames << " frames";
    size_t mismatch = samples;
    for (size_t i = 0; i < samples && mismatch == samples; ++i)
        if (std::abs(s[i] - beep[i % n]) > 1 || (i >= n && s[i] != s[i - n]))
            mismatch = i;
    EXPECT_EQ(mismatch, samples) << "differs from the looped beep at frame " << mismatch / 2;
}

TEST_F(NoSoundServer, NothingAtAllCanPlayAndItSaysSo)
{
    Configure("pcm.!default {\n  type hw\n  card 31\n}\n");
    std::string log = (dir / "stderr").string();
    int saved = dup(2);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    EXPECT_TRUE(PlaySoundW(MAKEINTRESOURCE(132), GetModuleHandleW(nullptr), kLoopBeep));
    bool said = lbtest::WaitFor(5000, [&] {
        std::ifstream in(log);
        std::stringstream t;
        t << in.rdbuf();
        return t.str().find("the alarm cannot sound") != std::string::npos;
    });
    dup2(saved, 2);
    close(saved);
    EXPECT_TRUE(said) << "no word of the silent ring on stderr";
}

} // namespace
