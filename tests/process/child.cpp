/*
 * Starts the running test binary again with fork and exec and talks to the copy over two pipes.
 * The constructor puts the child's ends on the fixed descriptors that ChildReport and ChildCommand
 * use, and ChildAdopt picks up the folders passed through the environment. In the parent, ReadLine
 * and LineReady share one buffer of bytes already read, while Wait and the destructor share the
 * reaped flag.
 */
#include "child.h"
#include "support/testenv.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace proctest {

namespace {

std::string SelfExe()
{
    // readlink adds no terminator, so the string is built from the returned length. On failure the
    // path is empty and the child's execl fails, ending it with 127.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

ProcChild::ProcChild(const std::string &role, const std::vector<std::string> &env)
{
    int rep[2], cmd[2];
    if (pipe2(rep, O_CLOEXEC) != 0)
        return;
    if (pipe2(cmd, O_CLOEXEC) != 0) {
        close(rep[0]);
        close(rep[1]);
        return;
    }
    std::string exe = SelfExe();
    std::string filter = "--gtest_filter=ChildRole.DISABLED_" + role;
    std::vector<std::string> vars = env;
    vars.push_back("LB_PROC_ROOT=" + lbtest::Root().string());
    vars.push_back("LB_PROC_RUNTIME=" + lbtest::RuntimeBase().string());
    m_pid = fork();
    // With descriptors 3 to 6 free, the pipes are {3,4} and {5,6}: 4 is copied onto 3, then 5 onto
    // 4. The report end must go first, before 4 is overwritten.
    if (m_pid == 0) {
        // dup2 clears close-on-exec on the copies.
        if (dup2(rep[1], kReportFd) < 0 || dup2(cmd[0], kCommandFd) < 0)
            _exit(126);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDOUT_FILENO); // keep the child's test output out of ours
        // putenv keeps the pointer it is given, so each string needs a copy that is not freed.
        for (const std::string &e : vars)
            putenv(strdup(e.c_str()));
        execl(exe.c_str(), exe.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent drops the child's ends: while it held rep[1] itself, reading would never reach
    // the end of the report pipe.
    close(rep[1]);
    close(cmd[0]);
    m_report = rep[0];
    m_command = cmd[1];
}

ProcChild::~ProcChild()
{
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_report >= 0)
        close(m_report);
    if (m_command >= 0)
        close(m_command);
}

std::string ProcChild::ReadLine(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        size_t nl = m_buffered.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffered.substr(0, nl);
            // After a read of "ready\nnes" this returns "ready" and keeps "nes" for the next call.
            m_buffered.erase(0, nl + 1);
            return line;
        }
        // Counted from the fixed end on each round, so interrupted polls and partial lines do not
        // extend the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || m_report < 0)
            return "";
        pollfd p{m_report, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return "";
        char buf[512];
        ssize_t n = read(m_report, buf, sizeof buf);
        if (n <= 0)
            return "";
        m_buffered.append(buf, static_cast<size_t>(n));
    }
}

bool ProcChild::LineReady()
{
    for (;;) {
        if (m_buffered.find('\n') != std::string::npos)
            return true;
        pollfd p{m_report, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(m_report, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_buffered.append(buf, static_cast<size_t>(n));
    }
}

void ProcChild::Send(const std::string &text)
{
    if (m_command >= 0) {
        ssize_t rc = write(m_command, text.data(), text.size());
        (void)rc;
    }
}

void ProcChild::Release()
{
    if (m_command >= 0)
        close(m_command);
    // With -1 here, a later Send does nothing and the destructor does not close the same number
    // again.
    m_command = -1;
}

void ProcChild::Kill(int sig)
{
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, sig);
}

int ProcChild::Wait(int ms)
{
    if (m_reaped)
        return m_status;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(m_pid, &st, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            m_status = st;
            return st;
        }
        // Checked after waitpid, so even ms = 0 gets one look at the child.
        if (r < 0 || std::chrono::steady_clock::now() >= end)
            return -1;
        usleep(10000);
    }
}

void ChildReport(const std::string &line)
{
    // Text and newline go out in one unbuffered write, so a line already reported survives the
    // child being killed next.
    std::string l = line + "\n";
    ssize_t rc = write(kReportFd, l.data(), l.size());
    (void)rc;
}

char ChildCommand()
{
    char c;
    for (;;) {
        ssize_t n = read(kCommandFd, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

bool ChildAdopt()
{
    const char *root = getenv("LB_PROC_ROOT");
    const char *run = getenv("LB_PROC_RUNTIME");
    if (!root || !run)
        return false;
    // The folder this process was given is never used: drop it now, as a child may
    // well be killed before it can clean up.
    if (const char *own = getenv("LUNABELL_ROOT")) {
        std::filesystem::path base = std::filesystem::path(own).parent_path();
        // rfind at position 0 is a prefix test. For a LUNABELL_ROOT of lunabell-test-7/root, base
        // is lunabell-test-7, which is removed whole unless the parent's root sits directly in it
        // too.
        if (base.filename().string().rfind("lunabell-test-", 0) == 0 && base != std::filesystem::path(root).parent_path()) {
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
        }
    }
    setenv("LUNABELL_ROOT", root, 1);
    setenv("XDG_RUNTIME_DIR", run, 1);
    return true;
}

} // namespace proctest
