// The wave files that a new device comes with.

#include "soundtest.h"

#include <algorithm>
#include <cmath>

using namespace lbtest;

namespace {

// Every tone is compared with all those before it, so no two files may lie within 50 Hz of each
// other.
TEST_F(SoundTest, NewDeviceComesWithDistinctAlarmTones)
{
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(u"\\Windows\\*.wav", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "no wave files in a new device's \\Windows";
    do
        names.emplace_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    ASSERT_GE(names.size(), 3u);

    std::vector<double> pitches;
    for (const std::u16string &file : names) {
        // The search returns bare file names, so the folder has to be put back in front before
        // playing.
        std::u16string path = u"\\Windows\\" + file;
        std::string name(file.begin(), file.end());
        Recording r = Hear([&] { EXPECT_TRUE(PlaySoundW(path.c_str(), NULL, SND_FILENAME | SND_ASYNC | SND_NODEFAULT)); }, 500);
        long on = r.FirstLoud(kLoud);
        ASSERT_GE(on, 0) << name << " is not heard: " << Describe(r);
        EXPECT_GT(r.Peak(on, kRate / 2), 8000) << name << " is loud enough for an alarm";
        // A peak of exactly 32767, the largest 16-bit sample, already counts as clipping.
        EXPECT_LT(r.Peak(on, kRate / 2), 32767) << name << " does not clip";
        double hz = PitchAfterOnset(r, 0.01);
        for (double other : pitches)
            EXPECT_GT(std::fabs(hz - other), 50.0) << name << " sounds like another tone (" << hz << " Hz)";
        pitches.push_back(hz);
        // Stopping and pausing keeps the end of this tone out of the next recording, where it
        // would spoil the pitch.
        PlaySoundW(NULL, NULL, 0);
        Pause(150);
    }
}

} // namespace
