// Files and forked children for the tests that look at what one process leaves to the next.

#include "testenv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace lbtest {

// Reads and writes whole files, and runs a function in a forked copy of the test process whose
// returned string comes back through a pipe, with a marker appended when the child fails.
std::filesystem::path CacheDir() { return std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "lunabell"; }

std::string ReadFile(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path &p, const std::string &text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string InForkedChild(const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "<no pipe>";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string s = fn();
        // _exit skips the exit handlers inherited from the parent, such as EndAtd, which would
        // delete the spool folder the parent still uses.
        _exit(write(fds[1], s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 1);
    }
    // While the parent holds its own write end open, read cannot report the end of the data.
    close(fds[1]);
    std::string out;
    char buf[512];
    // Draining the pipe before waitpid lets the child write more than the pipe holds.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "<child failed>";
    return out;
}

} // namespace lbtest
