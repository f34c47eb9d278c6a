// Sound decoding with libsndfile, from memory.

#include "sound_internal.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// libsndfile reads the image through these callbacks; nothing touches the disk.
struct SndMemory {
    const unsigned char *data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t SndMemLength(void *user) { return static_cast<SndMemory *>(user)->size; }

sf_count_t SndMemSeek(sf_count_t offset, int whence, void *user)
{
    SndMemory *m = static_cast<SndMemory *>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    sf_count_t to = base + offset;
    if (to < 0 || to > m->size)
        return -1;
    m->pos = to;
    return m->pos;
}

sf_count_t SndMemRead(void *ptr, sf_count_t count, void *user)
{
    SndMemory *m = static_cast<SndMemory *>(user);
    if (count <= 0)
        return 0;
    sf_count_t n = std::min(count, m->size - m->pos);
    std::memcpy(ptr, m->data + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t SndMemWrite(const void *, sf_count_t, void *) { return 0; }
sf_count_t SndMemTell(void *user) { return static_cast<SndMemory *>(user)->pos; }

struct SndFileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};

} // namespace

namespace lb {

bool SndDecode(const void *data, size_t size, SndClip &clip, const std::atomic<bool> *cancel)
{
    clip = SndClip{};
    if (!data || size == 0)
        return false;
    SndMemory mem{static_cast<const unsigned char *>(data), static_cast<sf_count_t>(std::min(size, kSndMaxFileBytes)), 0};
    SF_VIRTUAL_IO io{SndMemLength, SndMemSeek, SndMemRead, SndMemWrite, SndMemTell};
    SF_INFO info{};
    // Opening writes libsndfile's one global error text when it fails: one at a time.
    static std::mutex opening;
    std::unique_lock<std::mutex> hold(opening);
    std::unique_ptr<SNDFILE, SndFileCloser> f(sf_open_virtual(&io, SFM_READ, &info, &mem));
    hold.unlock();
    if (!f)
        return false;
    if (info.channels < 1 || static_cast<uint32_t>(info.channels) > kSndMaxChannels || info.samplerate < 1000 ||
        info.samplerate > 384000)
        return false;
    // Read as float, which libsndfile gives normalised to -1..1 from every encoding
    // (reading a float file as 16-bit would skip that scaling), then clip to 16 bits.
    sf_command(f.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

    const size_t ch = static_cast<size_t>(info.channels);
    const size_t maxFrames = kSndMaxSamples / ch;
    // The header's frame count may be a lie: reserve a little, grow as frames arrive.
    if (info.frames > 0)
        clip.samples.reserve(std::min<size_t>(static_cast<size_t>(info.frames), size_t(1) << 20) * ch);
    std::vector<float> chunk(4096 * ch);
    size_t frames = 0;
    while (frames < maxFrames) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        sf_count_t want = static_cast<sf_count_t>(std::min<size_t>(4096, maxFrames - frames));
        sf_count_t got = sf_readf_float(f.get(), chunk.data(), want);
        if (got <= 0)
            break;
        for (size_t i = 0; i < static_cast<size_t>(got) * ch; ++i) {
            float v = chunk[i];
            v = v != v ? 0.0f : std::clamp(v, -1.0f, 1.0f); // NaN from a hostile float file
            clip.samples.push_back(static_cast<int16_t>(std::lrint(v * 32767.0f)));
        }
        frames += static_cast<size_t>(got);
    }
    if (frames == 0) {
        clip.samples.clear();
        return false;
    }
    clip.rate = static_cast<uint32_t>(info.samplerate);
    clip.channels = static_cast<uint32_t>(ch);
    clip.samples.shrink_to_fit();
    return true;
}

} // namespace lb
