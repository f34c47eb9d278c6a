// A systemd user manager of the test's own: a user made for it, a cgroup delegated to
// that user, and systemd --user started in this process's private mount namespace.

#include "launchsvc.h"
#include "testenv.h"
#include "xserver.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Makes a temporary system user with cgroups of its own and runs systemd --user as that user.
// Start() creates the user, folders and cgroups; Launch() forks the manager and then switches this
// process to the same user, keeping root as the saved id. Restart() repeats only the halt and the
// launch. Steps that need privilege go back through ActAsRoot(), so the process has to begin as
// root. The destructor removes the cgroups and the user, and SweepStale() does so for test
// processes that died before they could.
extern char **environ;

namespace {

// Set by Launch() once this process acts as the manager's user; cleared when that launch fails or
// the manager is destroyed. Stop() leaves it set.
lbtest::UserManager *g_active = nullptr;

bool IsCgroup2(const char *path)
{
    struct statfs fs;
    return ::statfs(path, &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC;
}

// The hierarchies the manager needs a cgroup in: the unified one alone, or (on a
// hybrid machine) the unified one and systemd's named one.
std::vector<std::string> CgroupParents()
{
    // A cgroup2 mount at the top means a unified machine, so the named systemd hierarchy need not
    // be looked for.
    if (IsCgroup2("/sys/fs/cgroup"))
        return {"/sys/fs/cgroup"};
    std::vector<std::string> parents;
    if (IsCgroup2("/sys/fs/cgroup/unified"))
        parents.push_back("/sys/fs/cgroup/unified");
    if (::access("/sys/fs/cgroup/systemd/cgroup.procs", F_OK) == 0)
        parents.push_back("/sys/fs/cgroup/systemd");
    return parents;
}

// Kills what is left in a cgroup and its children, then removes them, deepest first.
void RemoveCgroup(const std::string &dir)
{
    // Children go first, since rmdir fails on a cgroup that still has child cgroups.
    if (DIR *d = ::opendir(dir.c_str())) {
        std::vector<std::string> subs;
        while (dirent *e = ::readdir(d))
            if (e->d_type == DT_DIR && e->d_name[0] != '.')
                subs.push_back(dir + "/" + e->d_name);
        ::closedir(d);
        for (const std::string &s : subs)
            RemoveCgroup(s);
    }
    // Killed processes stay listed until they have exited, so the list is read and killed again
    // until it comes back empty or three seconds pass. A folder that does not exist reads as empty
    // and ends the wait at once.
    lbtest::WaitFor(3000, [&] {
        std::ifstream procs(dir + "/cgroup.procs");
        bool empty = true;
        for (long pid; procs >> pid;) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            empty = false;
        }
        return empty;
    });
    ::rmdir(dir.c_str());
}

// Users and cgroups that an earlier test process made and could not remove (it was
// killed): named after a process that is gone.
void SweepStale(const std::vector<std::string> &parents)
{
    // Names are gathered first and removed after endpwent(), so userdel does not rewrite the user
    // database in the middle of the walk.
    std::vector<std::string> stale;
    setpwent();
    while (struct passwd *pw = getpwent()) {
        std::string name = pw->pw_name;
        // For "lbtest4711" the digits from index 6 give process 4711, and signal 0 only asks
        // whether it exists. Just ESRCH counts as gone; EPERM would mean a live process of another
        // user.
        if (name.rfind("lbtest", 0) == 0 && name.size() > 6 &&
            name.find_first_not_of("0123456789", 6) == std::string::npos &&
            ::kill(static_cast<pid_t>(std::atol(name.c_str() + 6)), 0) != 0 && errno == ESRCH)
            stale.push_back(name);
    }
    endpwent();
    for (const std::string &name : stale) {
        for (const std::string &parent : parents)
            RemoveCgroup(parent + "/lunabell-test-" + name.substr(6));
        lbtest::Run("userdel " + name + " 2>/dev/null");
    }
}

// Works after Launch() because the saved ids are still 0. The user id comes first, as changing the
// groups needs root's privilege.
void ActAsRoot()
{
    ::setresuid(0, 0, 0);
    ::setresgid(0, 0, 0);
    gid_t root = 0;
    ::setgroups(1, &root);
}

} // namespace

