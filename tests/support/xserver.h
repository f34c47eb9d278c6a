// A private X server (Xvfb) for tests that drive real windows, and child processes.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lbtest {

class XServer {
public:
    XServer();  // starts Xvfb on a free display; Ok() tells whether it runs
    ~XServer(); // stops it
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool Ok() const { return m_pid > 0 && !m_display.empty(); }
    const std::string &Display() const { return m_display; } // ":NN"
    const std::string &Error() const { return m_error; }

    // Ends the server and keeps its number from the next Xvfb, so that DISPLAY names a
    // display that has gone, not another test's server. False when another server took
    // the number first.
    bool Vanish();

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_error;
    int m_heldSocket = -1;
};

// DISPLAY for a server that ran and has gone; its number stays free of other servers
// while this lives.
class GoneDisplay {
public:
    GoneDisplay();
    bool Ok() const { return m_x && !m_x->Display().empty(); }
    const std::string &Display() const { return m_x->Display(); }

private:
    std::unique_ptr<XServer> m_x;
};

// A child process started with extra environment; killed on destruction if still alive.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t Pid() const { return m_pid; }
    bool Running();
    // Waits up to ms for the exit; gives the exit status, or -1 on time-out or signal.
    int Wait(int ms);
    void Signal(int sig);

private:
    pid_t m_pid = -1;
    int m_status = -2;
};

// Polls cond every 50 ms for up to ms; true as soon as it holds.
template <typename F> bool WaitFor(int ms, F cond);

} // namespace lbtest

#include <chrono>
#include <thread>

template <typename F> bool lbtest::WaitFor(int ms, F cond)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
