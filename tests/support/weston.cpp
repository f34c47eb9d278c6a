/*
 * Runs a private weston for one test. The constructor makes a temporary folder for configuration
 * and log, starts the compositor as a Child and waits for its socket in the runtime folder; the
 * destructor ends the process first and then deletes the folder it logs into. A failed start is
 * kept in m_ok and m_error, so a test has to ask Ok() before it uses Socket().
 */
#include "weston.h"
#include "testenv.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lbtest {

Weston::Weston(const std::string &backend, const std::string &display)
{
    std::string tmpl = "/tmp/lunabell-weston-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        m_error = "cannot make a temporary folder";
        return;
    }
    m_dir = tmpl;
    std::ofstream(m_dir + "/weston.ini") << "[core]\nidle-time=0\n[shell]\nlocking=false\npanel-position=none\n";
    m_socket = "lbtest-wayland-" + std::to_string(getpid());
    std::vector<std::string> argv{"weston", "--backend=" + backend + "-backend.so", "--socket=" + m_socket,
                                  "--config=" + m_dir + "/weston.ini", "--log=" + m_dir + "/weston.log"};
    std::vector<std::string> env;
    if (backend == "x11") {
        argv.insert(argv.end(), {"--width=640", "--height=480"});
        env.push_back("DISPLAY=" + display);
    }
    m_weston = std::make_unique<Child>(argv, env);
    std::string socket = (RuntimeBase() / m_socket).string();
    struct stat st;
    // WaitFor also returns true when weston has exited, so a failed start does not cost the full
    // ten seconds; the second Running() then tells a live server from a dead one.
    m_ok = WaitFor(10000, [&] { return stat(socket.c_str(), &st) == 0 || !m_weston->Running(); }) &&
           m_weston->Running();
    if (!m_ok)
        m_error = "weston did not start (is the package weston installed?); its log: " +
                  Run("tail -n 5 " + ShellQuote(m_dir + "/weston.log"));
}

Weston::~Weston()
{
    if (m_weston)
        m_weston->Signal(SIGTERM), m_weston->Wait(5000);
    if (!m_dir.empty())
        Run("rm -rf " + ShellQuote(m_dir));
}

} // namespace lbtest
