// The timed launch on at(1) and atd, where no user manager answers.
//
// A launch is an at job whose script starts with a marker line naming the user, the
// device root and the program path (hex-encoded, so no character of a path can end
// the comment). The job's number is noted in the device root, so that replacing or
// clearing reads that one job and never the scripts of other jobs; the marker is
// checked before a job is removed, so a note gone stale (the job ran, someone removed
// it, the number came round again) can never remove anything but our own job.
//
// The at tools run through posix_spawnp with argv arrays, never through a shell; the
// one piece of shell text we write, the job script, quotes every value it carries.

#include "tl_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    Caller,  // the caller's environment, which at copies into the job
    CLocale, // the caller's with LC_ALL=C, for output we parse
};

bool AtReadAll(int fd, std::string &text) { return ::lseek(fd, 0, SEEK_SET) == 0 && lb::FileReadAll(fd, SIZE_MAX, text); }

bool AtWriteAll(int fd, const std::string &text) { return lb::FileWriteAll(fd, text) && ::lseek(fd, 0, SEEK_SET) == 0; }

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

// False only when we can tell that pid sees other file systems than we do (an atd in
// another mount namespace serves another spool); when we may not look, it counts.
bool AtdSharesOurSpool(long pid)
{
    char ours[64] = {}, theirs[64] = {};
    if (::readlink("/proc/self/ns/mnt", ours, sizeof ours - 1) < 0)
        return true;
    std::string link = "/proc/" + std::to_string(pid) + "/ns/mnt";
    if (::readlink(link.c_str(), theirs, sizeof theirs - 1) < 0)
        return true;
    return std::strcmp(ours, theirs) == 0;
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
        if (end && *end == 0 && AtdIsProcess(pid) && AtdSharesOurSpool(pid)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// --- the jobs ------------------------------------------------------------------------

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
std::string AtMarker(const lb::TlLaunch &l)
{
    return "# lunabell-launch uid=" + std::to_string(::getuid()) + " root=" + AtHex(l.root) +
           " path=" + AtHex(l.path);
}

// The note of this key's job: "<job> <token>", or "none" once we know of no job.
std::string AtNotePath(const lb::TlLaunch &l) { return l.root + "/.timedlaunch/" + l.key + ".at"; }

enum class AtOwner { Ours, NotOurs, Unknown };

// Whether job nJob carries the marker; Unknown when the at tools cannot be run.
AtOwner AtJobOwner(long nJob, const std::string &marker)
{
    AtOutput res;
    if (!AtSpawn({"at", "-c", std::to_string(nJob)}, "", AtEnv::CLocale, res))
        return AtOwner::Unknown;
    if (res.status != 0)
        return AtOwner::NotOurs; // ran, removed, or not ours to read
    std::istringstream lines(res.out);
    for (std::string line; std::getline(lines, line);)
        if (line == marker)
            return AtOwner::Ours;
    return AtOwner::NotOurs;
}

bool AtScriptHasMarker(long nJob, const std::string &marker) { return AtJobOwner(nJob, marker) == AtOwner::Ours; }

// This user's waiting jobs, from atq (as root it lists everybody's: the user column
// tells them apart, so no other user's script is ever read).
bool AtOwnQueue(std::vector<long> &jobs)
{
    jobs.clear();
    AtOutput res;
    if (!AtSpawn({"atq"}, "", AtEnv::CLocale, res))
        return GetLastError() == ERROR_FILE_NOT_FOUND; // no at installed: no jobs
    if (res.status != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    struct passwd pw, *pwres = nullptr;
    char buf[4096];
    std::string me = ::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &pwres) == 0 && pwres ? pwres->pw_name : "";
    // "N<TAB>date queue user": the date's own words vary, so read from the end.
    std::istringstream lines(res.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.size() < 3 || w[w.size() - 2] == "=" || w.back() != me)
            continue;
        char *end = nullptr;
        long n = std::strtol(w[0].c_str(), &end, 10);
        if (end && *end == 0 && n > 0)
            jobs.push_back(n);
    }
    return true;
}

// Removes a job known to be ours. A job that started (atd runs it: it is the ringing
// program, or one getting ready) or vanished meanwhile is no longer pending.
bool AtRemoveJob(long nJob, const std::string &marker)
{
    AtOutput res;
    if (!AtSpawn({"atrm", std::to_string(nJob)}, "", AtEnv::CLocale, res))
        return false;
    if (res.status != 0 && AtScriptHasMarker(nJob, marker)) {
        std::vector<long> waiting;
        if (AtOwnQueue(waiting) && std::find(waiting.begin(), waiting.end(), nJob) != waiting.end()) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
    }
    return true;
}

// Removes the key's pending job: the noted one, or, where nothing was ever noted
// (a launch armed by an older build), those of this user's jobs that carry the marker.
bool AtRemovePending(const lb::TlLaunch &l)
{
    std::string marker = AtMarker(l);
    std::string note;
    if (lb::TlReadFile(AtNotePath(l), note)) {
        long nJob = std::strtol(note.c_str(), nullptr, 10);
        if (nJob <= 0)
            return true;
        AtOwner owner = AtJobOwner(nJob, marker);
        return owner == AtOwner::NotOurs || (owner == AtOwner::Ours && AtRemoveJob(nJob, marker));
    }
    std::vector<long> jobs;
    if (!AtOwnQueue(jobs))
        return false;
    for (long n : jobs)
        if (AtScriptHasMarker(n, marker) && !AtRemoveJob(n, marker))
            return false;
    return true;
}

bool AtWriteNote(const lb::TlLaunch &l, const std::string &text)
{
    std::string dir = l.root + "/.timedlaunch";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(lb::ErrorFromErrno(errno));
        return false;
    }
    return lb::TlWriteFile(AtNotePath(l), text, 0600);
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

std::string AtScript(const lb::TlLaunch &l, const std::string &token)
{
    std::string script = AtMarker(l) + "\n";
    // at passes on the whole environment but DISPLAY (and TERM); the program needs it.
    if (const char *display = std::getenv("DISPLAY"))
        script += "DISPLAY=" + AtShellQuote(display) + "; export DISPLAY\n";
    // The job runs on the device root it was registered for, even when that came
    // from a relative or defaulted setting.
    script += "LUNABELL_ROOT=" + AtShellQuote(l.root) + "; export LUNABELL_ROOT\n";
    script += std::string(lb::kTlRingVar) + "=" + AtShellQuote(lb::TlRingValue(l.due, token, AtNotePath(l))) +
              "; export " + lb::kTlRingVar + "\n";
    script += "exec " + AtShellQuote(l.path) + " AppRunAtTime\n";
    return script;
}

// atd starts a job at its minute, within a second or so: the job is for the minute
// before the ring, when that has not passed, and the program waits for its second.
std::string AtJobTime(const lb::TlLaunch &l)
{
    std::time_t start = l.due - lb::kTlAtLeadSeconds;
    std::time_t now = std::time(nullptr);
    if (start < now - now % 60)
        start = l.due;
    struct tm tm;
    localtime_r(&start, &tm);
    char when[32];
    std::snprintf(when, sizeof when, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return when;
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

} // namespace

namespace lb {

bool TlAtRegister(const TlLaunch &l)
{
    // A job that nothing will run is no registration.
    if (!AtdRunning()) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    if (!AtRemovePending(l))
        return false;
    std::string token = TlToken();
    long nJob = 0;
    // The note goes first: the job may start at once and look for it.
    if (!AtWriteNote(l, "0 " + token + "\n") || !AtSubmit(AtJobTime(l), AtScript(l, token), nJob))
        return false;
    return AtWriteNote(l, std::to_string(nJob) + " " + token + "\n");
}

bool TlAtClear(const TlLaunch &l)
{
    std::string note;
    if (TlReadFile(AtNotePath(l), note) && note.rfind("none", 0) == 0)
        return true;
    if (!AtRemovePending(l))
        return false;
    // Once known to be empty, later calls need not run the at tools at all. A note that
    // cannot be written costs only that.
    DWORD saved = GetLastError();
    AtWriteNote(l, "none\n");
    SetLastError(saved);
    return true;
}

} // namespace lb
