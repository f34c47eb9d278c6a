// The at jobs a test made: found by the device root that their scripts name.

#include "testenv.h"

#include <cstdlib>
#include <sstream>

namespace lbtest {

std::vector<AtJob> PendingLaunches(const std::string &text)
{
    std::vector<AtJob> jobs;
    std::istringstream lines(Run("LC_ALL=C atq"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        // A line reads job number, date words, queue, user, so the queue is the last word but one;
        // "=" there marks a job that is already running.
        if (w.size() < 4 || w[w.size() - 2] == "=")
            continue;
        std::string script = Run("at -c " + w[0] + " 2>/dev/null");
        // Jobs whose script does not name this test's root belong to others. Skipping them here
        // also keeps RemovePendingLaunches from deleting them.
        if (script.find(Root().string()) == std::string::npos ||
            (!text.empty() && script.find(text) == std::string::npos))
            continue;
        std::string when;
        for (size_t i = 1; i + 2 < w.size(); ++i)
            when += (when.empty() ? "" : " ") + w[i];
        jobs.push_back({std::atol(w[0].c_str()), when});
    }
    return jobs;
}

void RemovePendingLaunches()
{
    for (const AtJob &j : PendingLaunches())
        Run("atrm " + std::to_string(j.nJob));
}

} // namespace lbtest
