// Wave files for the sound tests, written into the device root: clean tones in many
// encodings, and broken or hostile files.
#pragma once

#include "platform/win32.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lbtest {

struct Tone {
    double hz = 700.0;
    double seconds = 0.5;
    int rate = 44100;
    int channels = 1;
    double amplitude = 0.5; // of full scale
    size_t frames = 0;      // when set, the exact length in frames (overrides seconds)
};

// The sine of a tone, a whole number of samples long, fading in and out over 5 ms
// unless `loopable` (then it starts and ends mid-wave, ready to be repeated).
std::vector<float> ToneSamples(const Tone &t, bool loopable);

// Writes `\Windows\<name>.wav` of the device root with libsndfile in the given
// encoding (an SF_FORMAT_ subtype); returns the handheld path.
std::u16string WriteTone(const std::string &name, const Tone &t, int sfSubtype, bool loopable = false);

// Writes raw bytes as `\Windows\<name>.wav`; returns the handheld path.
std::u16string WriteBytes(const std::string &name, const std::vector<uint8_t> &bytes);

// The bytes of a 16-bit PCM wave file with the given header fields, so that a test can
// lie in them.
std::vector<uint8_t> WaveImage(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                               const std::vector<uint8_t> &data, uint32_t riffSize = 0, uint32_t dataSize = 0);

std::filesystem::path WindowsDir();

} // namespace lbtest
