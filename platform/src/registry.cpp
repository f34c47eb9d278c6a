// The registry on one SQLite database, registry.db in the device root.
//
// The file is meant to be read and repaired with the sqlite3 tool, so its layout is
// plain:
//   reg_keys   (path)                   one row per key, full path with the root's name
//   reg_values (key, name, type, data)  one row per value, data exactly as it was set
// Paths and names are UTF-8 text compared with COLLATE NOCASE, which folds the ASCII
// letters only: "Setting" and "SETTING" are one name, "Ä" and "ä" are two.
//
// Every change is one statement or one IMMEDIATE transaction, so a failure leaves the
// file as it was. WAL journalling lets other processes read while we write; a busy
// timeout makes a call wait for another writer before it gives up.

#include "internal.h"

#include <sqlite3.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

// What an opened HKEY points to. The predefined roots are not objects of this kind.
struct HKEY__ {
    std::string path; // as stored in reg_keys, e.g. "HKEY_CURRENT_USER\Software"
    REGSAM sam;
};

namespace {

constexpr int kRegBusyTimeoutMs = 3000;

struct RegStmtFinalizer {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using RegStmt = std::unique_ptr<sqlite3_stmt, RegStmtFinalizer>;

struct RegDbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using RegDb = std::unique_ptr<sqlite3, RegDbCloser>;

// The process's connection and its open key handles.
struct RegStore {
    std::mutex mutex;
    RegDb db;
    pid_t pid = 0;   // the process that opened db
    dev_t dev = 0;   // the file it opened, to notice a file replaced behind our back
    ino_t ino = 0;
    bool broken = false; // the last call failed inside SQLite: reopen on the next one
    std::unordered_map<HKEY, std::unique_ptr<HKEY__>> keys;

