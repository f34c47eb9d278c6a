/*
 * Starts and ends the processes a test needs around it. XServer forks Xvfb, learns its display
 * number through a pipe and can later give up the server while holding its number; GoneDisplay
 * builds on that. Child runs any other program and reaps it without blocking. Both kinds of child
 * first bind their life to the test process, and a pid is waited for only until it has been
 * reaped.
 */
#include "xserver.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace lbtest {

namespace {

// In a child just forked: it ends with the test process, however that ends (a time-out
// of ctest kills it outright), so that no server or clock of a test outlives it.
void EndWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died between fork and prctl, and then no death signal would come; a
    // changed parent pid shows it. That is why the caller takes its own pid before it forks.
    if (::getppid() != parent)
        _exit(127);
}

} // namespace

XServer::XServer()
{
    int fds[2];
    if (pipe(fds) != 0) {
        m_error = std::string("pipe: ") + strerror(errno);
        return;
    }
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        EndWithParent(parent);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // Xvfb picks a free display itself and writes the number and a newline to this descriptor,
        // which stays open across exec because pipe() sets no close-on-exec flag.
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-dpi", "96", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, read reports end of file as soon as a failing Xvfb
    // exits, and the loop below need not run into its time-out.
    close(fds[1]);
    if (m_pid < 0) {
        m_error = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        return;
    }
    std::string number;
    struct pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        m_error = "Xvfb did not start (is the package xvfb installed?)";
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return;
    }
    m_display = ":" + number;
}

XServer::~XServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_heldSocket >= 0)
        close(m_heldSocket);
}

bool XServer::Vanish()
{
    if (m_pid <= 0 || m_display.empty())
        return false;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    // Xvfb takes no number whose abstract socket is bound; bound and never listening, it
    // refuses clients as a dead server's leftover socket does.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X" + m_display.substr(1);
    // The zero byte left at sun_path[0] makes the name abstract. The length given to bind counts
    // that byte and no terminator: for ":99" the name has 18 bytes, so 19 are counted after the
    // offset.
    memcpy(sun.sun_path + 1, name.data(), name.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&sun), offsetof(sockaddr_un, sun_path) + 1 + name.size()) != 0) {
        close(fd);
        return false;
    }
    m_heldSocket = fd;
    return true;
}

GoneDisplay::GoneDisplay()
{
    // Another server can take the number between the old one's exit and the bind, so a few fresh
    // servers are tried; after five failures m_x is empty and Ok() is false.
    for (int i = 0; i < 5; i++) {
        m_x = std::make_unique<XServer>();
        if (m_x->Ok() && m_x->Vanish())
            return;
    }
    m_x.reset();
}

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        EndWithParent(parent);
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
}

Child::~Child()
{
    if (Running()) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool Child::Running()
{
    // -2 means not reaped yet. Once reaped, the pid may belong to another process, so it must not
    // be waited for or signalled again.
    if (m_pid <= 0 || m_status != -2)
        return false;
    int st;
    pid_t r = waitpid(m_pid, &st, WNOHANG);
    if (r == 0)
        return true;
    // An exit status is kept as it is; death by a signal or a failed waitpid becomes -1.
    m_status = (r == m_pid && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return false;
}

int Child::Wait(int ms)
{
    WaitFor(ms, [this] { return !Running(); });
    return Running() ? -1 : m_status;
}

void Child::Signal(int sig)
{
    if (Running())
        kill(m_pid, sig);
}

} // namespace lbtest
