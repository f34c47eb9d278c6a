// The PulseAudio engine: one connection to the sound server, kept once made and made
// again when it fails, one playback stream for the process's one sound, and the
// default sink's volume and mute. Everything runs under the threaded mainloop's lock;
// the mainloop thread only runs the callbacks below and never calls program code.

#include "sound_internal.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

constexpr pa_usec_t kSndConnectUsec = 1500 * PA_USEC_PER_MSEC; // a server that does not answer
constexpr pa_usec_t kSndOperationUsec = 1000 * PA_USEC_PER_MSEC;
// Playback buffering: small enough that a sound starts at once, large enough that a
// busy machine does not underrun (an underrun would be a gap in a loop).
constexpr pa_usec_t kSndTargetUsec = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kSndRequestUsec = 25 * PA_USEC_PER_MSEC;

struct SndPlayback {
    pa_stream *stream = nullptr;
    pa_operation *drain = nullptr;
    std::shared_ptr<const lb::SndClip> clip;
    size_t pos = 0; // bytes into the clip's samples
    bool loop = false;
    bool fedAll = false;
    bool finished = false;
    uint64_t ticket = 0;
    std::vector<uint8_t> scratch;
};

class SndLock {
public:
    explicit SndLock(pa_threaded_mainloop *m) : m_loop(m) { pa_threaded_mainloop_lock(m_loop); }
    ~SndLock() { pa_threaded_mainloop_unlock(m_loop); }
    SndLock(const SndLock &) = delete;
    SndLock &operator=(const SndLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

int SndChannelSide(pa_channel_position_t p)
{
    switch (p) {
    case PA_CHANNEL_POSITION_FRONT_LEFT:
    case PA_CHANNEL_POSITION_REAR_LEFT:
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
    case PA_CHANNEL_POSITION_SIDE_LEFT:
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
        return -1;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
    case PA_CHANNEL_POSITION_REAR_RIGHT:
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
        return 1;
    default:
        return 0;
    }
}

class SndEngine {
public:
    static SndEngine &Get()
    {
        // Never destroyed: decoding threads and the mainloop thread may outlive main().
        static SndEngine *engine = new SndEngine;
        return *engine;
    }

    bool ServerReady()
    {
        if (!m_loop)
            return false;
        SndLock lock(m_loop);
        lb::SndSinkState st;
        return Connect() && QuerySink(st);
    }

    bool GetDefaultSink(lb::SndSinkState &st)
    {
        if (!m_loop)
            return false;
        SndLock lock(m_loop);
        return Connect() && QuerySink(st);
    }

    bool SetSinkVolume(uint32_t index, const std::vector<uint32_t> &volumes)
    {
        if (!m_loop || volumes.empty() || volumes.size() > PA_CHANNELS_MAX)
            return false;
        SndLock lock(m_loop);
        if (!Connect())
            return false;
        pa_cvolume cv;
        pa_cvolume_init(&cv);
        cv.channels = static_cast<uint8_t>(volumes.size());
        for (size_t i = 0; i < volumes.size(); ++i)
            cv.values[i] = std::min<uint32_t>(volumes[i], PA_VOLUME_MAX);
        Ack ack{this};
        return Finish(pa_context_set_sink_volume_by_index(m_ctx, index, &cv, &SndEngine::OnAck, &ack), ack);
    }

    bool SetSinkMute(uint32_t index, bool muted)
    {
        if (!m_loop)
            return false;
        SndLock lock(m_loop);
        if (!Connect())
            return false;
        Ack ack{this};
        return Finish(pa_context_set_sink_mute_by_index(m_ctx, index, muted ? 1 : 0, &SndEngine::OnAck, &ack), ack);
    }

    bool StartStream(std::shared_ptr<const lb::SndClip> clip, bool loop, uint64_t ticket)
    {
        if (!m_loop || !clip || clip->Frames() == 0)
            return false;
        SndLock lock(m_loop);
        StopLocked();
        if (!Connect()) {
            // An alarm that rings while the server is away sounds when it comes.
            if (!loop)
                return false;
            m_resume = Resume{std::move(clip), ticket};
            KeepForResume();
            return true;
        }
        return OpenStreamLocked(std::move(clip), loop, ticket);
    }

    void StopStream()
    {
        if (!m_loop)
            return;
        SndLock lock(m_loop);
        StopLocked();
    }

    bool StreamPlaying(uint64_t *ticket)
    {
        if (!m_loop)
            return false;
        SndLock lock(m_loop);
        if (m_resume.clip) { // a loop waiting for its server to come back
            if (ticket)
                *ticket = m_resume.ticket;
            return true;
        }
        if (!m_play || m_play->finished)
            return false;
        if (ticket)
            *ticket = m_play->ticket;
        return true;
    }

private:
    // Lock held, context ready: opens the stream for the clip.
    bool OpenStreamLocked(std::shared_ptr<const lb::SndClip> clip, bool loop, uint64_t ticket)
    {
        pa_sample_spec ss{PA_SAMPLE_S16NE, clip->rate, static_cast<uint8_t>(clip->channels)};
        pa_channel_map map;
        if (clip->channels == 1)
            pa_channel_map_init_mono(&map);
        else if (clip->channels == 2)
            pa_channel_map_init_stereo(&map);
        else
            pa_channel_map_init_extend(&map, clip->channels, PA_CHANNEL_MAP_WAVEEX);
        if (!pa_sample_spec_valid(&ss) || !pa_channel_map_compatible(&map, &ss))
            return false;

        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Lunabell sound");
        pa_stream *s = pa_stream_new_with_proplist(m_ctx, "Lunabell sound", &ss, &map, props);
        pa_proplist_free(props);
        if (!s)
            return false;

        auto play = std::make_unique<SndPlayback>();
        play->stream = s;
        play->clip = std::move(clip);
        play->loop = loop;
        play->ticket = ticket;
        pa_stream_set_state_callback(s, &SndEngine::OnStreamState, this);
        pa_stream_set_write_callback(s, &SndEngine::OnWrite, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kSndTargetUsec, &ss));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kSndRequestUsec, &ss));
        attr.fragsize = static_cast<uint32_t>(-1);
        m_play = std::move(play);
        if (pa_stream_connect_playback(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            ReleasePlaybackLocked();
            return false;
        }
        return true;
    }

