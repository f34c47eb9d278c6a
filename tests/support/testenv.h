// What every test process shares: a private device root and runtime folder.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace lbtest {

// This process's device root ($LUNABELL_ROOT), made fresh for it in main().
const std::filesystem::path &Root();
// This process's private $XDG_RUNTIME_DIR.
const std::filesystem::path &RuntimeBase();
// The built program, build/lunabell.
std::filesystem::path ProgramPath();

// Runs a shell command and gives back what it printed on stdout; *status gets the
// exit status when given.
std::string Run(const std::string &command, int *status = nullptr);

// Quotes text for /bin/sh.
std::string ShellQuote(const std::string &s);

// The files a process maps (the paths in /proc/<pid>/maps); empty once it has ended.
std::set<std::string> MappedFiles(int pid);

// A pending launch: a job of the private atd or a timer of the test's user manager
// (tests/support/launchsvc.h). Launches of a process that has neither are not seen.
struct AtJob {
    long nJob;         // the job's number, or the unit's serial
    std::string when;  // the ring's minute, as atq writes a date ("Wed Jan 2 03:04:00 2030")
    std::string fires; // when the service starts it (atq's date, the timer's next elapse)
    std::string unit;  // the unit's name without ".timer", empty for an at job
};
using PendingLaunch = AtJob;
// This process's pending launches: those that name its device root (and `text` too,
// when given). Jobs atd has started are the programs it runs, not pending launches.
std::vector<AtJob> PendingLaunches(const std::string &text = "");
// Removes them all, so that no test leaves a launch behind.
void RemovePendingLaunches();

// This process's cache folder ($XDG_CACHE_HOME/lunabell, in its temporary folder).
std::filesystem::path CacheDir();
std::string ReadFile(const std::filesystem::path &p); // "" when it cannot be read
void WriteFile(const std::filesystem::path &p, const std::string &text);
// Runs fn in a child forked from this process and gives back the text it returned: a
// new start for all that this process has not made yet (Qt, what it read of its caches).
std::string InForkedChild(const std::function<std::string()> &fn);

} // namespace lbtest
