// Timed application launch: CeRunAppAtTime, and the timed start's wait for its second.
//
// A pending launch lives with the user's systemd manager (a timer and a service of our
// own) where one answers for the user, else with at/atd; the choice is made at each
// call, and registering through one removes this program's launch in the other, so an
// alarm armed before a move never rings twice. Either way the launch starts the program
// a little before its minute with the due second in its environment: the started
// process gets ready (Qt, the display, the sound server) and then waits on an absolute
// clock for second 0, which neither atd nor a timer can hit that closely themselves.

#include "tl_internal.h"

#include "sound/sound_internal.h"
#include "wnd_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serialises the replace-or-clear of all processes on this device root.
class TlLock {
public:
    TlLock()
    {
        std::filesystem::path dir;
        DWORD saved = GetLastError();
        if (lb::RuntimeDir(dir)) {
            m_fd = ::open((dir / "timedlaunch.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (m_fd >= 0)
                while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
                }
        }
        SetLastError(saved);
    }
    TlLock(const TlLock &) = delete;
    TlLock &operator=(const TlLock &) = delete;
    ~TlLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
};

std::string TlEnv(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else the default.
std::string TlXdgDir(const char *var, const char *fallback)
{
    std::string v = TlEnv(var);
    if (!v.empty() && v[0] == '/')
        return v;
    return lb::TlHome() + "/" + fallback;
}

bool TlValidTime(const SYSTEMTIME &st)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear < 1970 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wHour > 23 ||
        st.wMinute > 59 || st.wDay < 1)
        return false;
    int y = st.wYear;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int len = days[st.wMonth - 1] + (st.wMonth == 2 && leap ? 1 : 0);
    return st.wDay <= len;
}

std::time_t TlLocalMinute(const SYSTEMTIME &st)
{
    struct tm want{};
    want.tm_year = st.wYear - 1900;
    want.tm_mon = st.wMonth - 1;
    want.tm_mday = st.wDay;
    want.tm_hour = st.wHour;
    want.tm_min = st.wMinute;
    want.tm_isdst = -1;
    return std::mktime(&want);
}

std::time_t TlCurrentMinute()
{
    std::time_t now = std::time(nullptr);
    struct tm cur;
    localtime_r(&now, &cur);
    cur.tm_sec = 0;
    return std::mktime(&cur);
}

// FNV-1a over the device root and the path: one key per program and device.
std::string TlKeyOf(const std::string &root, const std::string &path)
{
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](const std::string &s) {
        for (unsigned char c : s)
            h = (h ^ c) * 1099511628211ULL;
        h = (h ^ 0xff) * 1099511628211ULL;
    };
    mix(root);
    mix(path);
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
    return tag;
}

