// The ALSA engine: where no sound server answers, the process's one sound plays on ALSA's
// default device, fed by a thread of its own, and the volume word is that of ALSA's
// default mixer, on its main playback control. Every entry point is in this file.

#include "sound_internal.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr unsigned kAlsaLatencyUs = 100000;
constexpr snd_pcm_uframes_t kAlsaChunkFrames = 1024;
// A device that takes frames faster than it plays them (a file, the null device) is
// kept to the clock: never more than this ahead of real time.
constexpr auto kAlsaMostAhead = std::chrono::milliseconds(200);

// ALSA's library writes its own diagnostics to stderr: on a machine without a sound
// card, a dozen lines for every probe. What matters to the user is said once, elsewhere.
void AlsaSilence(const char *, int, const char *, int, const char *, ...) {}

void AlsaQuiet()
{
    static const bool once = (snd_lib_error_set_handler(AlsaSilence), true);
    (void)once;
}

struct AlsaPlayback {
    std::thread feeder;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    uint64_t ticket = 0;
};

// Writes the clip, round and round when it loops: its last frame is followed directly by
// its first, so the seam has no gap.
void AlsaFeed(snd_pcm_t *pcm, std::shared_ptr<const lb::SndClip> clip, bool loop, AlsaPlayback *p)
{
    using Clock = std::chrono::steady_clock;
    const size_t ch = clip->channels;
    const size_t total = clip->Frames();
    size_t pos = 0;
    uint64_t written = 0;
    const auto start = Clock::now();
    while (!p->stop.load()) {
        if (pos == total) {
            if (!loop)
                break;
            pos = 0;
        }
        snd_pcm_uframes_t n = std::min<snd_pcm_uframes_t>(kAlsaChunkFrames, total - pos);
        snd_pcm_sframes_t r = snd_pcm_writei(pcm, clip->samples.data() + pos * ch, n);
        if (r < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(r), 1) < 0)
                break;
            continue;
        }
        pos += static_cast<size_t>(r);
        written += static_cast<uint64_t>(r);
        auto due = start + std::chrono::microseconds(written * 1000000 / clip->rate);
        while (!p->stop.load() && due - Clock::now() > kAlsaMostAhead)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (p->stop.load())
        snd_pcm_drop(pcm);
    else
        snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    p->done.store(true);
}

class AlsaEngine {
public:
    static AlsaEngine &Get()
    {
        static AlsaEngine *e = new AlsaEngine; // feeders may outlive main()
        return *e;
    }

    bool Start(std::shared_ptr<const lb::SndClip> clip, bool loop, uint64_t ticket)
    {
        Stop();
        if (!clip || clip->Frames() == 0)
            return false;
        AlsaQuiet();
        snd_pcm_t *pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
            return false;
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, clip->channels, clip->rate,
                               1, kAlsaLatencyUs) < 0) {
            snd_pcm_close(pcm);
            return false;
        }
        auto play = std::make_unique<AlsaPlayback>();
        play->ticket = ticket;
        try {
            play->feeder = std::thread(AlsaFeed, pcm, std::move(clip), loop, play.get());
        } catch (const std::system_error &) {
            snd_pcm_close(pcm);
            return false;
        }
        std::lock_guard<std::mutex> g(m_lock);
        m_play = std::move(play);
        return true;
    }

    void Stop()
    {
        std::unique_ptr<AlsaPlayback> old;
        {
            std::lock_guard<std::mutex> g(m_lock);
            old = std::move(m_play);
        }
        if (!old)
            return;
        old->stop.store(true);
        old->feeder.join(); // one chunk at most: the device is free for the next sound
    }

    bool Playing(uint64_t *ticket)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_play || m_play->done.load())
            return false;
        if (ticket)
            *ticket = m_play->ticket;
        return true;
    }

private:
    std::mutex m_lock;
    std::unique_ptr<AlsaPlayback> m_play;
};

