// A second real process on a registry store: the sqlite3 tool, holding a lock.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace lbtest {

// Runs `sqlite3 -bail db` with the statements given (which take a lock, e.g.
// "BEGIN EXCLUSIVE;") and keeps it running, lock held, until destroyed; then its input
// ends, and the tool rolls back and exits.
class StoreLock {
public:
    StoreLock(const std::filesystem::path &db, const std::string &statements);
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    // True once the tool has run the statements and holds the lock.
    bool Locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    bool m_locked = false;
};

} // namespace lbtest
