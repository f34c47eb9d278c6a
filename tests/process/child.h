// Child processes for the cross-process tests: this test program started again with
// one of the ChildRole cases, on the parent's device root and runtime folder. The child
// reports lines on a pipe and reads the parent's commands on another; closing the
// command pipe tells it to finish.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace proctest {

class ProcChild {
public:
    // role: the name of a ChildRole case (without DISABLED_); env: "NAME=value" pairs.
    explicit ProcChild(const std::string &role, const std::vector<std::string> &env = {});
    ~ProcChild(); // kills it if still running
    ProcChild(const ProcChild &) = delete;
    ProcChild &operator=(const ProcChild &) = delete;

    pid_t Pid() const { return m_pid; }
    // The next line the child reported, without its newline; "" after ms or at its end.
    std::string ReadLine(int ms = 10000);
    // Whether a whole line is waiting right now (no waiting at all).
    bool LineReady();
    void Send(const std::string &text); // to the child's command pipe
    void Release();                     // closes the command pipe
    void Kill(int sig);
    // Waits for the end: the raw wait status, or -1 when it does not end within ms.
    int Wait(int ms = 10000);

private:
    pid_t m_pid = -1;
    int m_report = -1;  // we read
    int m_command = -1; // we write
    std::string m_buffered;
    bool m_reaped = false;
    int m_status = 0;
};

// Inside a child: the report and command descriptors.
constexpr int kReportFd = 3;
constexpr int kCommandFd = 4;
void ChildReport(const std::string &line);
// Reads one command byte; 0 at the end of the command pipe.
char ChildCommand();
// Points this process at the parent's device root and runtime folder. True in a child.
bool ChildAdopt();

} // namespace proctest
