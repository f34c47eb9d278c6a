// Ring latency: from second 0 of the alarm's minute to the first sound on the sink, with
// the built program started by the launch service, several minutes in a row; and how
// long registering and clearing a launch take. On the services the tests use (a private
// systemd user manager of a user made for the run, a private atd), a private X server
// and a private PulseAudio null sink, so that nothing of the machine's is touched.
//
// A recorder on the sink's monitor stamps each fragment it receives with the wall clock;
// the first fragment holding a loud sample gives the figure (an upper bound: that sample
// reached the sink before its fragment arrived).
//
// bench_ring [minutes] [at|systemd ...]      (as root; default: 3 minutes, both)

#include "support/launchsvc.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include "platform/src/internal.h"
#include "platform/win32.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path g_base, g_root, g_runtime;

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Notes the wall-clock time of the first fragment with a loud sample after Arm().
class Onset {
public:
    bool Open()
    {
        m_loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        m_ctx = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "lunabell-ring-bench");
        pa_context_set_state_callback(
            m_ctx, [](pa_context *, void *l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(l), 0); },
            m_loop);
        pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_ctx)) && pa_context_get_state(m_ctx) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(m_loop);
        bool ok = pa_context_get_state(m_ctx) == PA_CONTEXT_READY;
        if (ok) {
            pa_sample_spec ss{PA_SAMPLE_S16LE, 48000, 2};
            m_stream = pa_stream_new(m_ctx, "onset", &ss, nullptr);
            pa_stream_set_read_callback(m_stream, &Onset::OnRead, this);
            pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(2000, &ss))};
            ok = pa_stream_connect_record(m_stream, "lbtest.monitor", &attr, PA_STREAM_ADJUST_LATENCY) == 0;
        }
        pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }
    void Arm()
    {
        m_onset = 0;
        m_armed = true;
    }
    double Wait(double until)
    {
        while (m_onset == 0 && Now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_armed = false;
        return m_onset;
    }

private:
    static void OnRead(pa_stream *s, size_t, void *ud)
    {
        auto *o = static_cast<Onset *>(ud);
        const void *data;
        size_t n;
        while (pa_stream_peek(s, &data, &n) == 0 && n > 0) {
            double now = Now();
            const auto *p = static_cast<const int16_t *>(data);
            for (size_t i = 0; data && o->m_armed && !o->m_onset && i < n / 2; ++i)
                if (std::abs(p[i]) >= 1000)
                    o->m_onset = now;
            pa_stream_drop(s);
        }
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_ctx = nullptr;
    pa_stream *m_stream = nullptr;
    std::atomic<bool> m_armed{false};
    std::atomic<double> m_onset{0};
};

void SetDword(HKEY h, LPCWSTR name, DWORD v) { RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4); }

// The stored alarm: the minute given, repeating every minute, the built-in beep.
void StoreAlarm(const struct tm &at)
{
    HKEY h;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Quorvane\\Lunabell\\Setting", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &h, nullptr);
    SetDword(h, u"nHour", at.tm_hour);
    SetDword(h, u"nMinute", at.tm_min);
    SetDword(h, u"nAlarmInterval", 1);
    SetDword(h, u"bUseBeep", 0);
    SetDword(h, u"nVolCtrl", 0);
    SetDword(h, u"bAlarm", 0);
    RegCloseKey(h);
}

