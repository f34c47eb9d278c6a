// The private atd of a test process: a mount namespace of the process's own, with
// private spool folders bound over at's and a fresh /run (the machine's entries bound
// back, but for atd's pid file), and an atd started there.

#include "launchsvc.h"
#include "testenv.h"
#include "xserver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kAtJobs = "/var/spool/cron/atjobs";
constexpr const char *kAtSpool = "/var/spool/cron/atspool";

std::string g_missing = "launch services not set up";
std::string g_dir;  // the private spool's folder
pid_t g_atd = -1;
pid_t g_keeper = -1; // the process that ends atd when we are gone
int g_alive = -1;    // its pipe: closed when this process ends

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// A folder like the machine's spool folder (same owner, group and mode).
bool MakeLike(const std::string &path, const char *model, std::string *why)
{
    struct stat st;
    if (::stat(model, &st) != 0) {
        *why = Errno(std::string(model) + " (is at installed?)");
        return false;
    }
    if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), st.st_uid, st.st_gid) != 0 ||
        ::chmod(path.c_str(), st.st_mode & 07777) != 0) {
        *why = Errno("mkdir " + path);
        return false;
    }
    return true;
}

// Binds the entries of folder `from` (opened before `to` was covered) into `to`,
// one level deep, but for the names in `skip` and `fresh` (made as empty folders of
// their own, filled by the same rule one level down).
bool Rebind(int from, const std::string &to, const std::vector<std::string> &skip, std::string *why)
{
    int fd = ::dup(from);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        *why = Errno("opendir");
        return false;
    }
    bool ok = true;
    while (dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || std::find(skip.begin(), skip.end(), name) != skip.end())
            continue;
        std::string src = "/proc/self/fd/" + std::to_string(from) + "/" + name;
        std::string dst = to + "/" + name;
        struct stat st;
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            if (::readlinkat(from, name.c_str(), target, sizeof target - 1) > 0)
                ::symlink(target, dst.c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode) ? ::mkdir(dst.c_str(), st.st_mode & 07777) != 0
                                : ::close(::open(dst.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) != 0) {
            *why = Errno("placeholder " + dst);
            ok = false;
            break;
        }
        if (name == "systemd" && S_ISDIR(st.st_mode)) {
            // A folder of our own, so that the user manager's /run/systemd/system can
            // be made in it without touching the machine's.
            int sub = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool subOk = sub >= 0 && Rebind(sub, dst, {}, why);
            if (sub >= 0)
                ::close(sub);
            if (!subOk) {
                ok = false;
                break;
            }
            continue;
        }
        if (::mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            *why = Errno("bind " + dst);
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

bool Isolate(std::string *why)
{
    if (::geteuid() != 0) {
        *why = "a private atd and user manager need root: run the tests as root (sudo ./run-tests.sh)";
        return false;
    }
    char tmpl[] = "/tmp/lunabell-atd-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        *why = Errno("mkdtemp");
        return false;
    }
    g_dir = tmpl;
    if (!MakeLike(g_dir + "/atjobs", kAtJobs, why) || !MakeLike(g_dir + "/atspool", kAtSpool, why))
        return false;
    // at takes its lock on the job counter, which the package makes with the spool.
    struct stat spool;
    std::string seq = g_dir + "/atjobs/.SEQ";
    int fd = ::open(seq.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::stat(kAtJobs, &spool) != 0 || ::fchown(fd, spool.st_uid, spool.st_gid) != 0) {
        *why = Errno(seq);
        return false;
    }
    ::close(fd);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = Errno("private mount namespace");
        return false;
    }
    // Opened in the new namespace, before it is covered: the source of the bind mounts.
    int run = ::open("/run", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = ::mount((g_dir + "/atjobs").c_str(), kAtJobs, nullptr, MS_BIND, nullptr) == 0 &&
              ::mount((g_dir + "/atspool").c_str(), kAtSpool, nullptr, MS_BIND, nullptr) == 0 &&
              ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") == 0;
    if (!ok) {
        *why = Errno("private spool and /run");
        return false;
    }
    ok = run >= 0 && Rebind(run, "/run", {"atd.pid"}, why);
    if (run >= 0)
        ::close(run);
    return ok && lbtest::StartAtd(why);
}

void EndAtd()
{
    lbtest::StopAtd();
    if (!g_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    }
}

} // namespace

namespace lbtest {

void IsolateLaunchServices()
{
    // A test's own child processes live in its namespace already and share its atd.
    if (getenv("LB_TEST_LAUNCH_ISOLATED")) {
        g_missing.clear();
        return;
    }
    std::string why;
    if (Isolate(&why)) {
        g_missing.clear();
        setenv("LB_TEST_LAUNCH_ISOLATED", "1", 1);
        std::atexit(EndAtd);
    } else {
        g_missing = why;
    }
}

const std::string &LaunchServiceMissing() { return g_missing; }

pid_t AtdPid() { return g_atd; }

void StopAtd()
{
    if (g_keeper <= 0)
        return;
    ::close(g_alive);
    ::waitpid(g_keeper, nullptr, 0);
    g_keeper = -1;
    g_alive = -1;
    g_atd = -1;
}

bool StartAtd(std::string *why)
{
    // atd gives up root for its own user, which clears a parent-death signal: a keeper
    // process (root, of our own) ends it instead once this process is gone, however it
    // ends, and removes the private spool with it when it was the last to use it.
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) {
        *why = Errno("pipe");
        return false;
    }
    pid_t keeper = ::fork();
    if (keeper < 0) {
        *why = Errno("fork");
        return false;
    }
    if (keeper == 0) {
        ::close(alive[1]);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        pid_t atd = ::fork();
        if (atd == 0) {
            ::execl("/usr/sbin/atd", "atd", "-f", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        char c;
        while (::read(alive[0], &c, 1) < 0 && errno == EINTR) {
        }
        // Our own atd, forked above inside this test's mount namespace: never the machine's.
        ::kill(atd, SIGKILL);
        ::waitpid(atd, nullptr, 0);
        ::_exit(0);
    }
    ::close(alive[0]);
    g_keeper = keeper;
    g_alive = alive[1];
    // Ready once its pid file names a live atd.
    bool ready = WaitFor(5000, [] {
        std::ifstream f("/run/atd.pid");
        long n = 0;
        if (!(f >> n) || n <= 0 || ::kill(static_cast<pid_t>(n), 0) != 0)
            return false;
        g_atd = static_cast<pid_t>(n);
        return true;
    });
    if (!ready) {
        *why = "atd did not start (is the package at installed?)";
        StopAtd();
        return false;
    }
    return true;
}

} // namespace lbtest
