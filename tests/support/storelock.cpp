/*
 * Locks a database from a separate sqlite3 process, fed through a pipe that stays open for the
 * object's lifetime. The constructor blocks until the tool echoes "locked" or its output ends.
 */
#include "storelock.h"

#include <sys/wait.h>
#include <unistd.h>

namespace lbtest {

StoreLock::StoreLock(const std::filesystem::path &db, const std::string &statements)
{
    int in[2], out[2];
    if (pipe(in) != 0)
        return;
    if (pipe(out) != 0) {
        close(in[0]), close(in[1]);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        execlp("sqlite3", "sqlite3", "-bail", db.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent must drop its copy of out[1], or the read loop below would never see end of file
    // if sqlite3 exits early.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    // .shell writes straight to the pipe, past the tool's own buffered output.
    std::string script = statements + "\n.shell echo locked\n";
    if (write(m_in, script.data(), script.size()) == static_cast<ssize_t>(script.size())) {
        // Lines the statements print come first.
        std::string line;
        char c;
        while (!m_locked && read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            m_locked = line == "locked";
            line.clear();
        }
    }
    close(out[0]);
}

StoreLock::~StoreLock()
{
    // Closing comes first: end of input makes the tool exit, and waiting before that would block
    // forever.
    if (m_in >= 0)
        close(m_in);
    if (m_pid > 0)
        waitpid(m_pid, nullptr, 0);
}

} // namespace lbtest