// The program must be there to be started: an executable regular file.
bool TlCheckProgram(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(lb::ErrorFromErrno(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    return true;
}

BOOL TlRunAppAtTime(LPCWSTR pwszAppName, const SYSTEMTIME *lpTime)
{
    if (!pwszAppName || !*pwszAppName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = lb::Utf8FromWide(pwszAppName);
    if (lb::WideFromUtf8(path) != std::u16string(pwszAppName)) {
        // A name the conversion cannot carry would name some other file.
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // The launch runs from no particular folder: a relative name is the caller's.
    std::error_code ec;
    path = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }

    lb::TlLaunch l;
    l.path = path;
    l.root = std::filesystem::absolute(lb::DeviceRoot()).lexically_normal().string();
    l.key = TlKeyOf(l.root, l.path);
    if (lpTime) {
        if (!TlValidTime(*lpTime)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        l.st = *lpTime;
        l.due = TlLocalMinute(*lpTime);
        if (l.due == static_cast<std::time_t>(-1) || l.due < TlCurrentMinute()) {
            SetLastError(ERROR_INVALID_TIME);
            return FALSE;
        }
        if (!TlCheckProgram(l.path))
            return FALSE;
    }

    TlLock lock;
    bool ok;
    if (!lpTime) {
        // Both, whichever answers now: a launch may be pending on either.
        bool unitOk = lb::TlUnitClear(l.key);
        ok = lb::TlAtClear(l) && unitOk;
    } else if (lb::TlUnitManagerAnswers()) {
        ok = lb::TlUnitRegister(l) && lb::TlAtClear(l);
    } else {
        ok = lb::TlAtRegister(l) && lb::TlUnitClear(l.key);
    }
    if (!ok)
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// "<due> <token> <file>", as TlRingValue wrote it.
bool TlParseRing(const std::string &v, std::time_t &due, std::string &token, std::string &file)
{
    size_t a = v.find(' ');
    size_t b = a == std::string::npos ? a : v.find(' ', a + 1);
    if (b == std::string::npos)
        return false;
    char *end = nullptr;
    long long d = std::strtoll(v.c_str(), &end, 10);
    if (end != v.c_str() + a || d <= 0)
        return false;
    due = static_cast<std::time_t>(d);
    token = v.substr(a + 1, b - a - 1);
    file = v.substr(b + 1);
    return !token.empty() && !file.empty();
}

bool TlStillWanted(const std::string &token, const std::string &file)
{
    std::string text;
    return lb::TlReadFile(file, text) && text.find(token) != std::string::npos;
}

// What the ring needs first, made while there is time: Qt and the display, the locale
// data, the sound server's connection.
void TlGetReady()
{
    lb::QtApp();
    lb::SndServerReady();
}

void TlSleepUntil(std::time_t due)
{
    struct timespec at{due, 0};
    // An absolute wait on the wall clock: a clock set meanwhile, or a resume from
    // sleep, is honoured; a start that comes late does not wait.
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace

namespace lb {

std::string TlRingValue(std::time_t due, const std::string &token, const std::string &file)
{
    return std::to_string(static_cast<long long>(due)) + " " + token + " " + file;
}

std::string TlHome()
{
    std::string home = TlEnv("HOME");
    if (!home.empty() && home[0] == '/')
        return home;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return "/";
}

std::string TlConfigHome() { return TlXdgDir("XDG_CONFIG_HOME", ".config"); }
std::string TlDataHome() { return TlXdgDir("XDG_DATA_HOME", ".local/share"); }

std::string TlRuntimeBase()
{
    std::string v = TlEnv("XDG_RUNTIME_DIR");
    if (!v.empty() && v[0] == '/')
        return v;
    return "/run/user/" + std::to_string(::getuid());
}

bool TlWriteFile(const std::string &path, const std::string &text, mode_t mode)
{
    if (lb::FileReplace(path, text, mode))
        return true;
    SetLastError(ErrorFromErrno(errno));
    return false;
}

bool TlReadFile(const std::string &path, std::string &text)
{
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20) && lb::FileReadAll(fd, 1 << 20, text);
    ::close(fd);
    return ok;
}

std::string TlToken()
{
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, 0) != sizeof v)
        v = static_cast<uint64_t>(std::time(nullptr)) ^ (static_cast<uint64_t>(::getpid()) << 32);
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(v));
    return tag;
}

void TlAwaitTimedStart(int argc, char **argv)
{
    const char *v = std::getenv(kTlRingVar);
    if (!v)
        return;
    std::string value = v;
    ::unsetenv(kTlRingVar); // not for whatever this process starts
    std::time_t due = 0;
    std::string token, file;
    if (argc < 2 || std::strncmp(argv[1], "AppRunAtTime", 12) != 0 || !TlParseRing(value, due, token, file))
        return;
    if (!TlStillWanted(token, file))
        ::_exit(0);
    std::time_t now = std::time(nullptr);
    // More than a lead away means a clock turned back after the start: ring now rather
    // than an hour from now.
    if (due > now && due - now <= kTlAtLeadSeconds + 10) {
        TlGetReady();
        TlSleepUntil(due);
        // Disarmed or moved to another minute while this start waited.
        if (!TlStillWanted(token, file))
            ::_exit(0);
    }
}

} // namespace lb

BOOL WINAPI CeRunAppAtTime(LPCWSTR pwszAppName, const SYSTEMTIME *lpTime)
{
    return TlRunAppAtTime(pwszAppName, lpTime);
}