// ALSA's default mixer and its main playback control ("Master", else "PCM", else the
// first control with a playback volume).
class AlsaMixer {
public:
    AlsaMixer()
    {
        AlsaQuiet();
        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return;
        }
        if (snd_mixer_attach(m_mixer, "default") < 0 || snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0)
            return;
        snd_mixer_elem_t *any = nullptr;
        for (snd_mixer_elem_t *e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e)) {
            if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_playback_volume(e))
                continue;
            std::string name = snd_mixer_selem_get_name(e);
            if (name == "Master" || (name == "PCM" && !m_elem))
                m_elem = e;
            if (!any)
                any = e;
        }
        if (!m_elem)
            m_elem = any;
        if (m_elem && snd_mixer_selem_get_playback_volume_range(m_elem, &m_min, &m_max) < 0)
            m_elem = nullptr;
        if (m_max <= m_min)
            m_elem = nullptr;
    }
    ~AlsaMixer()
    {
        if (m_mixer)
            snd_mixer_close(m_mixer);
    }
    AlsaMixer(const AlsaMixer &) = delete;
    AlsaMixer &operator=(const AlsaMixer &) = delete;

    bool Ok() const { return m_elem != nullptr; }

    bool Read(DWORD &word)
    {
        long left = 0, right = 0;
        if (snd_mixer_selem_get_playback_volume(m_elem, SND_MIXER_SCHN_FRONT_LEFT, &left) < 0)
            return false;
        if (snd_mixer_selem_is_playback_mono(m_elem) ||
            snd_mixer_selem_get_playback_volume(m_elem, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0)
            right = left;
        word = DWORD(Level(left)) | DWORD(Level(right)) << 16;
        return true;
    }

    bool Write(DWORD word)
    {
        long left = Raw(static_cast<uint16_t>(word & 0xFFFF)), right = Raw(static_cast<uint16_t>(word >> 16));
        if (snd_mixer_selem_is_playback_mono(m_elem))
            return snd_mixer_selem_set_playback_volume_all(m_elem, std::max(left, right)) >= 0;
        return snd_mixer_selem_set_playback_volume(m_elem, SND_MIXER_SCHN_FRONT_LEFT, left) >= 0 &&
               snd_mixer_selem_set_playback_volume(m_elem, SND_MIXER_SCHN_FRONT_RIGHT, right) >= 0;
    }

private:
    uint16_t Level(long raw) const
    {
        long long v = (static_cast<long long>(std::clamp(raw, m_min, m_max) - m_min) * 0xFFFF + (m_max - m_min) / 2) /
                      (m_max - m_min);
        return static_cast<uint16_t>(v);
    }
    long Raw(uint16_t level) const
    {
        return m_min + static_cast<long>((static_cast<long long>(level) * (m_max - m_min) + 0x7FFF) / 0xFFFF);
    }

    snd_mixer_t *m_mixer = nullptr;
    snd_mixer_elem_t *m_elem = nullptr;
    long m_min = 0, m_max = 0;
};

} // namespace

namespace lb {

bool SndAlsaStart(std::shared_ptr<const SndClip> clip, bool loop, uint64_t ticket)
{
    return AlsaEngine::Get().Start(std::move(clip), loop, ticket);
}
void SndAlsaStop() { AlsaEngine::Get().Stop(); }
bool SndAlsaPlaying(uint64_t *ticket) { return AlsaEngine::Get().Playing(ticket); }

UINT SndAlsaDeviceCount()
{
    AlsaMixer m;
    return m.Ok() ? 1 : 0;
}

MMRESULT SndAlsaReadVolume(DWORD &word)
{
    AlsaMixer m;
    if (!m.Ok())
        return MMSYSERR_NOTSUPPORTED;
    return m.Read(word) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT SndAlsaWriteVolume(DWORD word)
{
    AlsaMixer m;
    if (!m.Ok())
        return MMSYSERR_NOTSUPPORTED;
    return m.Write(word) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

} // namespace lb
