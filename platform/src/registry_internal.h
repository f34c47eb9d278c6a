// The registry's store: the process's connection to registry.db (registry_store.cpp),
// used by the registry calls (registry.cpp). Never included by the program.
#pragma once

#include "internal.h"

#include <sqlite3.h>

#include <memory>
#include <sys/types.h>

namespace lb {

struct RegDbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using RegDb = std::unique_ptr<sqlite3, RegDbCloser>;

// The process's connection. It reads the file in place, or, when the store can be read
// but not opened where it is (a read-only mount, a full disk, an immutable file without
// its tables), a copy of it in memory: then it only reads, and every write first tries
// the file in place again.
struct RegConnection {
    RegDb db;
    pid_t pid = 0;        // the process that opened db
    dev_t dev = 0;        // the file it reads, to notice one replaced behind our back
    ino_t ino = 0;
    bool bCopy = false;   // db is a copy in memory
    unsigned nSetAside = 0; // how many damaged stores this process has set aside

    RegConnection() = default;
    RegConnection(const RegConnection &) = delete;
    RegConnection &operator=(const RegConnection &) = delete;
    // A forked child must not close its parent's connection: that could checkpoint and
    // remove the WAL file under the parent.
    ~RegConnection();
};

// Gives the connection, opening it when there is none, when the file was replaced, when
// we are a forked child, or, for a write (bWrite), when only a copy is open. A damaged
// store (not a database, damaged pages, a folder or a link in its place) is set aside
// under a name that says when and why, with a line on stderr, and a new one started.
// The store is opened without following symbolic links. Tables are made when missing.
LONG RegConnect(RegConnection &c, bool bWrite, sqlite3 *&db);
void RegDisconnect(RegConnection &c);

// Maps a SQLite result onto the error codes of the registry calls.
LONG RegErrorFromSqlite(sqlite3 *db, int rc);

} // namespace lb
