// Alarm sound benchmarks on a private PulseAudio daemon with a null sink:
//   - the delay from StartAlarmSound to the first sample of the beep reaching the sink,
//     seen by a low-latency recorder on the sink's monitor (an upper bound: the time at
//     which the recorded fragment holding that sample arrives);
//     "warm": the process has talked to the server before (a ring in a running
//     program); "cold": a fresh process whose first sound call is the ring;
//   - the CPU that a looping alarm costs, in this process and in the sound server.
//
// bench_sound [benchmark flags]    (needs pulseaudio and pulseaudio-utils)

#include "support/pulse.h"
#include "support/testenv.h"

#include "core/state.h"
#include "sound/alarmsound.h"
#include "sound/volume.h"

#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;


namespace {

int64_t NowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A recorder on the monitor that notes the monotonic time at which the fragment with
// the first loud sample after Arm() arrives: the sample reached the sink before that.
class OnsetRecorder {
public:
    static constexpr uint32_t kRate = 48000;

    bool Open()
    {
        m_loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        m_ctx = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "lunabell-bench-recorder");
        pa_context_set_state_callback(m_ctx, [](pa_context *, void *l) { pa_threaded_mainloop_signal((pa_threaded_mainloop *)l, 0); }, m_loop);
        pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (pa_context_get_state(m_ctx) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_ctx)))
            pa_threaded_mainloop_wait(m_loop);
        bool ok = pa_context_get_state(m_ctx) == PA_CONTEXT_READY;
        if (ok) {
            pa_sample_spec ss{PA_SAMPLE_S16LE, kRate, 2};
            m_stream = pa_stream_new(m_ctx, "onset", &ss, nullptr);
            pa_stream_set_read_callback(m_stream, &OnsetRecorder::OnRead, this);
            pa_buffer_attr attr{(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1,
                                (uint32_t)pa_usec_to_bytes(2000, &ss)};
            ok = pa_stream_connect_record(m_stream, "lbtest.monitor", &attr, PA_STREAM_ADJUST_LATENCY) == 0;
        }
        pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }

    void Close()
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_context_disconnect(m_ctx);
        pa_context_unref(m_ctx);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }

    void Arm()
    {
        m_onsetNs = 0;
        m_armed = true;
    }
    // Waits until a loud sample came; its arrival time, or 0 after `ms`.
    int64_t WaitOnset(int ms)
    {
        for (int i = 0; i < ms * 10 && !m_onsetNs; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        m_armed = false;
        return m_onsetNs;
    }
    // Waits until the sink has been silent for `ms`.
    void WaitSilence(int ms)
    {
        m_lastLoudNs = NowNs();
        while (NowNs() - m_lastLoudNs < int64_t(ms) * 1000000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    static void OnRead(pa_stream *s, size_t, void *ud)
    {
        OnsetRecorder *r = static_cast<OnsetRecorder *>(ud);
        const void *data;
        size_t n;
        while (pa_stream_peek(s, &data, &n) == 0 && n > 0) {
            int64_t now = NowNs();
            if (data) {
                const int16_t *p = static_cast<const int16_t *>(data);
                size_t samples = n / 2;
                for (size_t i = 0; i < samples; ++i) {
                    if (std::abs(p[i]) >= 1000) {
                        r->m_lastLoudNs = now;
                        if (r->m_armed && !r->m_onsetNs)
                            r->m_onsetNs = now;
                        break;
                    }
                }
            }
            pa_stream_drop(s);
        }
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_ctx = nullptr;
    pa_stream *m_stream = nullptr;
    std::atomic<bool> m_armed{false};
    std::atomic<int64_t> m_onsetNs{0};
    std::atomic<int64_t> m_lastLoudNs{0};
};

lbtest::PulseServer *g_pulse;
OnsetRecorder *g_recorder;
std::string g_self;

void Percentiles(benchmark::State &state, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
}

void UseBeep(int mode)
{
    g_hInst = GetModuleHandleW(NULL);
    g_bUseBeep = 0;
    g_nVolCtrl = mode;
}

void BM_StartToFirstSample_Warm(benchmark::State &state)
{
    UseBeep(static_cast<int>(state.range(0)));
    waveOutGetNumDevs(); // the running program has talked to the server already
    std::vector<double> ms;
    for (auto _ : state) {
        StopAlarmSound();
        g_recorder->WaitSilence(150);
        g_recorder->Arm();
        int64_t t0 = NowNs();
        StartAlarmSound();
        int64_t on = g_recorder->WaitOnset(2000);
        if (!on) {
            state.SkipWithError("the beep never reached the sink");
            break;
        }
        state.SetIterationTime(double(on - t0) / 1e9);
        ms.push_back(double(on - t0) / 1e6);
    }
    StopAlarmSound();
    Percentiles(state, ms);
}
BENCHMARK(BM_StartToFirstSample_Warm)->Arg(VOLCTRL_NONE)->Arg(VOLCTRL_MAX)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// A fresh process per ring: it prints its clock just before StartAlarmSound.
void BM_StartToFirstSample_Cold(benchmark::State &state)
{
    std::vector<double> ms;
    for (auto _ : state) {
        g_recorder->WaitSilence(150);
        g_recorder->Arm();
        std::string out = lbtest::Run(lbtest::ShellQuote(g_self) + " --cold-ring", nullptr);
        int64_t t0 = std::atoll(out.c_str());
        int64_t on = g_recorder->WaitOnset(3000);
        if (!on || !t0) {
            state.SkipWithError("the cold ring was not heard");
            break;
        }
        state.SetIterationTime(double(on - t0) / 1e9);
        ms.push_back(double(on - t0) / 1e6);
    }
    Percentiles(state, ms);
}
BENCHMARK(BM_StartToFirstSample_Cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return double(utime + stime) / sysconf(_SC_CLK_TCK);
}

double OwnCpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The alarm loops for the given seconds with nothing else running in this process
// (the recorder closed); CPU is scaled to one minute.
void BM_LoopingAlarmCpu(benchmark::State &state)
{
    const double seconds = double(state.range(0));
    UseBeep(VOLCTRL_MAX);
    g_recorder->Close();
    pid_t server = g_pulse->Pid();
    for (auto _ : state) {
        StartAlarmSound();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double own0 = OwnCpuSeconds(), srv0 = server > 0 ? ProcessCpuSeconds(server) : 0;
        auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        double own = OwnCpuSeconds() - own0, srv = server > 0 ? ProcessCpuSeconds(server) - srv0 : 0;
        StopAlarmSound();
        state.counters["client_cpu_ms_per_min"] = own * 1000 * 60 / wall;
        state.counters["client_core_pct"] = own * 100 / wall;
        state.counters["server_cpu_ms_per_min"] = srv * 1000 * 60 / wall;
        state.counters["server_core_pct"] = srv * 100 / wall;
    }
}
BENCHMARK(BM_LoopingAlarmCpu)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

int ColdRing()
{
    UseBeep(VOLCTRL_MAX);
    std::printf("%lld\n", static_cast<long long>(NowNs()));
    std::fflush(stdout);
    StartAlarmSound();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    StopAlarmSound();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/lunabell-bench-XXXXXX";
    if (argc > 1 && std::strcmp(argv[1], "--cold-ring") == 0) {
        PlatformStartup(1, argv);
        return ColdRing();
    }
    if (!mkdtemp(dir))
        return 2;
    setenv("LUNABELL_ROOT", (std::string(dir) + "/root").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];
    PlatformStartup(argc, argv);

    lbtest::PulseServer pulse;
    std::string why;
    if (!pulse.Start(&why)) {
        std::fprintf(stderr, "bench_sound needs a private PulseAudio daemon: %s\n", why.c_str());
        return 1;
    }
    g_pulse = &pulse;
    OnsetRecorder recorder;
    if (!recorder.Open()) {
        std::fprintf(stderr, "cannot record the null sink's monitor\n");
        return 1;
    }
    g_recorder = &recorder;
    // A new null sink renders its first long block before it takes any stream in
    // (seconds); one sound first, so that the figures are those of a running sink.
    UseBeep(VOLCTRL_NONE);
    recorder.Arm();
    StartAlarmSound();
    recorder.WaitOnset(5000);
    StopAlarmSound();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    recorder.Close();
    std::filesystem::remove_all(dir);
    return 0;
}