    struct Ack {
        SndEngine *engine;
        bool done = false;
        bool ok = false;
    };
    struct SinkQuery {
        SndEngine *engine;
        lb::SndSinkState *state;
        bool done = false;
        bool found = false;
    };
    struct Deadline {
        SndEngine *engine;
        bool expired = false;
    };
    // A looping sound whose server went away: it starts again when the server is back.
    struct Resume {
        std::shared_ptr<const lb::SndClip> clip;
        uint64_t ticket = 0;
    };

    SndEngine()
    {
        m_loop = pa_threaded_mainloop_new();
        if (m_loop && pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }

    // Waits (lock held) until done() holds or the time is up.
    template <class Done> bool WaitFor(Done done, pa_usec_t usec)
    {
        if (done())
            return true;
        if (!m_ctx)
            return false;
        Deadline dl{this};
        pa_time_event *te = pa_context_rttime_new(m_ctx, pa_rtclock_now() + usec, &SndEngine::OnDeadline, &dl);
        while (!done() && !dl.expired)
            pa_threaded_mainloop_wait(m_loop);
        if (te) {
            pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
            api->time_free(te);
        }
        return done();
    }

    // What names the server to connect to; a change means another server.
    static std::string ServerNaming()
    {
        std::string naming;
        for (const char *name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR", "PULSE_CLIENTCONFIG"}) {
            const char *v = std::getenv(name);
            naming += v ? v : "";
            naming += '\n';
        }
        return naming;
    }

    bool Connect()
    {
        // The server the environment names now, not the one of an earlier connection,
        // unless a sound still plays through that one.
        if (m_ctx && m_naming != ServerNaming() && !(m_play && !m_play->finished) && !m_resume.clip)
            DropContext();
        if (m_ctx) {
            pa_context_state_t st = pa_context_get_state(m_ctx);
            if (st == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(st))
                DropContext();
        }
        if (!m_ctx && !BeginConnect())
            return false;
        pa_context *ctx = m_ctx;
        WaitFor([ctx] {
            pa_context_state_t st = pa_context_get_state(ctx);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        }, kSndConnectUsec);
        if (pa_context_get_state(m_ctx) != PA_CONTEXT_READY) {
            DropContext();
            return false;
        }
        ResumeLocked();
        return true;
    }

    // Lock held, no context: makes one and starts connecting (PULSE_SERVER and the
    // client configuration are read afresh, so a server that moved is found too).
    bool BeginConnect()
    {
        m_naming = ServerNaming();
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lunabell");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "lunabell");
        m_ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Lunabell", props);
        pa_proplist_free(props);
        if (!m_ctx)
            return false;
        pa_context_set_state_callback(m_ctx, &SndEngine::OnContextState, this);
        if (pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            DropContext();
            return false;
        }
        return true;
    }

    // Lock held, context ready: a loop that lost its server plays again, from its start.
    void ResumeLocked()
    {
        if (!m_resume.clip || (m_play && !m_play->finished))
            return;
        ReleasePlaybackLocked();
        Resume r = std::move(m_resume);
        m_resume = Resume{};
        OpenStreamLocked(std::move(r.clip), true, r.ticket);
    }

    // Lock held: a looping sound that loses its server is kept to be resumed, and a
    // timer tries the server once a second until it answers or the sound is stopped.
    void KeepForResume()
    {
        if (m_play && m_play->loop && m_play->clip && !m_resume.clip)
            m_resume = Resume{m_play->clip, m_play->ticket};
        if (!m_resume.clip)
            return;
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        struct timeval tv;
        pa_timeval_add(pa_gettimeofday(&tv), PA_USEC_PER_SEC);
        if (m_retry)
            api->time_restart(m_retry, &tv);
        else
            m_retry = api->time_new(api, &tv, &SndEngine::OnRetry, this);
    }

    void DropContext()
    {
        KeepForResume();
        ReleasePlaybackLocked();
        if (!m_ctx)
            return;
        pa_context_set_state_callback(m_ctx, nullptr, nullptr);
        pa_context_disconnect(m_ctx);
        pa_context_unref(m_ctx);
        m_ctx = nullptr;
    }

    // Waits for an operation whose callback fills `ack`; a server that stops answering
    // is dropped, to be connected again by the next call.
    template <class Result> bool Finish(pa_operation *op, Result &res)
    {
        if (!op)
            return false;
        pa_context *ctx = m_ctx;
        WaitFor([&res, ctx] { return res.done || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)); }, kSndOperationUsec);
        if (!res.done) {
            if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_operation_cancel(op);
            pa_operation_unref(op);
            DropContext();
            return false;
        }
        pa_operation_unref(op);
        if constexpr (std::is_same_v<Result, Ack>)
            return res.ok;
        else
            return res.found;
    }

    bool QuerySink(lb::SndSinkState &st)
    {
        SinkQuery q{this, &st};
        return Finish(pa_context_get_sink_info_by_name(m_ctx, "@DEFAULT_SINK@", &SndEngine::OnSinkInfo, &q), q);
    }

    // Lock held: the sound stops for good.
    void StopLocked()
    {
        m_resume = Resume{};
        ReleasePlaybackLocked();
    }

    void ReleasePlaybackLocked()
    {
        if (!m_play)
            return;
        if (m_play->drain) {
            if (pa_operation_get_state(m_play->drain) == PA_OPERATION_RUNNING)
                pa_operation_cancel(m_play->drain);
            pa_operation_unref(m_play->drain);
            m_play->drain = nullptr;
        }
        ReleaseStream(*m_play);
        m_play.reset();
    }

    static void ReleaseStream(SndPlayback &p)
    {
        if (!p.stream)
            return;
        pa_stream_set_state_callback(p.stream, nullptr, nullptr);
        pa_stream_set_write_callback(p.stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(p.stream)))
            pa_stream_disconnect(p.stream);
        pa_stream_unref(p.stream);
        p.stream = nullptr;
    }

    // --- callbacks, on the mainloop thread with the lock held ---

    static void OnContextState(pa_context *c, void *ud)
    {
        SndEngine *e = static_cast<SndEngine *>(ud);
        pa_context_state_t st = pa_context_get_state(c);
        if (c == e->m_ctx) {
            if (st == PA_CONTEXT_READY)
                e->ResumeLocked();
            else if (!PA_CONTEXT_IS_GOOD(st))
                e->KeepForResume();
        }
        pa_threaded_mainloop_signal(e->m_loop, 0);
    }

    static void OnRetry(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *ud)
    {
        SndEngine *e = static_cast<SndEngine *>(ud);
        if (!e->m_resume.clip && !(e->m_play && e->m_play->loop && e->m_play->finished))
            return;
        if (e->m_ctx && pa_context_get_state(e->m_ctx) == PA_CONTEXT_READY) {
            e->ResumeLocked();
            return;
        }
        if (e->m_ctx && PA_CONTEXT_IS_GOOD(pa_context_get_state(e->m_ctx))) {
            e->KeepForResume(); // still connecting: look again later
            return;
        }
        e->DropContext(); // keeps the sound and sets the next try
        e->BeginConnect();
        pa_threaded_mainloop_signal(e->m_loop, 0);
    }

    static void OnDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *ud)
    {
        Deadline *dl = static_cast<Deadline *>(ud);
        dl->expired = true;
        pa_threaded_mainloop_signal(dl->engine->m_loop, 0);
    }

    static void OnAck(pa_context *, int success, void *ud)
    {
        Ack *a = static_cast<Ack *>(ud);
        a->ok = success != 0;
        a->done = true;
        pa_threaded_mainloop_signal(a->engine->m_loop, 0);
    }

    static void OnSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *ud)
    {
        SinkQuery *q = static_cast<SinkQuery *>(ud);
        if (info && !q->found) {
            q->found = true;
            q->state->name = info->name ? info->name : "";
            q->state->index = info->index;
            q->state->muted = info->mute != 0;
            q->state->volumes.assign(info->volume.values, info->volume.values + info->volume.channels);
            q->state->sides.clear();
            for (unsigned i = 0; i < info->volume.channels; ++i)
                q->state->sides.push_back(i < info->channel_map.channels ? SndChannelSide(info->channel_map.map[i]) : 0);
        }
        if (eol != 0 || !info) {
            q->done = true;
            pa_threaded_mainloop_signal(q->engine->m_loop, 0);
        }
    }

    static void OnStreamState(pa_stream *s, void *ud)
    {
        SndEngine *e = static_cast<SndEngine *>(ud);
        if (e->m_play && e->m_play->stream == s && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            e->m_play->finished = true;
        pa_threaded_mainloop_signal(e->m_loop, 0);
    }

    static void OnDrained(pa_stream *s, int, void *ud)
    {
        SndEngine *e = static_cast<SndEngine *>(ud);
        if (e->m_play && e->m_play->stream == s) {
            e->m_play->finished = true;
            ReleaseStream(*e->m_play); // the sound has ended: leave the sink
        }
        pa_threaded_mainloop_signal(e->m_loop, 0);
    }

    // Feeds the clip. A looping clip is copied round and round into each request, so
    // that its last frame is followed directly by its first: the seam has no gap.
    static void OnWrite(pa_stream *s, size_t nbytes, void *ud)
    {
        SndEngine *e = static_cast<SndEngine *>(ud);
        SndPlayback *p = e->m_play.get();
        if (!p || p->stream != s || p->fedAll)
            return;
        const auto *data = reinterpret_cast<const uint8_t *>(p->clip->samples.data());
        const size_t total = p->clip->samples.size() * sizeof(int16_t);
        const size_t frame = p->clip->channels * sizeof(int16_t);
        nbytes -= nbytes % frame;
        if (nbytes == 0)
            nbytes = frame;
        p->scratch.resize(nbytes);
        size_t filled = 0;
        while (filled < nbytes) {
            if (p->pos == total) {
                if (!p->loop)
                    break;
                p->pos = 0;
            }
            size_t k = std::min(total - p->pos, nbytes - filled);
            std::memcpy(p->scratch.data() + filled, data + p->pos, k);
            p->pos += k;
            filled += k;
        }
        if (filled)
            pa_stream_write(s, p->scratch.data(), filled, nullptr, 0, PA_SEEK_RELATIVE);
        if (!p->loop && p->pos == total) {
            p->fedAll = true;
            p->drain = pa_stream_drain(s, &SndEngine::OnDrained, e);
        }
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_ctx = nullptr;
    std::unique_ptr<SndPlayback> m_play;
    Resume m_resume;
    pa_time_event *m_retry = nullptr;
    std::string m_naming;
};

} // namespace

namespace lb {

bool SndServerReady() { return SndEngine::Get().ServerReady(); }
bool SndGetDefaultSink(SndSinkState &state) { return SndEngine::Get().GetDefaultSink(state); }
bool SndSetSinkVolume(uint32_t index, const std::vector<uint32_t> &volumes)
{
    return SndEngine::Get().SetSinkVolume(index, volumes);
}
bool SndSetSinkMute(uint32_t index, bool muted) { return SndEngine::Get().SetSinkMute(index, muted); }
bool SndStartStream(std::shared_ptr<const SndClip> clip, bool loop, uint64_t ticket)
{
    return SndEngine::Get().StartStream(std::move(clip), loop, ticket);
}
void SndStopStream() { SndEngine::Get().StopStream(); }
bool SndStreamPlaying(uint64_t *ticket) { return SndEngine::Get().StreamPlaying(ticket); }

} // namespace lb
