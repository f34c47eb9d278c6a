// The services that run a pending launch, private to one test process: its own atd in
// a mount namespace of its own, and, for tests that ask, a systemd user manager of a
// user made for the test. No test reaches the machine's atd or user manager.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lbtest {

// Called by main() before the tests. As root, this process moves into a mount namespace
// of its own in which at's spool folders and /run (atd's pid file) are private, and
// starts an atd there; every at tool the process or its children run meets that atd.
// Without root nothing can be isolated, and LaunchServiceMissing() says so.
void IsolateLaunchServices();

// Empty when this process has a private launch service; else what is missing.
const std::string &LaunchServiceMissing();

// The private atd.
pid_t AtdPid();
void StopAtd();  // SIGKILL, as a crash would: the pid file stays behind
bool StartAtd(std::string *why);

// A systemd user manager (Debian 12's systemd --user runs without systemd as PID 1 in
// a mount namespace where /run/systemd/system exists) for a user created for this test
// and removed after it, in a cgroup delegated to that user, with its own home and
// runtime folder. While it runs this process acts as that user (its saved user id stays
// root, so that the end can clean up), so what it registers goes to this manager.
class UserManager {
public:
    UserManager() = default;
    ~UserManager();
    UserManager(const UserManager &) = delete;
    UserManager &operator=(const UserManager &) = delete;

    // Starts the manager (extra "NAME=value" for its own environment) and becomes its
    // user. On failure *why says what is missing.
    bool Start(std::string *why, const std::vector<std::string> &env = {});
    // Ends the manager, as a logout (or a shutdown) would; this process stays its user.
    void Stop();
    // Starts it again (ending it first when it runs), as a login would.
    bool Restart(std::string *why, const std::vector<std::string> &env = {});
    bool Running() const { return m_pid > 0; }

    // systemctl --user against this manager; its output, *status its exit status.
    std::string Systemctl(const std::string &args, int *status = nullptr) const;
    const std::string &UnitDir() const { return m_unitDir; }
    const std::string &Home() const { return m_home; }
    const std::string &Log() const { return m_log; }
    uid_t Uid() const { return m_uid; }

private:
    bool Launch(std::string *why, const std::vector<std::string> &env);
    void Halt();

    std::string m_user;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::string m_home;
    std::string m_unitDir;
    std::string m_log;
    std::vector<std::string> m_cgroups;
    std::string m_savedHome;
    pid_t m_pid = -1;
};

// The first line of a launch's at job script, as every build writes it: this user and
// device root, and the program's path (without one, the line's start that all share).
std::string LaunchMarker(const std::string &path = "");

// The manager this process acts for, when one runs.
UserManager *ActiveUserManager();

// Starts what the environment gives for the built program's pending launches: a user
// manager where one can run, else nothing more than the private atd. `choice` "systemd"
// or "at" insists on one (empty: $LB_TEST_LAUNCH, else either). *backend names it; on
// failure *why says what is missing.
bool UseLaunchService(UserManager &manager, const std::string &choice, std::string *backend, std::string *why);
// Empty when the test user could run the built program; else which folder above it is
// closed to other users (a clone under a mktemp -d or a 0700 home), so that a program
// started by the user manager could not run.
std::string BuildClosedToOthers();

} // namespace lbtest