std::string Window()
{
    std::string w = lbtest::Run("xdotool search --sync --onlyvisible --name '^Tavi目覚まし時計$' 2>/dev/null | head -n 1");
    while (!w.empty() && w.back() == '\n')
        w.pop_back();
    return w;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Register (for a minute far off) and clear, timed as the program makes them.
void TimeRegistration(const char *what)
{
    std::u16string path = lb::WideFromUtf8(lbtest::ProgramPath().string());
    SYSTEMTIME st = {2035, 6, 0, 1, 7, 30, 0, 0};
    std::vector<double> reg, clr;
    for (int i = 0; i < 15; ++i) {
        double t0 = Now();
        BOOL ok = CeRunAppAtTime(path.c_str(), &st);
        double t1 = Now();
        CeRunAppAtTime(path.c_str(), nullptr);
        double t2 = Now();
        if (ok) {
            reg.push_back((t1 - t0) * 1000);
            clr.push_back((t2 - t1) * 1000);
        }
    }
    std::printf("%-40s register %6.2f ms  clear %6.2f ms  (median of %zu)\n", what, Median(reg), Median(clr),
                reg.size());
}

bool RunBackend(const std::string &backend, int minutes)
{
    lbtest::UserManager manager;
    std::string why, name;
    if (!lbtest::UseLaunchService(manager, backend, &name, &why)) {
        std::printf("%s: %s\n", backend.c_str(), why.c_str());
        return false;
    }
    lbtest::XServer x;
    lbtest::PulseServer pulse;
    if (!x.Ok() || !pulse.Start(&why)) {
        std::printf("%s: no X server or sound server: %s %s\n", backend.c_str(), x.Error().c_str(), why.c_str());
        return false;
    }
    setenv("DISPLAY", x.Display().c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    if (manager.Running())
        manager.Systemctl("set-environment DISPLAY=" + x.Display() + " PULSE_SERVER=" + pulse.Server());
    Onset onset;
    if (!onset.Open()) {
        std::printf("%s: cannot record the sink\n", backend.c_str());
        return false;
    }

    if (backend == "at") {
        // A busy queue: a thousand jobs that are not this program's.
        lbtest::Run("for i in $(seq 1000); do echo true | at -t 203401010000 2>/dev/null; done");
        TimeRegistration("at, 1000 other jobs queued");
    } else {
        TimeRegistration("user manager");
    }

    // Armed as a user arms it: the stored time, the box checked in the program.
    double now = Now();
    time_t first = static_cast<time_t>(now) - static_cast<time_t>(now) % 60 + (std::fmod(now, 60) > 40 ? 180 : 120);
    struct tm at;
    localtime_r(&first, &at);
    StoreAlarm(at);
    lbtest::Child arming({lbtest::ProgramPath().string()});
    std::string win = Window();
    lbtest::Run("xdotool windowfocus --sync " + win + " key space 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    lbtest::Run("xdotool windowfocus --sync " + win + " key Return 2>/dev/null");
    arming.Wait(10000);

    std::vector<double> late;
    for (int i = 0; i < minutes; ++i) {
        time_t ring = first + 60 * i;
        while (Now() < ring - 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        onset.Arm();
        double heard = onset.Wait(ring + 20);
        if (heard == 0) {
            std::printf("%s: no sound for the ring at %ld\n", backend.c_str(), static_cast<long>(ring));
            break;
        }
        late.push_back((heard - ring) * 1000);
        std::printf("%s ring %d: first sound %+.1f ms after second 0\n", name.c_str(), i + 1, late.back());
        std::fflush(stdout);
        // Closed after a few seconds; the next minute's launch is pending.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::string rung = Window();
        lbtest::Run("xdotool windowfocus --sync " + rung + " key Return 2>/dev/null");
    }
    std::u16string path = lb::WideFromUtf8(lbtest::ProgramPath().string());
    CeRunAppAtTime(path.c_str(), nullptr);
    std::sort(late.begin(), late.end());
    if (!late.empty())
        std::printf("%s: median %.1f ms, range %.1f to %.1f ms over %zu rings\n\n", name.c_str(), Median(late),
                    late.front(), late.back(), late.size());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return !late.empty();
}

} // namespace

namespace lbtest {
const std::filesystem::path &Root() { return g_root; }
const std::filesystem::path &RuntimeBase() { return g_runtime; }
std::filesystem::path ProgramPath() { return std::filesystem::path(LB_BINARY_DIR) / "lunabell"; }
} // namespace lbtest

int main(int argc, char **argv)
{
    int minutes = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<std::string> backends;
    for (int i = 2; i < argc; ++i)
        backends.push_back(argv[i]);
    if (backends.empty())
        backends = {"systemd", "at"};
    bool ok = true;
    for (const std::string &b : backends) {
        // Each backend in a process of its own: the user manager's run changes its user.
        pid_t pid = fork();
        if (pid == 0) {
            char tmpl[] = "/tmp/lunabell-ring-XXXXXX";
            g_base = mkdtemp(tmpl);
            g_root = g_base / "root";
            g_runtime = g_base / "run";
            std::filesystem::create_directories(g_runtime);
            std::filesystem::permissions(g_runtime, std::filesystem::perms::owner_all);
            setenv("LUNABELL_ROOT", g_root.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", g_runtime.c_str(), 1);
            lbtest::IsolateLaunchServices();
            PlatformStartup(1, argv);
            bool done = RunBackend(b, minutes);
            lbtest::Run("rm -rf " + lbtest::ShellQuote(g_base.string()));
            std::exit(done ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok ? 0 : 1;
}
