// The tones the platform makes itself (the default chime, the device's wave files) and
// the wave file images it writes: plain arithmetic, no decoder, so that the device's
// sounds are made without the sound stack.

#include "sound_internal.h"

#include <algorithm>
#include <cmath>

namespace {

void SndPutLE(std::vector<uint8_t> &out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

namespace lb {

void SndAddPartial(std::vector<float> &buf, uint32_t rate, double start, double length, double freq,
                   double amp, double attack, double decay)
{
    const double release = 0.004;
    size_t first = static_cast<size_t>(start * rate);
    size_t count = static_cast<size_t>(length * rate);
    if (buf.size() < first + count)
        buf.resize(first + count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
        double t = double(i) / rate;
        double env = attack > 0 && t < attack ? t / attack : 1.0;
        if (decay > 0)
            env *= std::exp(-(t - std::min(t, attack)) / decay);
        double left = length - t;
        if (left < release)
            env *= left / release;
        buf[first + i] += static_cast<float>(amp * env * std::sin(2.0 * M_PI * freq * t));
    }
}

SndClip SndClipFromFloat(const std::vector<float> &buf, uint32_t rate)
{
    SndClip clip;
    clip.rate = rate;
    clip.channels = 1;
    clip.samples.reserve(buf.size());
    for (float v : buf)
        clip.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
    return clip;
}

// Two notes a fifth apart, high then low, as a chime sounds: G6 then C6, each with a
// weak octave partial. Its pitches are kept apart from the program's beep (2.1 kHz and
// above), so that one is never taken for the other.
std::shared_ptr<const SndClip> SndDefaultClip()
{
    static const std::shared_ptr<const SndClip> clip = [] {
        const uint32_t rate = 44100;
        std::vector<float> buf(static_cast<size_t>(0.75 * rate), 0.0f);
        SndAddPartial(buf, rate, 0.0, 0.22, 1568.0, 0.55, 0.004, 0.12);
        SndAddPartial(buf, rate, 0.0, 0.22, 3136.0, 0.08, 0.004, 0.06);
        SndAddPartial(buf, rate, 0.20, 0.45, 1046.5, 0.60, 0.004, 0.18);
        SndAddPartial(buf, rate, 0.20, 0.45, 2093.0, 0.08, 0.004, 0.08);
        return std::make_shared<const SndClip>(SndClipFromFloat(buf, rate));
    }();
    return clip;
}

std::vector<uint8_t> SndEncodeWave(const SndClip &clip)
{
    const uint32_t dataBytes = static_cast<uint32_t>(clip.samples.size() * 2);
    const uint32_t blockAlign = clip.channels * 2;
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    SndPutLE(out, 36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    SndPutLE(out, 16, 4);
    SndPutLE(out, 1, 2); // PCM
    SndPutLE(out, clip.channels, 2);
    SndPutLE(out, clip.rate, 4);
    SndPutLE(out, clip.rate * blockAlign, 4);
    SndPutLE(out, blockAlign, 2);
    SndPutLE(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    SndPutLE(out, dataBytes, 4);
    for (int16_t s : clip.samples)
        SndPutLE(out, static_cast<uint16_t>(s), 2);
    return out;
}

} // namespace lb
