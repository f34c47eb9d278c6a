// The fixture of the sound tests: a private PulseAudio daemon whose null sink is the
// default sink, and helpers that record what it plays and check it.
#pragma once

#include <gtest/gtest.h>

#include "support/pulse.h"
#include "wavefiles.h"

#include "core/state.h"
#include "sound/alarmsound.h"
#include "sound/volume.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace lbtest {

constexpr int kRate = Recording::kRate;
constexpr int kLoud = 2000;  // a sound is playing
constexpr int kQuiet = 100;  // nothing is (the null sink is exactly silent)
// A recording begins with what was already on its way to the recorder: the sink's
// output of the last few tens of milliseconds.
constexpr size_t kInFlight = kRate / 10;

inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(pulse.Start(&why)) << "needs a private PulseAudio daemon: " << why;
        g_hInst = GetModuleHandleW(NULL);
        g_nVolCtrl = VOLCTRL_NONE;
    }
    void TearDown() override { PlaySoundW(NULL, NULL, 0); }

    // Records the sink while `action` runs and for `ms` after it.
    Recording Hear(const std::function<void()> &action, int ms)
    {
        std::string why;
        EXPECT_TRUE(pulse.StartRecording(&why)) << why;
        action();
        Pause(ms);
        return pulse.StopRecording();
    }

    // The dominant pitch from `fromSec` after the sound began, or -1 when nothing
    // was heard.
    static double PitchAfterOnset(const Recording &r, double fromSec = 0.03, size_t window = 4096)
    {
        long on = r.FirstLoud(kLoud);
        if (on < 0)
            return -1;
        return r.DominantHz(static_cast<size_t>(on + fromSec * kRate), window);
    }

    // The loudest sample once what was in flight at the start has passed.
    static int PeakAfterStart(const Recording &r)
    {
        EXPECT_GT(r.Frames(), kInFlight + kRate / 10) << "recording too short";
        return r.Peak(kInFlight, r.Frames());
    }

    static std::string Describe(const Recording &r)
    {
        return "recorded " + std::to_string(r.Frames()) + " frames, peak " +
               std::to_string(r.Peak(0, r.Frames())) + ", first loud frame " + std::to_string(r.FirstLoud(kLoud));
    }

    PulseServer pulse;
};

} // namespace lbtest