    ~RegStore()
    {
        // A forked child must not close its parent's connection: that could checkpoint
        // and remove the WAL file under the parent.
        if (pid != ::getpid())
            (void)db.release();
    }
};

RegStore &RegState()
{
    static RegStore store;
    return store;
}

// A key as a call sees it: the stored path and the rights of the handle.
struct RegKeyRef {
    std::string path;
    REGSAM sam = 0;
    bool root = false;
};

const char *RegRootName(HKEY hKey)
{
    if (hKey == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (hKey == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (hKey == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (hKey == HKEY_USERS)
        return "HKEY_USERS";
    return nullptr;
}

// The key a handle stands for; ERROR_ACCESS_DENIED when it was opened without the
// access `need` asks for.
LONG RegResolveKey(RegStore &s, HKEY hKey, RegKeyRef &out, REGSAM need = 0)
{
    if (const char *root = RegRootName(hKey)) {
        out = {root, KEY_ALL_ACCESS, true};
        return ERROR_SUCCESS;
    }
    auto it = s.keys.find(hKey);
    if (!hKey || it == s.keys.end())
        return ERROR_INVALID_HANDLE;
    out = {it->second->path, it->second->sam, false};
    return (out.sam & need) == need ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Splits "a\b\c" into its names. A trailing '\' is allowed; a leading one or an empty
// name in between is not.
LONG RegSplitSubKey(LPCWSTR lpSubKey, std::vector<std::string> &parts)
{
    parts.clear();
    if (!lpSubKey)
        return ERROR_SUCCESS;
    std::u16string_view rest(lpSubKey);
    while (!rest.empty()) {
        size_t cut = rest.find(u'\\');
        std::u16string_view name = rest.substr(0, cut);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        parts.push_back(lb::Utf8FromWide(name));
        if (cut == std::u16string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return ERROR_SUCCESS;
}

std::string RegValueName(LPCWSTR lpValueName)
{
    // A null or empty name is the key's default value.
    return lb::Utf8FromWide(lpValueName);
}

// Maps a SQLite result onto the error codes of the registry calls.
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

// Records a failure inside SQLite; the connection is dropped when the call returns,
// so that a damaged or replaced file is opened afresh by the next call.
LONG RegFail(RegStore &s, sqlite3 *db, int rc)
{
    s.broken = true;
    return RegErrorFromSqlite(db, rc);
}

LONG RegPrepare(RegStore &s, sqlite3 *db, const char *sql, RegStmt &stmt)
{
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    stmt.reset(raw);
    return rc == SQLITE_OK ? ERROR_SUCCESS : RegFail(s, db, rc);
}

void RegBindText(sqlite3_stmt *stmt, int index, const std::string &text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Runs a statement that gives no rows.
LONG RegRun(RegStore &s, sqlite3 *db, sqlite3_stmt *stmt)
{
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : RegFail(s, db, rc);
}

LONG RegExec(RegStore &s, sqlite3 *db, const char *sql)
{
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : RegFail(s, db, rc);
}

// An IMMEDIATE transaction, rolled back unless committed.
class RegTransaction {
public:
    RegTransaction(RegStore &s, sqlite3 *db) : m_s(s), m_db(db) {}
    ~RegTransaction()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    RegTransaction(const RegTransaction &) = delete;
    RegTransaction &operator=(const RegTransaction &) = delete;

    LONG Begin()
    {
        LONG r = RegExec(m_s, m_db, "BEGIN IMMEDIATE");
        m_open = r == ERROR_SUCCESS;
        return r;
    }
    LONG Commit()
    {
        LONG r = RegExec(m_s, m_db, "COMMIT");
        if (r == ERROR_SUCCESS)
            m_open = false;
        return r;
    }

private:
    RegStore &m_s;
    sqlite3 *m_db;
    bool m_open = false;
};

// Stored without "IF NOT EXISTS", this is the text that `sqlite3 registry.db .schema` shows.
const char kRegSchema[] =
    "CREATE TABLE IF NOT EXISTS reg_keys   (path TEXT PRIMARY KEY COLLATE NOCASE);\n"
    "CREATE TABLE IF NOT EXISTS reg_values (key  TEXT NOT NULL COLLATE NOCASE,\n"
    "                         name TEXT NOT NULL COLLATE NOCASE,\n"
    "                         type INTEGER NOT NULL,\n"
    "                         data BLOB NOT NULL,\n"
    "                         PRIMARY KEY (key, name));\n";

// Sets up a new connection: WAL, the busy timeout, and the tables when they are missing.
// A file that already has them is not written to, so a read-only store still reads.
LONG RegPrepareDb(RegStore &s, sqlite3 *db)
{
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kRegBusyTimeoutMs);

    RegStmt mode;
    if (LONG r = RegPrepare(s, db, "PRAGMA journal_mode=WAL", mode))
        return r;
    int rc;
    while ((rc = sqlite3_step(mode.get())) == SQLITE_ROW) {
    }
    // A read-only file in another journal mode stays as it is; anything else is fatal.
    if (rc != SQLITE_DONE && (rc & 0xff) != SQLITE_READONLY)
        return RegFail(s, db, rc);
    mode.reset();

    RegStmt tables;
    if (LONG r = RegPrepare(s, db,
                            "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                            " AND name IN ('reg_keys', 'reg_values')",
                            tables))
        return r;
    rc = sqlite3_step(tables.get());
    if (rc != SQLITE_ROW)
        return RegFail(s, db, rc);
    bool bHaveTables = sqlite3_column_int(tables.get(), 0) == 2;
    tables.reset();
    if (bHaveTables)
        return ERROR_SUCCESS;

    RegTransaction txn(s, db);
    if (LONG r = txn.Begin())
        return r;
    if (LONG r = RegExec(s, db, kRegSchema))
        return r;
    return txn.Commit();
}

// Gives the process's connection, opening it when there is none yet, when the last call
// broke it, when the file was replaced, or when we are a forked child.
LONG RegOpenDb(RegStore &s, sqlite3 *&out)
{
    const std::filesystem::path file = lb::DeviceRoot() / "registry.db";
    if (s.db) {
        struct stat st;
        if (s.pid != ::getpid())
            (void)s.db.release(); // the parent's: leave it alone
        else if (::stat(file.c_str(), &st) != 0 || st.st_dev != s.dev || st.st_ino != s.ino)
            s.db.reset();
    }
    if (!s.db) {
        sqlite3 *raw = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
        RegDb db(raw);
        if (rc != SQLITE_OK) {
            LONG r = RegErrorFromSqlite(db.get(), rc);
            s.broken = false;
            return r;
        }
        if (LONG r = RegPrepareDb(s, db.get())) {
            s.broken = false;
            return r;
        }
        struct stat st;
        if (::stat(file.c_str(), &st) != 0)
            return lb::ErrorFromErrno(errno);
        s.db = std::move(db);
        s.pid = ::getpid();
        s.dev = st.st_dev;
        s.ino = st.st_ino;
    }
    out = s.db.get();
    return ERROR_SUCCESS;
}

// Gives the stored spelling of a key's path; ERROR_FILE_NOT_FOUND when it is absent.
LONG RegFindKey(RegStore &s, sqlite3 *db, sqlite3_stmt *find, const std::string &path,
                std::string &stored)
{
    RegBindText(find, 1, path);
    int rc = sqlite3_step(find);
    if (rc == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(find, 0);
        stored.assign(text ? reinterpret_cast<const char *>(text) : "",
                      static_cast<size_t>(sqlite3_column_bytes(find, 0)));
        sqlite3_reset(find);
        return ERROR_SUCCESS;
    }
    sqlite3_reset(find);
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : RegFail(s, db, rc);
}

HKEY RegNewHandle(RegStore &s, std::string path, REGSAM sam)
{
    auto key = std::make_unique<HKEY__>(HKEY__{std::move(path), sam});
    HKEY h = key.get();
    s.keys.emplace(h, std::move(key));
    return h;
}

// The workers, one per call, run with the store's mutex held.

LONG RegCreateKey(RegStore &s, HKEY hKey, LPCWSTR lpSubKey, DWORD dwOptions, REGSAM sam,
                  PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!phkResult || !lpSubKey)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (dwOptions != REG_OPTION_NON_VOLATILE) // volatile keys and the like are not kept
        return ERROR_INVALID_PARAMETER;
    RegKeyRef parent;
    if (LONG r = RegResolveKey(s, hKey, parent))
        return r;
    std::vector<std::string> parts;
    if (LONG r = RegSplitSubKey(lpSubKey, parts))
        return r;
    if (!parts.empty() && !(parent.sam & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;

    sqlite3 *db = nullptr;
    if (LONG r = RegOpenDb(s, db))
        return r;
    RegStmt insert, find;
    if (LONG r = RegPrepare(s, db, "INSERT OR IGNORE INTO reg_keys (path) VALUES (?1)", insert))
        return r;
    if (LONG r = RegPrepare(s, db, "SELECT path FROM reg_keys WHERE path = ?1", find))
        return r;

    RegTransaction txn(s, db);
    if (LONG r = txn.Begin())
        return r;
    std::string path = parent.path;
    bool bCreated = false;
    if (parent.root) {
        RegBindText(insert.get(), 1, path);
        if (LONG r = RegRun(s, db, insert.get()))
            return r;
        bCreated = parts.empty() && sqlite3_changes(db) > 0;
    } else {
        std::string stored;
        LONG r = RegFindKey(s, db, find.get(), path, stored);
        if (r == ERROR_FILE_NOT_FOUND)
            return ERROR_KEY_DELETED;
        if (r)
            return r;
    }
    // Each missing key on the way down is made, under the spelling of the keys above it.
    for (const std::string &name : parts) {
        std::string next = path + '\\' + name;
        RegBindText(insert.get(), 1, next);
        if (LONG r = RegRun(s, db, insert.get()))
            return r;
        bCreated = sqlite3_changes(db) > 0;
        if (LONG r = RegFindKey(s, db, find.get(), next, path))
            return r == ERROR_FILE_NOT_FOUND ? ERROR_REGISTRY_IO_FAILED : r;
    }
    if (LONG r = txn.Commit())
        return r;

    *phkResult = RegNewHandle(s, std::move(path), sam);
    if (lpdwDisposition)
        *lpdwDisposition = bCreated ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegOpenKey(RegStore &s, HKEY hKey, LPCWSTR lpSubKey, REGSAM sam, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    RegKeyRef parent;
    if (LONG r = RegResolveKey(s, hKey, parent))
        return r;
    std::vector<std::string> parts;
    if (LONG r = RegSplitSubKey(lpSubKey, parts))
        return r;
    if (parts.empty() && parent.root) {
        *phkResult = RegNewHandle(s, parent.path, sam);
        return ERROR_SUCCESS;
    }
    std::string path = parent.path;
    for (const std::string &name : parts)
        path += '\\' + name;

    sqlite3 *db = nullptr;
    if (LONG r = RegOpenDb(s, db))
        return r;
    RegStmt find;
    if (LONG r = RegPrepare(s, db, "SELECT path FROM reg_keys WHERE path = ?1", find))
        return r;
    std::string stored;
    if (LONG r = RegFindKey(s, db, find.get(), path, stored))
        return r;
    *phkResult = RegNewHandle(s, std::move(stored), sam);
    return ERROR_SUCCESS;
}

LONG RegQueryValue(RegStore &s, HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    RegKeyRef key;
    if (LONG r = RegResolveKey(s, hKey, key, KEY_QUERY_VALUE))
        return r;

    sqlite3 *db = nullptr;
    if (LONG r = RegOpenDb(s, db))
        return r;
    RegStmt query;
    if (LONG r = RegPrepare(s, db, "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2",
                            query))
        return r;
    RegBindText(query.get(), 1, key.path);
    RegBindText(query.get(), 2, RegValueName(lpValueName));
    int rc = sqlite3_step(query.get());
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return RegFail(s, db, rc);

    DWORD dwType = static_cast<DWORD>(sqlite3_column_int64(query.get(), 0));
    const void *pData = sqlite3_column_blob(query.get(), 1);
    DWORD cbData = static_cast<DWORD>(sqlite3_column_bytes(query.get(), 1));
    if (lpType)
        *lpType = dwType;
    if (lpData && cbData > *lpcbData) {
        *lpcbData = cbData;
        return ERROR_MORE_DATA;
    }
    if (lpData && cbData)
        CopyMemory(lpData, pData, cbData);
    if (lpcbData)
        *lpcbData = cbData;
    return ERROR_SUCCESS;
}

LONG RegSetValue(RegStore &s, HKEY hKey, LPCWSTR lpValueName, DWORD dwType, const BYTE *lpData,
                 DWORD cbData)
{
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    RegKeyRef key;
    if (LONG r = RegResolveKey(s, hKey, key, KEY_SET_VALUE))
        return r;
    if (cbData > static_cast<DWORD>(INT32_MAX))
        return ERROR_INVALID_PARAMETER;

    sqlite3 *db = nullptr;
    if (LONG r = RegOpenDb(s, db))
        return r;
    if (key.root) {
        RegStmt root;
        if (LONG r = RegPrepare(s, db, "INSERT OR IGNORE INTO reg_keys (path) VALUES (?1)", root))
            return r;
        RegBindText(root.get(), 1, key.path);
        if (LONG r = RegRun(s, db, root.get()))
            return r;
    }
    // One statement: the value is written whole or not at all, and only under a key
    // that still exists.
    RegStmt upsert;
    if (LONG r = RegPrepare(s, db,
                            "INSERT INTO reg_values (key, name, type, data)"
                            " SELECT path, ?2, ?3, ?4 FROM reg_keys WHERE path = ?1"
                            " ON CONFLICT (key, name) DO UPDATE"
                            " SET type = excluded.type, data = excluded.data",
                            upsert))
        return r;
    RegBindText(upsert.get(), 1, key.path);
    RegBindText(upsert.get(), 2, RegValueName(lpValueName));
    sqlite3_bind_int64(upsert.get(), 3, dwType);
    if (cbData)
        sqlite3_bind_blob(upsert.get(), 4, lpData, static_cast<int>(cbData), SQLITE_TRANSIENT);
    else
        sqlite3_bind_zeroblob(upsert.get(), 4, 0); // empty, not NULL
    if (LONG r = RegRun(s, db, upsert.get()))
        return r;
    return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG RegDeleteValue(RegStore &s, HKEY hKey, LPCWSTR lpValueName)
{
    RegKeyRef key;
    if (LONG r = RegResolveKey(s, hKey, key, KEY_SET_VALUE))
        return r;

    sqlite3 *db = nullptr;
    if (LONG r = RegOpenDb(s, db))
        return r;
    RegStmt del;
    if (LONG r = RegPrepare(s, db, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2", del))
        return r;
    RegBindText(del.get(), 1, key.path);
    RegBindText(del.get(), 2, RegValueName(lpValueName));
    if (LONG r = RegRun(s, db, del.get()))
        return r;
    return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegCloseHandle(RegStore &s, HKEY hKey)
{
    if (RegRootName(hKey))
        return ERROR_SUCCESS;
    return s.keys.erase(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Runs a worker under the store's lock, then drops a connection that it found broken.
template <typename Worker>
LONG RegCall(Worker worker)
{
    RegStore &s = RegState();
    std::lock_guard<std::mutex> lock(s.mutex);
    LONG r = worker(s);
    if (s.broken) {
        s.broken = false;
        s.db.reset();
    }
    return r;
}

} // namespace

LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition)
{
    return RegCall([&](RegStore &s) {
        return RegCreateKey(s, hKey, lpSubKey, dwOptions, samDesired, phkResult, lpdwDisposition);
    });
}

LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult)
{
    return RegCall([&](RegStore &s) { return RegOpenKey(s, hKey, lpSubKey, samDesired, phkResult); });
}

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData)
{
    return RegCall([&](RegStore &s) {
        return RegQueryValue(s, hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
    });
}

LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                           CONST BYTE *lpData, DWORD cbData)
{
    return RegCall(
        [&](RegStore &s) { return RegSetValue(s, hKey, lpValueName, dwType, lpData, cbData); });
}

LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return RegCall([&](RegStore &s) { return RegDeleteValue(s, hKey, lpValueName); });
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
    return RegCall([&](RegStore &s) { return RegCloseHandle(s, hKey); });
}
