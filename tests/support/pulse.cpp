// The private PulseAudio daemon of the sound tests, and the analysis of recordings.

#include "pulse.h"
#include "testenv.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs a PulseAudio daemon with a null sink in a temporary folder, records what is played to that
// sink, and measures the recordings. Start waits until pactl gets an answer and then points
// PULSE_SERVER at the daemon, so later clients of this process and its children reach it. One
// parec appends the sink's monitor to a raw file, and StartRecording and StopRecording mark out a
// byte range of that file, which becomes the left and right samples of a Recording. The analysis
// methods work on sample indexes and clamp ranges to the recording's end.
extern char **environ;

namespace lbtest {

namespace {

// Environment for a child: ours, with some names replaced or removed.
std::vector<std::string> ChildEnv(const std::vector<std::pair<std::string, std::string>> &set,
                                  const std::vector<std::string> &drop)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        bool skip = std::find(drop.begin(), drop.end(), name) != drop.end();
        // A replaced name is left out here and appended below, so the child gets one value for it.
        for (auto &s : set)
            skip = skip || s.first == name;
        if (!skip)
            env.push_back(kv);
    }
    for (auto &s : set)
        env.push_back(s.first + "=" + s.second);
    return env;
}

pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &out,
            const std::string &err)
{
    // The output file is truncated, so a new recorder's data begins at byte 0, while the error log
    // is appended to and keeps the messages of earlier starts.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // setpriv runs the program in its own place (same pid) set to end with this process.
    std::vector<std::string> withParent = {"setpriv", "--pdeathsig", "TERM", "--"};
    withParent.insert(withParent.end(), argv.begin(), argv.end());
    // These arrays point into the strings of withParent and env, which must stay unchanged until
    // posix_spawnp returns.
    std::vector<char *> av, ev;
    for (auto &a : withParent)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (auto &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    // A valid pid shows that setpriv was started, not that the program behind it exists; a missing
    // program shows up as a child that ends early.
    return rc == 0 ? pid : -1;
}

// Sends sig, then waits up to two seconds before killing outright.
void EndChild(pid_t pid, int sig)
{
    // kill treats 0 and negative pids as process groups or as every process it may signal, so an
    // unset pid must stop here.
    if (pid <= 0)
        return;
    kill(pid, sig);
    for (int i = 0; i < 200; ++i) {
        // waitpid also reaps the child; after that its pid may be reused and must not be signalled
        // again.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool ParseVolume(const std::string &out, const char *channel, uint32_t &v)
{
    size_t at = out.find(channel);
    if (at == std::string::npos)
        return false;
    // The number right after the label is the raw volume: "front-left: 32768 / 50%" gives 32768.
    return std::sscanf(out.c_str() + at + std::strlen(channel), " %u", &v) == 1;
}

// Transforms in place, without scaling, and needs a power of two as the size, which DominantHz
// ensures.
void Fft(std::vector<std::complex<double>> &a)
{
    const size_t n = a.size();
    // Puts the samples in bit-reversed order, as the passes below expect; with 8 samples, index 1
    // swaps with 4 and 3 with 6. The test i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each pass joins pairs of half-length transforms into transforms of length len, with wk
    // stepping round the unit circle.
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w(std::cos(-2 * M_PI / len), std::sin(-2 * M_PI / len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1);
            for (size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

} // namespace

// A sample counts as loud when either channel reaches the threshold; -1 means that none did. The
// result is an index into the whole recording, not an offset from `from`.
long Recording::FirstLoud(int threshold, size_t from) const
{
    for (size_t i = from; i < left.size(); ++i)
        if (std::abs(left[i]) >= threshold || std::abs(right[i]) >= threshold)
            return static_cast<long>(i);
    return -1;
}

long Recording::LastLoud(int threshold) const
{
    // The test comes before the decrement, so the unsigned index reaches 0 and stops there, and an
    // empty recording gives -1.
    for (size_t i = left.size(); i-- > 0;)
        if (std::abs(left[i]) >= threshold || std::abs(right[i]) >= threshold)
            return static_cast<long>(i);
    return -1;
}

// Measures the left channel alone, as Rms and DominantHz do.
int Recording::Peak(size_t from, size_t count) const
{
    int peak = 0;
    for (size_t i = from; i < std::min(left.size(), from + count); ++i)
        peak = std::max(peak, std::abs(int(left[i])));
    return peak;
}

double Recording::Rms(size_t from, size_t count) const
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < std::min(left.size(), from + count); ++i, ++n)
        sum += double(left[i]) * left[i];
    // n counts the samples really read, so a range cut off by the end is averaged over what is
    // there, and an empty one gives 0.
    return n ? std::sqrt(sum / n) : 0.0;
}

double Recording::DominantHz(size_t from, size_t count) const
{
    // The comparison keeps the unsigned subtraction from wrapping when `from` lies past the end.
    count = std::min(count, left.size() > from ? left.size() - from : 0);
    size_t n = 1;
    // Takes the largest power of two that fits: a count of 1000 analyses the first 512 samples.
    // Fewer than 64 usable samples give 0.
    while (n * 2 <= count)
        n *= 2;
    if (n < 64)
        return 0.0;
    std::vector<std::complex<double>> a(n);
    // The Hann window fades both ends to zero, so a tone that does not fit a whole number of
    // periods spreads less into other bins.
    for (size_t i = 0; i < n; ++i)
        a[i] = left[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1)));
    Fft(a);
    // Bin 0 is the constant offset, so the search starts at 1; bins from n / 2 up mirror the lower
    // ones for real input.
    size_t best = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best]))
            best = k;
    // Fits a parabola through the peak and its neighbours to place it between bins. Magnitudes 6,
    // 10 and 8 give d = -6 and a shift of about 0.17 towards the larger neighbour.
    double shift = 0;
    if (best > 1 && best + 1 < n / 2) {
        double l = std::abs(a[best - 1]), c = std::abs(a[best]), r = std::abs(a[best + 1]);
        double d = l - 2 * c + r;
        if (d != 0)
            shift = 0.5 * (l - r) / d;
    }
    // A bin is kRate / n Hz wide.
    return (best + shift) * kRate / double(n);
}