namespace lbtest {

UserManager *ActiveUserManager() { return g_active; }

UserManager::~UserManager()
{
    // An empty name means that Start() made no user, so there is nothing to undo.
    if (m_user.empty())
        return;
    // Root is needed for the cgroups and userdel. The processes have to be gone before that,
    // because userdel refuses a user who is still running some.
    ActAsRoot();
    Halt();
    for (const std::string &cg : m_cgroups)
        RemoveCgroup(cg);
    Run("userdel " + m_user + " 2>/dev/null");
    if (!m_savedHome.empty())
        setenv("HOME", m_savedHome.c_str(), 1);
    if (g_active == this)
        g_active = nullptr;
}

bool UserManager::Start(std::string *why, const std::vector<std::string> &env)
{
    if (!LaunchServiceMissing().empty()) {
        *why = LaunchServiceMissing();
        return false;
    }
    if (::access("/lib/systemd/systemd", X_OK) != 0) {
        *why = "systemd is not installed (/lib/systemd/systemd)";
        return false;
    }
    std::vector<std::string> parents = CgroupParents();
    if (parents.empty()) {
        *why = "no cgroup hierarchy under /sys/fs/cgroup to delegate";
        return false;
    }
    SweepStale(parents);
    std::string base = Root().parent_path().string();
    m_user = "lbtest" + std::to_string(::getpid());
    m_home = base + "/home";
    std::filesystem::create_directories(m_home);
    int st = -1;
    std::string out = Run("useradd --system --no-create-home --user-group --home-dir " + ShellQuote(m_home) +
                              " --shell /usr/sbin/nologin " + m_user + " 2>&1",
                          &st);
    struct passwd *pw = ::getpwnam(m_user.c_str());
    if (st != 0 || !pw) {
        *why = "useradd failed: " + out;
        // Keeps the destructor from removing a user that this call did not set up.
        m_user.clear();
        return false;
    }
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;

    // A session of its own: timers.target and nothing of the desktop's sockets.
    m_unitDir = m_home + "/.config/systemd/user";
    std::filesystem::create_directories(m_unitDir);
    std::ofstream(m_unitDir + "/test-session.target") << "[Unit]\nDescription=Test session\nWants=timers.target\n";
    // A unit linked to /dev/null is masked, so systemd will not start it.
    for (const char *masked : {"sockets.target", "paths.target"})
        std::filesystem::create_symlink("/dev/null", m_unitDir + "/" + masked);
    m_log = m_home + "/manager.log";
    // The whole folder above the device root changes owner, because this process itself goes on as
    // the new user and still has to write there. The colon without a group name selects the user's
    // login group.
    Run("chown -R " + m_user + ": " + ShellQuote(base));
    ::chmod(RuntimeBase().c_str(), 0700);

    for (const std::string &parent : parents) {
        std::string cg = parent + "/lunabell-test-" + std::to_string(::getpid());
        if (::mkdir(cg.c_str(), 0755) != 0) {
            *why = "cannot make the cgroup " + cg + ": " + std::strerror(errno);
            return false;
        }
        // Recorded right after mkdir succeeds, so the destructor also removes the first cgroup
        // when making the second one fails.
        m_cgroups.push_back(cg);
        Run("chown -R " + m_user + ": " + ShellQuote(cg));
    }
    m_savedHome = getenv("HOME") ? getenv("HOME") : "";
    return Launch(why, env);
}

bool UserManager::Launch(std::string *why, const std::vector<std::string> &env)
{
    // On a restart this process is still the test user, but joining the cgroups and changing ids
    // in the child take root.
    ActAsRoot();
    std::filesystem::create_directories("/run/systemd/system");
    std::vector<std::string> envText = {"HOME=" + m_home, "XDG_RUNTIME_DIR=" + RuntimeBase().string(),
                                        "PATH=/usr/local/bin:/usr/bin:/bin", "USER=" + m_user, "LOGNAME=" + m_user,
                                        "LANG=C.UTF-8", "SYSTEMD_LOG_TARGET=console"};
    envText.insert(envText.end(), env.begin(), env.end());
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child moves itself in while it is still root. Whatever the manager starts later
        // inherits the cgroup, which is how RemoveCgroup() finds leftovers.
        std::string self = std::to_string(::getpid());
        for (const std::string &cg : m_cgroups) {
            int fd = ::open((cg + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, self.c_str(), self.size()) < 0)
                ::_exit(126);
            ::close(fd);
        }
        int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // Groups before user: once the user id has changed, the process may no longer change its
        // groups. All three ids are set, so the manager cannot return to root.
        if (::setgroups(1, &m_gid) != 0 || ::setresgid(m_gid, m_gid, m_gid) != 0 ||
            ::setresuid(m_uid, m_uid, m_uid) != 0)
            ::_exit(125);
        // Set after the change of user, which clears it: ends with this process.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The pointers refer to the strings in envText, which stay alive in the child until exec
        // replaces it.
        std::vector<char *> envp;
        for (std::string &e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execle("/lib/systemd/systemd", "systemd", "--user", "--unit=test-session.target", nullptr, envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    m_pid = pid;

    // From here on this process is the manager's user.
    setenv("HOME", m_home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    // Unlike in the child, the saved ids stay 0, so that ActAsRoot() can switch back later.
    if (::setgroups(1, &m_gid) != 0 || ::setresgid(m_gid, m_gid, 0) != 0 || ::setresuid(m_uid, m_uid, 0) != 0) {
        *why = std::string("cannot act as the test user: ") + std::strerror(errno);
        return false;
    }
    g_active = this;
    std::string state;
    // Only the start of the text is compared, since the output ends in a line feed. "degraded" is
    // accepted too: some unit failed, but the manager is up. "starting" keeps the wait going.
    bool up = WaitFor(15000, [&] {
        int status = -1;
        state = Systemctl("is-system-running", &status);
        return state.rfind("running", 0) == 0 || state.rfind("degraded", 0) == 0;
    });
    if (!up) {
        std::ifstream f(m_log);
        std::string log((std::istreambuf_iterator<char>(f)), {});
        *why = "systemd --user did not come up (" + state + "); its log:\n" + log;
        ActAsRoot();
        Halt();
        g_active = nullptr;
        return false;
    }
    return true;
}

void UserManager::Halt()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // A successful waitpid here also reaps the child, so the second waitpid below runs only after
    // SIGKILL. Setting m_pid to -1 afterwards makes a repeated Halt() do nothing.
    bool ended = WaitFor(5000, [this] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; });
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

void UserManager::Stop() { Halt(); }

bool UserManager::Restart(std::string *why, const std::vector<std::string> &env)
{
    // User, home folder and cgroups are kept, so unit files in the home folder are still there for
    // the new manager.
    Halt();
    return Launch(why, env);
}

std::string UserManager::Systemctl(const std::string &args, int *status) const
{
    return Run("systemctl --user --no-pager " + args + " 2>&1", status);
}

std::string BuildClosedToOthers()
{
    std::filesystem::path dir = ProgramPath().parent_path();
    // Each folder on the way up needs the execute bit for others; a single parent with mode 0700
    // is enough to be reported. An empty result means that the path is open.
    for (; !dir.empty(); dir = dir.parent_path()) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
            return "the folder " + dir.string() + " is closed to other users, so the user manager's user " +
                   "could not start the built program (clone into a folder others may enter)";
        // The root folder is its own parent, so without this break the loop would never end.
        if (dir == dir.root_path())
            break;
    }
    return "";
}

bool UseLaunchService(UserManager &manager, const std::string &wanted, std::string *backend, std::string *why)
{
    if (!LaunchServiceMissing().empty()) {
        *why = LaunchServiceMissing();
        return false;
    }
    const char *env = getenv("LB_TEST_LAUNCH");
    // The caller's wish goes before LB_TEST_LAUNCH. "at" skips the user manager and "systemd"
    // insists on it; with anything else, including nothing, it is tried first and atd is the
    // fallback. Without systemd installed, an empty choice still returns true, and *backend
    // carries the reason.
    std::string choice = !wanted.empty() ? wanted : env ? env : "";
    if (choice == "at") {
        *backend = "atd";
        return true;
    }
    std::string sdWhy = BuildClosedToOthers();
    if (sdWhy.empty() && manager.Start(&sdWhy)) {
        *backend = "user manager";
        return true;
    }
    if (choice == "systemd") {
        *why = sdWhy;
        return false;
    }
    *backend = "atd (no user manager: " + sdWhy + ")";
    return true;
}

} // namespace lbtest
