// The device's own wave files, written into a new Windows folder, as a new handheld
// comes with its sounds. Every tone is made here; each clip ends in a short rest so
// that it loops as a rhythm, and starts and ends at silence so the seam never clicks.

#include "internal.h"
#include "sound_internal.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr uint32_t kDevRate = 22050;

// A struck bell: inharmonic partials, the higher ones dying first.
std::vector<float> DevBell()
{
    std::vector<float> buf(static_cast<size_t>(1.8 * kDevRate), 0.0f);
    const double f = 660.0;
    const struct { double ratio, amp, decay; } partials[] = {
        {0.5, 0.15, 0.90}, {1.0, 0.32, 0.60}, {1.19, 0.17, 0.45}, {1.56, 0.12, 0.35}, {2.0, 0.11, 0.30}, {2.74, 0.06, 0.20},
    };
    for (const auto &p : partials)
        lb::SndAddPartial(buf, kDevRate, 0.0, 1.75, f * p.ratio, p.amp, 0.002, p.decay);
    return buf;
}

// A rising arpeggio, C6 E6 G6 C7, soft mallet notes.
std::vector<float> DevMorning()
{
    std::vector<float> buf(static_cast<size_t>(1.5 * kDevRate), 0.0f);
    const double notes[] = {1046.5, 1318.5, 1568.0, 2093.0};
    for (int i = 0; i < 4; ++i) {
        lb::SndAddPartial(buf, kDevRate, 0.16 * i, 0.5, notes[i], 0.45, 0.003, 0.12);
        lb::SndAddPartial(buf, kDevRate, 0.16 * i, 0.5, notes[i] * 4.0, 0.05, 0.001, 0.02);
    }
    return buf;
}

// A digital watch: four quick square-ish beeps, then a rest.
std::vector<float> DevDigital()
{
    std::vector<float> buf(static_cast<size_t>(1.0 * kDevRate), 0.0f);
    for (int i = 0; i < 4; ++i) {
        double t = 0.12 * i;
        lb::SndAddPartial(buf, kDevRate, t, 0.07, 2048.0, 0.50, 0.002, 0.0);
        lb::SndAddPartial(buf, kDevRate, t, 0.07, 6144.0, 0.16, 0.002, 0.0);
        lb::SndAddPartial(buf, kDevRate, t, 0.07, 10240.0, 0.09, 0.002, 0.0);
    }
    return buf;
}

// Birdsong: a few quick upward chirps.
std::vector<float> DevBirdsong()
{
    std::vector<float> buf(static_cast<size_t>(1.4 * kDevRate), 0.0f);
    const double starts[] = {0.0, 0.11, 0.22, 0.55};
    for (double start : starts) {
        const double len = 0.08, f0 = 2600.0, f1 = 4200.0;
        size_t first = static_cast<size_t>(start * kDevRate);
        size_t n = static_cast<size_t>(len * kDevRate);
        double phase = 0.0;
        for (size_t i = 0; i < n; ++i) {
            double x = double(i) / n;
            double f = f0 + (f1 - f0) * x * x;
            phase += 2.0 * M_PI * f / kDevRate;
            double env = std::sin(M_PI * x); // rises from and falls to silence
            buf[first + i] += static_cast<float>(0.5 * env * env * std::sin(phase));
        }
    }
    return buf;
}

bool DevWrite(const std::filesystem::path &file, const std::vector<float> &samples)
{
    std::vector<uint8_t> image = lb::SndEncodeWave(lb::SndClipFromFloat(samples, kDevRate));
    FILE *f = std::fopen(file.c_str(), "wbx");
    if (!f)
        return false;
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

void SoundSeedWindowsFolder(const std::filesystem::path &windowsDir)
{
    DevWrite(windowsDir / "Bell.wav", DevBell());
    DevWrite(windowsDir / "Birdsong.wav", DevBirdsong());
    DevWrite(windowsDir / "Digital.wav", DevDigital());
    DevWrite(windowsDir / "Morning.wav", DevMorning());
}
