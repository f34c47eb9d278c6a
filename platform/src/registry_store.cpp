// The registry's store: opening registry.db in the device root so that what it holds is
// read whenever it can be, and never lost.
//
// - Reading needs no write lock (WAL: readers are not blocked by a writer), and a file
//   that can be read but not opened where it is (read-only mount, full disk) is read
//   from a copy in memory.
// - A damaged store is moved aside, never deleted, and a new one started.
// - No symbolic link is followed to the file or its -wal, -shm and -journal companions:
//   the files are opened through a VFS of our own that adds O_NOFOLLOW to every open and
//   does not resolve links in the path it is given.

#include "registry_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lb::RegConnection;

constexpr int kRegBusyTimeoutMs = 3000;
const char *const kRegCompanions[] = {"-wal", "-shm", "-journal"};

// Stored without "IF NOT EXISTS", this is the text that `sqlite3 registry.db .schema` shows.
const char kRegSchema[] =
    "CREATE TABLE IF NOT EXISTS reg_keys   (path TEXT PRIMARY KEY COLLATE NOCASE);\n"
    "CREATE TABLE IF NOT EXISTS reg_values (key  TEXT NOT NULL COLLATE NOCASE,\n"
    "                         name TEXT NOT NULL COLLATE NOCASE,\n"
    "                         type INTEGER NOT NULL,\n"
    "                         data BLOB NOT NULL,\n"
    "                         PRIMARY KEY (key, name));\n";

int RegOpenNoFollow(const char *path, int flags, int mode) { return ::open(path, flags | O_NOFOLLOW, mode); }

// The path as given (our paths are absolute): SQLite's own would resolve links first.
int RegFullPathname(sqlite3_vfs *, const char *zPath, int nOut, char *zOut)
{
    size_t n = std::strlen(zPath);
    if (zPath[0] != '/' || n + 1 > static_cast<size_t>(nOut))
        return SQLITE_CANTOPEN;
    std::memcpy(zOut, zPath, n + 1);
    return SQLITE_OK;
}

const char *RegVfsName()
{
    static const char *name = [] () -> const char * {
        sqlite3_initialize();
        sqlite3_vfs *unix = sqlite3_vfs_find("unix");
        if (!unix || unix->iVersion < 3)
            return nullptr;
        // The unix VFS family shares one table of system calls; only the registry uses
        // SQLite in this process.
        unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(RegOpenNoFollow));
        static sqlite3_vfs shim = *unix;
        shim.zName = "lunabell-nofollow";
        shim.xFullPathname = RegFullPathname;
        return sqlite3_vfs_register(&shim, 0) == SQLITE_OK ? shim.zName : nullptr;
    }();
    return name;
}

// registry.db under the root's real path: only the file itself and its companions are
// never reached through a link.
const fs::path &RegFile()
{
    // Never destroyed: the last handles are written while the process ends.
    static const fs::path *file = [] {
        std::error_code ec;
        fs::path root = fs::canonical(lb::DeviceRoot(), ec);
        return new fs::path((ec ? lb::DeviceRoot() : root) / "registry.db");
    }();
    return *file;
}

fs::path RegCompanion(const fs::path &file, const char *suffix) { return file.string() + suffix; }

// Why an entry cannot be a store file by its kind alone; "" for a file or nothing.
std::string RegKindProblem(const fs::path &p)
{
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    if (S_ISLNK(st.st_mode))
        return "symbolic link";
    if (S_ISDIR(st.st_mode))
        return "folder";
    return "not a file";
}

