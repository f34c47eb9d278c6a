// Timed application launch on at(1) and atd.
//
// A launch is an at job whose script starts with a marker line naming the user, the
// device root and the program path (hex-encoded, so no character of a path can end
// the comment). The at queue is the only record: a job that has run, or that someone
// removed with atrm, is simply no longer found, so the bookkeeping cannot go stale.
//
// The at tools run through posix_spawnp with argv arrays, never through a shell; the
// one piece of shell text we write, the job script, quotes every value it carries.

#include "internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// A file descriptor that closes itself.
class AtFd {
public:
    explicit AtFd(int fd = -1) : m_fd(fd) {}
    AtFd(const AtFd &) = delete;
    AtFd &operator=(const AtFd &) = delete;
    ~AtFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct AtOutput {
    int status = -1; // exit status, -1 when the program could not run or was killed
    std::string out;
    std::string err;
};

enum class AtEnv {
    Caller,   // the caller's environment, which at copies into the job
    CLocale,  // the caller's with LC_ALL=C, for output we parse
};

bool AtReadAll(int fd, std::string &text)
{
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool AtWriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

// Runs one of the at tools with argv, input on its stdin, in the folder "/" (the job
// keeps the folder it was made in, and "/" is the one that is always there). stdin,
// stdout and stderr are memory files, so neither side can block the other and a tool
// that exits early cannot raise SIGPIPE here.
bool AtSpawn(const std::vector<std::string> &argv, const std::string &input, AtEnv env, AtOutput &res)
{
    res = AtOutput{};
    AtFd in(::memfd_create("lunabell-at-in", MFD_CLOEXEC));
    AtFd out(::memfd_create("lunabell-at-out", MFD_CLOEXEC));
    AtFd err(::memfd_create("lunabell-at-err", MFD_CLOEXEC));
    if (in.get() < 0 || out.get() < 0 || err.get() < 0 || !AtWriteAll(in.get(), input)) {
        SetLastError(lb::ErrorFromErrno(errno));
        return false;
    }

    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> envText;
    std::vector<char *> envp;
    if (env == AtEnv::CLocale) {
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "LC_ALL=", 7) != 0)
                envText.emplace_back(*e);
        envText.emplace_back("LC_ALL=C");
        for (std::string &e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in.get(), 0);
    posix_spawn_file_actions_adddup2(&fa, out.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err.get(), 2);
    posix_spawn_file_actions_addchdir_np(&fa, "/");
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(),
                            env == AtEnv::CLocale ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : lb::ErrorFromErrno(rc));
        return false;
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
    }
    res.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    AtReadAll(out.get(), res.out);
    AtReadAll(err.get(), res.err);
    return true;
}

// --- atd -------------------------------------------------------------------------