size_t Recording::LongestQuietRun(size_t from, size_t count, int threshold) const
{
    size_t longest = 0, run = 0;
    for (size_t i = from; i < std::min(left.size(), from + count); ++i) {
        if (std::abs(left[i]) < threshold && std::abs(right[i]) < threshold)
            longest = std::max(longest, ++run);
        else
            run = 0;
    }
    return longest;
}

PulseServer::~PulseServer()
{
    // A process forked from the test (not exec'd) inherits this object: only the one
    // that started the daemon ends it.
    if (m_owner != getpid())
        return;
    EndChild(m_recPid, SIGTERM);
    Stop();
    if (!m_dir.empty() && !getenv("LB_TEST_KEEP")) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

bool PulseServer::Start(std::string *why)
{
    // Stop ends whatever was started so far; the folder stays and the next Start uses it again.
    auto fail = [&](const std::string &msg) {
        if (why)
            *why = msg;
        Stop();
        return false;
    };
    if (m_pid > 0)
        return true;
    m_owner = getpid();
    // Made once per object, so a restarted daemon has the same address and clients' PULSE_SERVER
    // stays right.
    if (m_dir.empty()) {
        char tmpl[] = "/tmp/lbpulse-XXXXXX";
        if (!mkdtemp(tmpl))
            return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
        m_dir = tmpl;
        std::filesystem::create_directories(m_dir + "/home/.config");
        std::filesystem::create_directories(m_dir + "/run");
        chmod((m_dir + "/run").c_str(), 0700);
        m_server = "unix:" + m_dir + "/native";
        m_log = m_dir + "/pulseaudio.log";
        std::ofstream script(m_dir + "/lbtest.pa");
        // The sink's name is also used by the pactl calls and, as lbtest.monitor, by the recorder.
        // Anonymous access lets clients connect without a shared cookie.
        script << "load-module module-null-sink sink_name=lbtest rate=" << Recording::kRate << " channels=2\n"
               << "load-module module-native-protocol-unix socket=" << m_dir << "/native auth-anonymous=1\n"
               << "set-default-sink lbtest\n";
    }
    std::error_code ec;
    // A killed daemon can leave its socket file behind, so the path is cleared for the new one.
    std::filesystem::remove(m_dir + "/native", ec);
    // Root runs the daemon in user mode (it warns and goes on); --system=no keeps it so.
    std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                                     "--disallow-exit", "--use-pid-file=no", "--no-cpu-limit", "--realtime=no",
                                     "--high-priority=no", "--log-target=stderr", "-F", m_dir + "/lbtest.pa"};
    auto env = ChildEnv({{"HOME", m_dir + "/home"},
                         {"XDG_CONFIG_HOME", m_dir + "/home/.config"},
                         {"XDG_RUNTIME_DIR", m_dir + "/run"},
                         {"PULSE_RUNTIME_PATH", m_dir + "/run"}},
                        {"PULSE_SERVER", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SINK"});
    // With --daemonize=no the daemon stays in the spawned process, so m_pid is the one to wait for
    // and to signal.
    m_pid = Spawn(argv, env, "/dev/null", m_log);
    if (m_pid <= 0)
        return fail("cannot start pulseaudio (package pulseaudio): " + std::string(std::strerror(errno)));
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The pid is already reaped, so it is cleared before fail calls Stop, which would
            // signal it.
            m_pid = -1;
            return fail("pulseaudio ended while starting; its log:\n" + ReadFile(m_log));
        }
        int rc = -1;
        // An answer to a real request is the sign of readiness; 200 tries with 50 ms pauses make
        // up the 10 s.
        Pactl("info", &rc);
        if (rc == 0) {
            setenv("PULSE_SERVER", m_server.c_str(), 1);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("pulseaudio did not answer within 10 s (is pactl of pulseaudio-utils installed?); its log:\n" +
                ReadFile(m_log));
}

void PulseServer::Stop()
{
    // The recorder goes first, being a client of the daemon. Clearing both pids makes a second
    // Stop harmless and lets Start launch a new daemon.
    EndChild(m_recPid, SIGTERM);
    m_recPid = -1;
    EndChild(m_pid, SIGTERM);
    m_pid = -1;
}

std::string PulseServer::Pactl(const std::string &args, int *status) const
{
    // The shell sees args as they are, so a caller must quote anything special in them. Error
    // messages are merged into the returned text.
    return Run("pactl --server=" + ShellQuote(m_server) + " " + args + " 2>&1", status);
}

// Volumes are PulseAudio's raw units, where 65536 is 100 %. On false, left may already have been
// overwritten.
bool PulseServer::SinkVolume(uint32_t &left, uint32_t &right) const
{
    int rc = -1;
    std::string out = Pactl("get-sink-volume lbtest", &rc);
    return rc == 0 && ParseVolume(out, "front-left:", left) && ParseVolume(out, "front-right:", right);
}

bool PulseServer::SetSinkVolume(uint32_t left, uint32_t right) const
{
    int rc = -1;
    Pactl("set-sink-volume lbtest " + std::to_string(left) + " " + std::to_string(right), &rc);
    return rc == 0;
}

bool PulseServer::SinkMuted() const
{
    return Pactl("get-sink-mute lbtest").find("yes") != std::string::npos;
}

bool PulseServer::SetSinkMute(bool muted) const
{
    int rc = -1;
    Pactl(std::string("set-sink-mute lbtest ") + (muted ? "1" : "0"), &rc);
    return rc == 0;
}

bool PulseServer::StartRecording(std::string *why)
{
    // One parec runs from the first recording on; each recording is the part of its
    // output between StartRecording and StopRecording. (A recorder that is started
    // afresh waits for the idle null sink to come round, which can take seconds.)
    if (m_recPid > 0 && waitpid(m_recPid, nullptr, WNOHANG) == m_recPid)
        m_recPid = -1; // it ended with its server
    if (m_recPid <= 0) {
        m_recFile = m_dir + "/record.raw";
        std::vector<std::string> argv = {"parec", "--server=" + m_server, "--device=lbtest.monitor",
                                         "--format=s16le", "--rate=" + std::to_string(Recording::kRate),
                                         "--channels=2", "--raw", "--latency-msec=10"};
        m_recPid = Spawn(argv, ChildEnv({}, {}), m_recFile, m_dir + "/parec.log");
        if (m_recPid <= 0) {
            if (why)
                *why = "cannot start parec (package pulseaudio-utils)";
            return false;
        }
        // The monitor of an idle null sink delivers silence: data flowing means recording.
        bool flowing = false;
        for (int i = 0; i < 1000 && !flowing; ++i) {
            struct stat st;
            // A frame is 4 bytes, two channels of 16 bits, so this waits for 441 frames.
            flowing = stat(m_recFile.c_str(), &st) == 0 && st.st_size >= 4 * 441;
            if (!flowing)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!flowing) {
            if (why)
                *why = "parec delivered nothing within 10 s; its log:\n" + ReadFile(m_dir + "/parec.log");
            return false;
        }
    }
    struct stat st;
    // Rounds down to a whole frame, for example 10007 to 10004; starting inside a frame would mix
    // up bytes and channels.
    m_recFrom = stat(m_recFile.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / 4 * 4 : 0;
    return true;
}

// Leaves parec running and copies the file's part from m_recFrom to its present end; without new
// frames the recording is empty.
Recording PulseServer::StopRecording()
{
    Recording r;
    std::ifstream f(m_recFile, std::ios::binary);
    f.seekg(0, std::ios::end);
    size_t end = static_cast<size_t>(f.tellg()) / 4 * 4;
    if (end <= m_recFrom)
        return r;
    std::string raw(end - m_recFrom, '\0');
    f.seekg(static_cast<std::streamoff>(m_recFrom));
    f.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    // Sizes the channels by what was really read, in case the read came up short.
    size_t frames = static_cast<size_t>(f.gcount()) / 4;
    r.left.resize(frames);
    r.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        int16_t l, rr;
        // Samples are interleaved with left first: frame 3 has its left sample at byte 12 and its
        // right one at 14. The bytes are copied as they lie, which fits s16le on a little-endian
        // machine.
        std::memcpy(&l, raw.data() + 4 * i, 2);
        std::memcpy(&rr, raw.data() + 4 * i + 2, 2);
        r.left[i] = l;
        r.right[i] = rr;
    }
    // Another StopRecording without a new start would continue from here.
    m_recFrom = end;
    return r;
}

// Blocks the caller for ms; an empty recording can also mean that the recorder did not start,
// since the reason is not passed on.
Recording PulseServer::Record(int ms)
{
    if (!StartRecording())
        return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return StopRecording();
}

} // namespace lbtest