bool RegExists(const fs::path &p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Moves `entry` (the store with its companions, or one companion alone) aside under
// "registry-damaged-<when>-<why>.db", and says so on stderr.
bool RegSetAside(const fs::path &entry, const std::string &why)
{
    const fs::path &file = RegFile();
    const bool bWhole = entry == file;
    const std::string suffix = bWhole ? "" : entry.string().substr(file.string().size());
    char when[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm);
    std::string tag;
    for (char ch : why)
        tag += ch == ' ' ? '-' : ch;
    fs::path aside;
    for (int n = 1; n < 100; ++n) {
        std::string name = "registry-damaged-" + std::string(when) + "-" + tag + (n > 1 ? "-" + std::to_string(n) : "");
        aside = file.parent_path() / (name + ".db");
        bool bTaken = RegExists(aside);
        for (const char *c : kRegCompanions)
            bTaken = bTaken || RegExists(RegCompanion(aside, c));
        if (!bTaken)
            break;
    }
    fs::path target = aside.string() + suffix;
    if (::rename(entry.c_str(), target.c_str()) != 0) {
        fprintf(stderr, "lunabell: the settings store %s is damaged (%s) and could not be set aside: %s\n",
                entry.c_str(), why.c_str(), std::strerror(errno));
        return false;
    }
    if (bWhole)
        for (const char *c : kRegCompanions)
            if (RegExists(RegCompanion(file, c)))
                ::rename(RegCompanion(file, c).c_str(), RegCompanion(aside, c).c_str());
    fprintf(stderr, "lunabell: the settings store %s was damaged (%s); it was set aside as %s, and a new one is started\n",
            entry.c_str(), why.c_str(), target.c_str());
    return true;
}

// One row of text from a pragma; its result code.
int RegPragma(sqlite3 *db, const char *sql, std::string &text)
{
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> stmt(raw, sqlite3_finalize);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        const unsigned char *t = sqlite3_column_text(stmt.get(), 0);
        text = t ? reinterpret_cast<const char *>(t) : "";
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Makes a new connection ready: WAL when it may be had, an integrity check, and the
// tables when they are missing (which is the one write). *damage says why the content
// is damaged, when it is.
int RegReadyDb(sqlite3 *db, bool bInPlace, std::string &damage)
{
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kRegBusyTimeoutMs);
    std::string text;
    int rc = RegPragma(db, "PRAGMA journal_mode", text);
    if (rc == SQLITE_OK && bInPlace && text != "wal") {
        // A store that someone switched to another mode stays in it when it cannot be
        // changed now (read-only, or in use).
        int wal = RegPragma(db, "PRAGMA journal_mode=WAL", text);
        if ((wal & 0xff) != SQLITE_BUSY && (wal & 0xff) != SQLITE_READONLY)
            rc = wal;
    }
    if (rc == SQLITE_OK) {
        rc = RegPragma(db, "PRAGMA quick_check(1)", text);
        if (rc == SQLITE_OK && text != "ok") {
            damage = "damaged pages";
            return SQLITE_CORRUPT;
        }
    }
    if (rc == SQLITE_OK) {
        rc = RegPragma(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                           " AND name IN ('reg_keys', 'reg_values')",
                       text);
        if (rc == SQLITE_OK && text != "2") {
            rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(db, kRegSchema, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    if ((rc & 0xff) == SQLITE_NOTADB)
        damage = "not a database";
    else if ((rc & 0xff) == SQLITE_CORRUPT)
        damage = "damaged pages";
    return rc;
}

void RegAdopt(RegConnection &c, lb::RegDb db, const struct stat &st, bool bCopy)
{
    c.db = std::move(db);
    c.pid = ::getpid();
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.bCopy = bCopy;
}

LONG RegOpenInPlace(RegConnection &c, std::string &damage)
{
    const char *vfs = RegVfsName();
    if (!vfs)
        return ERROR_REGISTRY_IO_FAILED;
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(RegFile().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    lb::RegDb db(raw);
    if (rc == SQLITE_OK)
        rc = RegReadyDb(db.get(), true, damage);
    if (rc != SQLITE_OK) {
        int err = db ? sqlite3_system_errno(db.get()) : 0;
        if (err == ELOOP)
            damage = "symbolic link";
        else if (err == EISDIR)
            damage = "folder";
        return lb::RegErrorFromSqlite(db.get(), rc);
    }
    struct stat st;
    if (::lstat(RegFile().c_str(), &st) != 0)
        return lb::ErrorFromErrno(errno);
    RegAdopt(c, std::move(db), st, false);
    return ERROR_SUCCESS;
}

bool RegReadAll(const fs::path &p, std::vector<unsigned char> &out, struct stat *st = nullptr)
{
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat own;
    bool ok = ::fstat(fd, &own) == 0 && S_ISREG(own.st_mode);
    out.clear();
    unsigned char buf[65536];
    ssize_t n;
    while (ok && (n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    if (st)
        *st = own;
    return ok;
}

bool RegWriteAll(const fs::path &p, const std::vector<unsigned char> &data)
{
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = lb::FileWriteAll(fd, std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
    return ::close(fd) == 0 && ok;
}

// The store's content with its WAL applied, as one database image: the WAL can only be
// applied by SQLite, to a copy in a private temporary folder.
bool RegImageWithWal(std::vector<unsigned char> &image, const std::vector<unsigned char> &wal)
{
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    std::string tmpl = std::string(run && *run ? run : "/tmp") + "/lunabell-store-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        tmpl = "/tmp/lunabell-store-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            return false;
    }
    fs::path copy = fs::path(tmpl) / "registry.db";
    bool ok = RegWriteAll(copy, image) && RegWriteAll(RegCompanion(copy, "-wal"), wal);
    if (ok) {
        sqlite3 *raw = nullptr;
        int rc = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        lb::RegDb db(raw);
        std::string text;
        ok = rc == SQLITE_OK && RegPragma(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", text) == SQLITE_OK &&
             text == "0";
        db.reset();
        ok = ok && RegReadAll(copy, image);
    }
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return ok;
}

// Reads the store into a database in memory, for a store that cannot be opened where
// it is. The file's identity is kept, so that a file replaced later is read again.
LONG RegOpenCopy(RegConnection &c, std::string &damage)
{
    std::vector<unsigned char> image, wal;
    struct stat st;
    if (!RegReadAll(RegFile(), image, &st))
        return lb::ErrorFromErrno(errno) == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    if (RegReadAll(RegCompanion(RegFile(), "-wal"), wal) && !wal.empty() && !RegImageWithWal(image, wal))
        return ERROR_CANTREAD;
    // A database in memory keeps no WAL: the header says the legacy journal instead.
    if (image.size() >= 100 && image[18] == 2 && image[19] == 2)
        image[18] = image[19] = 1;

    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    lb::RegDb db(raw);
    if (rc == SQLITE_OK && !image.empty()) {
        auto *buf = static_cast<unsigned char *>(sqlite3_malloc64(image.size()));
        if (!buf)
            return ERROR_NOT_ENOUGH_MEMORY;
        std::memcpy(buf, image.data(), image.size());
        rc = sqlite3_deserialize(db.get(), "main", buf, static_cast<sqlite3_int64>(image.size()),
                                 static_cast<sqlite3_int64>(image.size()),
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    }
    if (rc == SQLITE_OK)
        rc = RegReadyDb(db.get(), false, damage);
    if (rc != SQLITE_OK)
        return lb::RegErrorFromSqlite(db.get(), rc);
    RegAdopt(c, std::move(db), st, true);
    return ERROR_SUCCESS;
}

bool RegReadOnlyMount()
{
    struct statvfs vfs;
    return ::statvfs(RegFile().parent_path().c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
}

bool RegMayReadACopy(LONG r)
{
    return r != ERROR_LOCK_VIOLATION && r != ERROR_NOT_ENOUGH_MEMORY && RegExists(RegFile());
}

// A few tries: a damaged entry is set aside and the store opened again.
LONG RegOpenStore(RegConnection &c, bool bWrite)
{
    const fs::path &file = RegFile();
    LONG r = ERROR_CANTOPEN;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string damage;
        fs::path bad;
        for (const fs::path &p : {file, RegCompanion(file, "-wal"), RegCompanion(file, "-shm"),
                                  RegCompanion(file, "-journal")}) {
            if (bad.empty() && !(damage = RegKindProblem(p)).empty())
                bad = p;
        }
        if (bad.empty()) {
            r = RegOpenInPlace(c, damage);
            if (r == ERROR_SUCCESS)
                return r;
            if (damage.empty() && !bWrite && RegMayReadACopy(r)) {
                LONG copied = RegOpenCopy(c, damage);
                if (copied == ERROR_SUCCESS)
                    return copied;
                if (!damage.empty())
                    r = copied;
            }
            bad = file;
        }
        if (damage.empty() || !RegSetAside(bad, damage))
            return RegReadOnlyMount() && r == ERROR_CANTOPEN ? ERROR_WRITE_PROTECT : r;
        ++c.nSetAside;
    }
    return r;
}

} // namespace

namespace lb {

RegConnection::~RegConnection()
{
    if (pid != ::getpid())
        (void)db.release();
}

void RegDisconnect(RegConnection &c)
{
    if (c.pid != ::getpid())
        (void)c.db.release();
    c.db.reset();
}

LONG RegConnect(RegConnection &c, bool bWrite, sqlite3 *&out)
{
    out = nullptr;
    if (c.db) {
        struct stat st;
        if (c.pid != ::getpid() || ::lstat(RegFile().c_str(), &st) != 0 || st.st_dev != c.dev || st.st_ino != c.ino)
            RegDisconnect(c);
    }
    if (c.db && c.bCopy && bWrite) {
        // The store could only be read: try it in place again, keeping the copy for
        // reading when it still cannot be written.
        RegConnection fresh;
        LONG r = RegOpenStore(fresh, true);
        c.nSetAside += fresh.nSetAside;
        if (r != ERROR_SUCCESS)
            return r;
        RegDisconnect(c);
        struct stat st{};
        st.st_dev = fresh.dev;
        st.st_ino = fresh.ino;
        RegAdopt(c, std::move(fresh.db), st, false);
    }
    if (!c.db) {
        if (LONG r = RegOpenStore(c, bWrite))
            return r;
    }
    out = c.db.get();
    return ERROR_SUCCESS;
}

LONG RegErrorFromSqlite(sqlite3 *db, int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_LOCK_VIOLATION;
    case SQLITE_READONLY:
        return ERROR_WRITE_PROTECT;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN: {
        int err = db ? sqlite3_system_errno(db) : 0;
        if (err == EACCES || err == EPERM)
            return ERROR_ACCESS_DENIED;
        if (err == EROFS)
            return ERROR_WRITE_PROTECT;
        return ERROR_CANTOPEN;
    }
    case SQLITE_CORRUPT:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB:
    case SQLITE_ERROR: // our statements are fixed: an error means the tables are not ours
    case SQLITE_SCHEMA:
        return ERROR_BADDB;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return ERROR_CANTWRITE;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_IOERR:
        return rc == SQLITE_IOERR_NOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_REGISTRY_IO_FAILED;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

} // namespace lb
