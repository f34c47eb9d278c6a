/*
 * Makes the wave files that the sound tests play, all in the Windows folder of the device root.
 * Clean tones go from ToneSamples through libsndfile, which writes the header; raw images are put
 * together byte by byte in WaveImage, where the header can lie, and saved by WriteBytes. Both
 * writers return the handheld path, not the host's.
 */
#include "wavefiles.h"

#include "support/testenv.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>

namespace lbtest {

std::filesystem::path WindowsDir()
{
    // The platform makes the root and its Windows folder on first use.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(TEXT("\\Windows\\*"), &fd);
    if (h != INVALID_HANDLE_VALUE)
        FindClose(h);
    return Root() / "Windows";
}

std::vector<float> ToneSamples(const Tone &t, bool loopable)
{
    size_t n = t.frames ? t.frames : static_cast<size_t>(t.seconds * t.rate);
    std::vector<float> out(n * t.channels);
    // At 44100 Hz the ramp is 220 samples (220.5 cut), and the first and last samples are exactly
    // 0. With a ramp of 0 neither branch below is taken, so nothing is divided by zero.
    const size_t ramp = loopable ? 0 : static_cast<size_t>(0.005 * t.rate);
    for (size_t i = 0; i < n; ++i) {
        double env = 1.0;
        if (i < ramp)
            env = double(i) / ramp;
        else if (n - i <= ramp)
            env = double(n - i - 1) / ramp;
        float v = static_cast<float>(t.amplitude * env * std::sin(2 * M_PI * t.hz * i / t.rate));
        for (int c = 0; c < t.channels; ++c)
            out[i * t.channels + c] = v;
    }
    return out;
}

std::u16string WriteTone(const std::string &name, const Tone &t, int sfSubtype, bool loopable)
{
    std::filesystem::path file = WindowsDir() / (name + ".wav");
    SF_INFO info{};
    info.samplerate = t.rate;
    info.channels = t.channels;
    info.format = SF_FORMAT_WAV | sfSubtype;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (f) {
        std::vector<float> s = ToneSamples(t, loopable);
        sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / t.channels));
        // Closing completes the header and the file, so it must come before the path is handed to
        // a player.
        sf_close(f);
    }
    std::string path = "\\Windows\\" + name + ".wav";
    return std::u16string(path.begin(), path.end());
}

std::u16string WriteBytes(const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::ofstream(WindowsDir() / (name + ".wav"), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string path = "\\Windows\\" + name + ".wav";
    return std::u16string(path.begin(), path.end());
}

static void PutLE(std::vector<uint8_t> &out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds a 44-byte header and then the data. A size of 0 means the true one, so 2000 bytes of data
// give a RIFF size of 2036.
std::vector<uint8_t> WaveImage(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                               const std::vector<uint8_t> &data, uint32_t riffSize, uint32_t dataSize)
{
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    PutLE(out, riffSize ? riffSize : 36 + static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(out, 16, 4);
    PutLE(out, format, 2);
    PutLE(out, channels, 2);
    PutLE(out, rate, 4);
    // Worked out from the fields given, lies included: fewer than 8 bits count as 0 bytes, and the
    // product wraps at 32 bits.
    PutLE(out, rate * channels * (bits / 8), 4);
    PutLE(out, channels * (bits / 8), 2);
    PutLE(out, bits, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLE(out, dataSize ? dataSize : static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace lbtest
