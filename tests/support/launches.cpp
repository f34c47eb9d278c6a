// This process's pending launches, on whichever private service holds them: the timers
// in the test user's unit folder, and the jobs of the private atd. Both name this
// process's device root (the service's environment, the job's script).

#include "launchsvc.h"
#include "testenv.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Lists and removes the launches that this process's tests left waiting. Timers come from the
// active user manager's unit folder and jobs from atq; both are filtered by the device root and an
// optional text before they become AtJob entries. Removal walks the same list and tells the two
// kinds apart by the unit name, which is empty for an at job.
std::string ReadAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The ring's second as the launch carries it to the program.
std::time_t DueOf(const std::string &text)
{
    size_t at = text.find("LUNABELL_RING_AT=");
    if (at == std::string::npos)
        return 0;
    // 17 is the length of the name with its equals sign. For LUNABELL_RING_AT='1700000000' the
    // loop steps over the opening quote and atoll stops at the closing one, giving 1700000000.
    at += 17;
    while (at < text.size() && (text[at] == '\'' || text[at] == '"'))
        ++at;
    return static_cast<std::time_t>(std::atoll(text.c_str() + at));
}

// Splitting on white space also drops line ends, so systemctl's "n/a" with a newline compares
// equal to "n/a", and the padded day that %e gives in Local shrinks to one space.
std::string Collapse(const std::string &s)
{
    std::string out;
    std::istringstream words(s);
    for (std::string w; words >> w;)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string Local(std::time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char text[64];
    strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
    return Collapse(text);
}

void AddUnits(lbtest::UserManager &m, const std::string &text, std::vector<lbtest::AtJob> &jobs)
{
    DIR *dir = opendir(m.UnitDir().c_str());
    if (!dir)
        return;
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.rfind("lunabell-", 0) != 0 || name.size() < 7 || name.compare(name.size() - 6, 6, ".timer") != 0)
            continue;
        std::string stem = name.substr(0, name.size() - 6);
        std::string unit = ReadAll(m.UnitDir() + "/" + name) + ReadAll(m.UnitDir() + "/" + stem + ".service");
        if (unit.find(lbtest::Root().string()) == std::string::npos ||
            (!text.empty() && unit.find(text) == std::string::npos))
            continue;
        // A timer that ran (or was stopped by hand) is no longer pending.
        std::string next = Collapse(m.Systemctl("show -p NextElapseUSecRealtime --value " + name));
        if (next.empty() || next == "n/a")
            continue;
        // The job number is the digits after the stem's last hyphen: lunabell-x-42 gives 42.
        jobs.push_back({std::atol(stem.substr(stem.rfind('-') + 1).c_str()), Local(DueOf(unit)), next, stem});
    }
    closedir(dir);
}

// The bytes are taken as unsigned, since a negative char would index before the digits.
std::string Hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

void AddAtJobs(const std::string &text, std::vector<lbtest::AtJob> &jobs)
{
    std::istringstream lines(lbtest::Run("LC_ALL=C atq 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        // The last two words of an atq line are the queue and the user; queue "=" marks a job that
        // is already running, so it is not pending.
        if (w.size() < 4 || w[w.size() - 2] == "=")
            continue;
        std::string script = lbtest::Run("at -c " + w[0] + " 2>/dev/null");
        if (script.find(lbtest::LaunchMarker()) == std::string::npos ||
            (!text.empty() && script.find(text) == std::string::npos))
            continue;
        std::string fires;
        // For "12 Mon Jan 5 10:30:00 2026 a root" this joins words 1 to 5, the date alone, in the
        // same form that Local produces.
        for (size_t i = 1; i + 2 < w.size(); ++i)
            fires += (fires.empty() ? "" : " ") + w[i];
        jobs.push_back({std::atol(w[0].c_str()), Local(DueOf(script)), fires, ""});
    }
}

} // namespace

namespace lbtest {

std::string LaunchMarker(const std::string &path)
{
    // Hex keeps a path with spaces in one word. The space after it ends the root, so that a root
    // does not match another one that merely begins with it.
    std::string root = std::filesystem::absolute(Root()).lexically_normal().string();
    return "# lunabell-launch uid=" + std::to_string(getuid()) + " root=" + Hex(root) + " " +
           (path.empty() ? "" : "path=" + Hex(path));
}

std::vector<AtJob> PendingLaunches(const std::string &text)
{
    std::vector<AtJob> jobs;
    if (UserManager *m = ActiveUserManager())
        AddUnits(*m, text, jobs);
    // Only ever the private atd's queue: never the machine's.
    if (LaunchServiceMissing().empty())
        AddAtJobs(text, jobs);
    return jobs;
}

void RemovePendingLaunches()
{
    for (const AtJob &j : PendingLaunches()) {
        if (j.unit.empty()) {
            Run("atrm " + std::to_string(j.nJob));
        } else if (UserManager *m = ActiveUserManager()) {
            // The timer is stopped while its unit files still exist; then the files and the link
            // that enables it go.
            m->Systemctl("stop " + j.unit + ".timer");
            for (const std::string &f : {j.unit + ".timer", j.unit + ".service", "timers.target.wants/" + j.unit + ".timer"})
                std::filesystem::remove(m->UnitDir() + "/" + f);
        }
    }
}

} // namespace lbtest