// True when pid is a live (not zombie) process named exactly "atd".
bool AtdIsProcess(long pid)
{
    if (pid <= 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // "pid (comm) state ...": comm may hold spaces and parentheses, so take the last ')'.
    size_t open = line.find('(');
    size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
        return false;
    std::string comm = line.substr(open + 1, close - open - 1);
    char state = line[close + 2];
    return comm == "atd" && state != 'Z' && state != 'X' && state != 'x';
}

bool AtdRunning()
{
    for (const char *file : {"/run/atd.pid", "/var/run/atd.pid"}) {
        std::ifstream f(file);
        long pid = 0;
        if (!(f >> pid) || pid <= 0)
            continue;
        if (AtdIsProcess(pid))
            return true;
        // /proc mounted with hidepid shows no other user's processes: then the pid
        // file's process being alive is all there is to know.
        if (::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0 && errno == ENOENT &&
            (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            return true;
    }
    // No pid file, or a stale one: look for the daemon by name, as pgrep -x would.
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end && *end == 0 && AtdIsProcess(pid)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// --- the queue ---------------------------------------------------------------------

struct AtJob {
    long nJob = 0;
    bool bRunning = false; // atq's queue "=": atd has started it
};

bool AtQueue(std::vector<AtJob> &jobs)
{
    jobs.clear();
    AtOutput res;
    if (!AtSpawn({"atq"}, "", AtEnv::CLocale, res))
        return false;
    if (res.status != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    // "N<TAB>date queue user": the date's own words vary, so read the queue from the end.
    std::istringstream lines(res.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.size() < 3)
            continue;
        char *end = nullptr;
        long n = std::strtol(w[0].c_str(), &end, 10);
        if (!end || *end != 0 || n <= 0)
            continue;
        jobs.push_back({n, w[w.size() - 2] == "="});
    }
    return true;
}

bool AtQueued(long nJob)
{
    std::vector<AtJob> jobs;
    if (!AtQueue(jobs))
        return false;
    for (const AtJob &j : jobs)
        if (j.nJob == nJob)
            return true;
    return false;
}

std::string AtHex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// The marker line that names this user's launch of one program on one device root.
std::string AtMarker(const std::string &path)
{
    std::string root = std::filesystem::absolute(lb::DeviceRoot()).lexically_normal().string();
    return "# lunabell-launch uid=" + std::to_string(::getuid()) + " root=" + AtHex(root) +
           " path=" + AtHex(path);
}

// The pending (not yet started) jobs whose script carries the marker.
bool AtFindLaunches(const std::string &marker, std::vector<long> &found)
{
    found.clear();
    std::vector<AtJob> jobs;
    if (!AtQueue(jobs))
        return false;
    for (const AtJob &j : jobs) {
        if (j.bRunning)
            continue;
        AtOutput res;
        if (!AtSpawn({"at", "-c", std::to_string(j.nJob)}, "", AtEnv::CLocale, res))
            return false;
        if (res.status != 0)
            continue; // ran or was removed since atq listed it; someone else's job
        std::istringstream lines(res.out);
        for (std::string line; std::getline(lines, line);) {
            if (line == marker) {
                found.push_back(j.nJob);
                break;
            }
        }
    }
    return true;
}

bool AtRemove(const std::vector<long> &jobNumbers)
{
    if (jobNumbers.empty())
        return true;
    std::vector<std::string> argv{"atrm"};
    for (long n : jobNumbers)
        argv.push_back(std::to_string(n));
    AtOutput res;
    if (!AtSpawn(argv, "", AtEnv::CLocale, res))
        return false;
    if (res.status == 0)
        return true;
    // atrm also fails for a job that started or vanished meanwhile, which is no longer
    // pending: only a job that is still waiting counts as not removed.
    std::vector<AtJob> jobs;
    if (!AtQueue(jobs))
        return false;
    for (const AtJob &j : jobs) {
        for (long n : jobNumbers) {
            if (j.nJob == n && !j.bRunning) {
                SetLastError(ERROR_GEN_FAILURE);
                return false;
            }
        }
    }
    return true;
}

// Single-quotes text for /bin/sh: inside '...' nothing is special but the quote itself.
std::string AtShellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string AtScript(const std::string &marker, const std::string &path)
{
    std::string script = marker + "\n";
    // at passes on the whole environment but DISPLAY (and TERM); the program needs it.
    if (const char *display = std::getenv("DISPLAY"))
        script += "DISPLAY=" + AtShellQuote(display) + "; export DISPLAY\n";
    // The job runs on the device root it was registered for, even when that came
    // from a relative or defaulted setting.
    std::string root = std::filesystem::absolute(lb::DeviceRoot()).lexically_normal().string();
    script += "LUNABELL_ROOT=" + AtShellQuote(root) + "; export LUNABELL_ROOT\n";
    script += "exec " + AtShellQuote(path) + " AppRunAtTime\n";
    return script;
}

bool AtSubmit(const std::string &when, const std::string &script, long &nJob)
{
    nJob = 0;
    AtOutput res;
    if (!AtSpawn({"at", "-M", "-t", when}, script, AtEnv::Caller, res))
        return false;
    // at reports "job N at <date>" on stderr.
    size_t pos = res.err.find("job ");
    while (pos != std::string::npos && nJob == 0) {
        nJob = std::strtol(res.err.c_str() + pos + 4, nullptr, 10);
        pos = res.err.find("job ", pos + 4);
    }
    if (res.status != 0 || nJob <= 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

// --- the time ------------------------------------------------------------------------

bool AtValidTime(const SYSTEMTIME &st)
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

std::time_t AtCurrentMinute()
{
    std::time_t now = std::time(nullptr);
    struct tm cur;
    localtime_r(&now, &cur);
    cur.tm_sec = 0;
    return std::mktime(&cur);
}

std::time_t AtLocalMinute(const SYSTEMTIME &st)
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

// True when the local minute st lies before the current one.
bool AtMinutePassed(const SYSTEMTIME &st)
{
    std::time_t t = AtLocalMinute(st);
    return t == static_cast<std::time_t>(-1) || t < AtCurrentMinute();
}

// True when the local minute st has begun (atd may have run its job already).
bool AtMinuteStarted(const SYSTEMTIME &st) { return AtLocalMinute(st) <= AtCurrentMinute(); }

// Serialises the find-remove-add of all processes on this device root.
class AtLock {
public:
    AtLock()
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
    AtLock(const AtLock &) = delete;
    AtLock &operator=(const AtLock &) = delete;
    ~AtLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
};

BOOL AtRunAppAtTime(LPCWSTR pwszAppName, const SYSTEMTIME *lpTime)
{
    if (!pwszAppName || !*pwszAppName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = lb::Utf8FromWide(pwszAppName);
    if (lb::WideFromUtf8(path) != std::u16string(pwszAppName)) {
        // An unpaired surrogate would name some other file.
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    char when[32] = {};
    if (lpTime) {
        if (!AtValidTime(*lpTime)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (AtMinutePassed(*lpTime)) {
            SetLastError(ERROR_INVALID_TIME);
            return FALSE;
        }
        // A job that nothing will run is no registration. Removing needs no daemon.
        if (!AtdRunning()) {
            SetLastError(ERROR_SERVICE_NOT_ACTIVE);
            return FALSE;
        }
        std::snprintf(when, sizeof when, "%04u%02u%02u%02u%02u", lpTime->wYear, lpTime->wMonth,
                      lpTime->wDay, lpTime->wHour, lpTime->wMinute);
    }

    AtLock lock;
    std::string marker = AtMarker(path);
    std::vector<long> pending;
    if (!AtFindLaunches(marker, pending) || !AtRemove(pending))
        return FALSE;
    if (!lpTime) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    long nJob = 0;
    if (!AtSubmit(when, AtScript(marker, path), nJob))
        return FALSE;
    // A job for the current minute may already have been run and gone by now.
    if (!AtQueued(nJob) && !AtMinuteStarted(*lpTime)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

BOOL WINAPI CeRunAppAtTime(LPCWSTR pwszAppName, const SYSTEMTIME *lpTime)
{
    return AtRunAppAtTime(pwszAppName, lpTime);
}
