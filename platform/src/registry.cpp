// The registry on one SQLite database, registry.db in the device root.
//
// The file is meant to be read and repaired with the sqlite3 tool, so its layout is
// plain:
//   reg_keys   (path)                   one row per key, full path with the root's name
//   reg_values (key, name, type, data)  one row per value, data exactly as it was set
// Paths and names are UTF-8 text compared with COLLATE NOCASE, which folds the ASCII
// letters only: "Setting" and "SETTING" are one name, "Ä" and "ä" are two.
//
// Opening an existing key and reading only read: no write lock is taken, so another
// process's writer never holds them up (WAL). The values set or deleted through an open
// key handle are kept with the handle, seen at once by reads through it, and written
// together in one IMMEDIATE transaction when the handle is flushed or closed (or the
// process ends): a save killed at any moment leaves every old value or every new one.
// A busy timeout makes a write wait for another writer before it gives up.
//
// A key that could not be read when this process opened or read it (the store locked
// or unreadable) is never written by this process: what it would write was never read.

#include "registry_internal.h"

#include <cerrno>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <unistd.h>

// A value set or deleted through a handle, not yet written.
struct RegPendingValue {
    std::string name; // as the caller spelled it
    DWORD type = 0;
    std::vector<BYTE> data;
    bool bDeleted = false;
};

// What an opened HKEY points to. The predefined roots are not objects of this kind.
struct HKEY__ {
    std::string path; // as stored in reg_keys, e.g. "HKEY_CURRENT_USER\Software"
    REGSAM sam;
    pid_t pid; // the process that opened it: a forked child does not write its parent's
    std::map<std::string, RegPendingValue> pending; // by folded name
};

namespace {

struct RegStmtFinalizer {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using RegStmt = std::unique_ptr<sqlite3_stmt, RegStmtFinalizer>;

// The process's connection, its open key handles, and the keys it could not read.
struct RegStore {
    std::mutex mutex;
    lb::RegConnection conn;
    bool broken = false; // the last call failed inside SQLite: reopen on the next one
    std::unordered_map<HKEY, std::unique_ptr<HKEY__>> keys;
    // Folded paths of the keys that could not be read, with the store they were in (a
    // store set aside since then is gone, and its successor began empty).
    std::map<std::string, unsigned> unread;

    ~RegStore();
};

RegStore &RegState()
{
    static RegStore store;
    return store;
}

// A key as a call sees it: the stored path, the rights of the handle, and the handle
// itself (null for a predefined root).
struct RegKeyRef {
    std::string path;
    REGSAM sam = 0;
    bool root = false;
    HKEY__ *key = nullptr;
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

// Names as COLLATE NOCASE compares them: the ASCII letters folded.
std::string RegFold(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The key a handle stands for; ERROR_ACCESS_DENIED when it was opened without the
// access `need` asks for.
LONG RegResolveKey(RegStore &s, HKEY hKey, RegKeyRef &out, REGSAM need = 0)
{
    if (const char *root = RegRootName(hKey)) {
        out = {root, KEY_ALL_ACCESS, true, nullptr};
        return ERROR_SUCCESS;
    }
    auto it = s.keys.find(hKey);
    if (!hKey || it == s.keys.end())
        return ERROR_INVALID_HANDLE;
    out = {it->second->path, it->second->sam, false, it->second.get()};
    return (out.sam & need) == need ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Splits "a\b\c" into its names. A trailing '\' is allowed; a leading one or an empty
// name in between is not, nor a name with a surrogate that stands for no character.
LONG RegSplitSubKey(LPCWSTR lpSubKey, std::vector<std::string> &parts)
{
    parts.clear();
    if (!lpSubKey)
        return ERROR_SUCCESS;
    std::u16string_view rest(lpSubKey);
    while (!rest.empty()) {
        size_t cut = rest.find(u'\\');
        std::u16string_view name = rest.substr(0, cut);
        std::string utf8;
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        if (!lb::Utf8FromWideExact(name, utf8))
            return ERROR_INVALID_PARAMETER;
        parts.push_back(std::move(utf8));
        if (cut == std::u16string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return ERROR_SUCCESS;
}

std::string RegJoin(std::string path, const std::vector<std::string> &parts)
{
    for (const std::string &name : parts)
        path += '\\' + name;
    return path;
}

// A null or empty name is the key's default value.
LONG RegValueName(LPCWSTR lpValueName, std::string &name)
{
    name.clear();
    return !lpValueName || lb::Utf8FromWideExact(lpValueName, name) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// Records a failure inside SQLite; the connection is dropped when the call returns,
// so that a damaged or replaced file is opened afresh by the next call.
LONG RegFail(RegStore &s, sqlite3 *db, int rc)
{
    s.broken = true;
    return lb::RegErrorFromSqlite(db, rc);
}

// A read of this key failed for the store's sake, not for a missing key or value: from
// now on this process does not write the key.
LONG RegUnread(RegStore &s, const std::string &path, LONG r)
{
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
        s.unread[RegFold(path)] = s.conn.nSetAside;
    return r;
}

LONG RegMayWrite(RegStore &s, const std::string &path)
{
    auto it = s.unread.find(RegFold(path));
    return it != s.unread.end() && it->second == s.conn.nSetAside ? ERROR_CANTREAD : ERROR_SUCCESS;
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

// Gives the connection for reading, or (bWrite) for a write. A connection that cannot
// be had does not break the next call.
LONG RegOpenDb(RegStore &s, sqlite3 *&db, bool bWrite = false)
{
    LONG r = lb::RegConnect(s.conn, bWrite, db);
    if (r != ERROR_SUCCESS)
        s.broken = false;
    return r;
}

// Gives the stored spelling of a key's path; ERROR_FILE_NOT_FOUND when it is absent.
LONG RegFindKey(RegStore &s, sqlite3 *db, const std::string &path, std::string &stored)
{
    RegStmt find;
    if (LONG r = RegPrepare(s, db, "SELECT path FROM reg_keys WHERE path = ?1", find))
        return r;
    RegBindText(find.get(), 1, path);
    int rc = sqlite3_step(find.get());
    if (rc == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(find.get(), 0);
        stored.assign(text ? reinterpret_cast<const char *>(text) : "",
                      static_cast<size_t>(sqlite3_column_bytes(find.get(), 0)));
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : RegFail(s, db, rc);
}

// Reads a key's path from the store (no lock beyond a reader's).
LONG RegLookUpKey(RegStore &s, const std::string &path, std::string &stored)
{
    sqlite3 *db = nullptr;
    LONG r = RegOpenDb(s, db);
    if (r == ERROR_SUCCESS)
        r = RegFindKey(s, db, path, stored);
    return RegUnread(s, path, r);
}

HKEY RegNewHandle(RegStore &s, std::string path, REGSAM sam)
{
    auto key = std::make_unique<HKEY__>(HKEY__{std::move(path), sam, ::getpid(), {}});
    HKEY h = key.get();
    s.keys.emplace(h, std::move(key));
    return h;
}

// Makes the key `path` and every missing key above it, in one transaction; *bCreated
// tells whether the last one is new.
LONG RegMakeKey(RegStore &s, const std::string &rootPath, const std::vector<std::string> &parts, bool bFromRoot,
                std::string &path, bool &bCreated)
{
    sqlite3 *db = nullptr;
    if (LONG r = RegOpenDb(s, db, true))
        return r;
    RegStmt insert;
    if (LONG r = RegPrepare(s, db, "INSERT OR IGNORE INTO reg_keys (path) VALUES (?1)", insert))
        return r;
    RegTransaction txn(s, db);
    if (LONG r = txn.Begin())
        return r;
    path = rootPath;
    bCreated = false;
    if (bFromRoot) {
        RegBindText(insert.get(), 1, path);
        if (LONG r = RegRun(s, db, insert.get()))
            return r;
        bCreated = parts.empty() && sqlite3_changes(db) > 0;
    } else {
        std::string stored;
        LONG r = RegFindKey(s, db, path, stored);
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
        if (LONG r = RegFindKey(s, db, next, path))
            return r == ERROR_FILE_NOT_FOUND ? ERROR_REGISTRY_IO_FAILED : r;
    }
    return txn.Commit();
}

// Writes one value (or deletes it, with bDeleted) under a key that still exists.
LONG RegWriteValue(RegStore &s, sqlite3 *db, const std::string &keyPath, const RegPendingValue &v)
{
    RegStmt stmt;
    if (v.bDeleted) {
        if (LONG r = RegPrepare(s, db, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2", stmt))
            return r;
    } else if (LONG r = RegPrepare(s, db,
                                   "INSERT INTO reg_values (key, name, type, data)"
                                   " SELECT path, ?2, ?3, ?4 FROM reg_keys WHERE path = ?1"
                                   " ON CONFLICT (key, name) DO UPDATE"
                                   " SET type = excluded.type, data = excluded.data",
                                   stmt)) {
        return r;
    }
    RegBindText(stmt.get(), 1, keyPath);
    RegBindText(stmt.get(), 2, v.name);
    if (!v.bDeleted) {
        sqlite3_bind_int64(stmt.get(), 3, v.type);
        if (!v.data.empty())
            sqlite3_bind_blob(stmt.get(), 4, v.data.data(), static_cast<int>(v.data.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_zeroblob(stmt.get(), 4, 0); // empty, not NULL
    }
    return RegRun(s, db, stmt.get());
}

// Writes the values pending on a key (or the one given for a root) in one transaction.
LONG RegCommit(RegStore &s, const std::string &keyPath, const std::map<std::string, RegPendingValue> &pending,
               bool bRoot)
{
    if (pending.empty())
        return ERROR_SUCCESS;
    sqlite3 *db = nullptr;
    if (LONG r = RegOpenDb(s, db, true))
        return r;
    if (LONG r = RegMayWrite(s, keyPath))
        return r;
    RegTransaction txn(s, db);
    if (LONG r = txn.Begin())
        return r;
    if (bRoot) {
        RegStmt root;
        if (LONG r = RegPrepare(s, db, "INSERT OR IGNORE INTO reg_keys (path) VALUES (?1)", root))
            return r;
        RegBindText(root.get(), 1, keyPath);
        if (LONG r = RegRun(s, db, root.get()))
            return r;
    }
    std::string stored;
    LONG found = RegFindKey(s, db, keyPath, stored);
    if (found != ERROR_SUCCESS)
        return found == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : found;
    for (const auto &entry : pending)
        if (LONG r = RegWriteValue(s, db, keyPath, entry.second))
            return r;
    return txn.Commit();
}

LONG RegFlush(RegStore &s, HKEY__ *key)
{
    LONG r = RegCommit(s, key->path, key->pending, false);
    if (r == ERROR_SUCCESS)
        key->pending.clear();
    return r;
}

RegStore::~RegStore()
{
    // A process that ends without closing its keys keeps what it set, as one save.
    for (auto &entry : keys)
        if (entry.second->pid == ::getpid())
            RegFlush(*this, entry.second.get());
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

    // An existing key is only read.
    std::string stored;
    LONG r = RegLookUpKey(s, RegJoin(parent.path, parts), stored);
    bool bCreated = false;
    if (r == ERROR_FILE_NOT_FOUND)
        r = RegMakeKey(s, parent.path, parts, parent.root, stored, bCreated);
    if (r != ERROR_SUCCESS)
        return r;
    *phkResult = RegNewHandle(s, std::move(stored), sam);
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
    std::string stored;
    if (LONG r = RegLookUpKey(s, RegJoin(parent.path, parts), stored))
        return r;
    *phkResult = RegNewHandle(s, std::move(stored), sam);
    return ERROR_SUCCESS;
}

// Gives a value's type and bytes: a pending one of the handle, else the stored one.
LONG RegFetchValue(RegStore &s, const RegKeyRef &key, const std::string &name, DWORD &type, std::vector<BYTE> &data)
{
    if (key.key) {
        auto it = key.key->pending.find(RegFold(name));
        if (it != key.key->pending.end()) {
            if (it->second.bDeleted)
                return ERROR_FILE_NOT_FOUND;
            type = it->second.type;
            data = it->second.data;
            return ERROR_SUCCESS;
        }
    }
    sqlite3 *db = nullptr;
    if (LONG r = RegOpenDb(s, db))
        return RegUnread(s, key.path, r);
    RegStmt query;
    if (LONG r = RegPrepare(s, db, "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2", query))
        return RegUnread(s, key.path, r);
    RegBindText(query.get(), 1, key.path);
    RegBindText(query.get(), 2, name);
    int rc = sqlite3_step(query.get());
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return RegUnread(s, key.path, RegFail(s, db, rc));
    type = static_cast<DWORD>(sqlite3_column_int64(query.get(), 0));
    const BYTE *p = static_cast<const BYTE *>(sqlite3_column_blob(query.get(), 1));
    data.assign(p, p + sqlite3_column_bytes(query.get(), 1));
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
    std::string name;
    if (LONG r = RegValueName(lpValueName, name))
        return r;
    DWORD dwType = 0;
    std::vector<BYTE> data;
    if (LONG r = RegFetchValue(s, key, name, dwType, data))
        return r;
    DWORD cbData = static_cast<DWORD>(data.size());
    if (lpType)
        *lpType = dwType;
    if (lpData && cbData > *lpcbData) {
        *lpcbData = cbData;
        return ERROR_MORE_DATA;
    }
    if (lpData && cbData)
        CopyMemory(lpData, data.data(), cbData);
    if (lpcbData)
        *lpcbData = cbData;
    return ERROR_SUCCESS;
}

// Keeps a set or a deletion with the handle; a predefined root writes it at once.
LONG RegKeep(RegStore &s, const RegKeyRef &key, RegPendingValue v)
{
    if (LONG r = RegMayWrite(s, key.path))
        return r;
    std::string folded = RegFold(v.name);
    if (key.root)
        return RegCommit(s, key.path, {{folded, std::move(v)}}, true);
    auto it = key.key->pending.find(folded);
    if (it != key.key->pending.end())
        v.name = it->second.name; // a value keeps the spelling it was first given
    key.key->pending[folded] = std::move(v);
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
    RegPendingValue v;
    if (LONG r = RegValueName(lpValueName, v.name))
        return r;
    v.type = dwType;
    v.data.assign(lpData, lpData + cbData);
    return RegKeep(s, key, std::move(v));
}

LONG RegDeleteValue(RegStore &s, HKEY hKey, LPCWSTR lpValueName)
{
    RegKeyRef key;
    if (LONG r = RegResolveKey(s, hKey, key, KEY_SET_VALUE))
        return r;
    RegPendingValue v;
    if (LONG r = RegValueName(lpValueName, v.name))
        return r;
    DWORD dwType;
    std::vector<BYTE> data;
    if (LONG r = RegFetchValue(s, key, v.name, dwType, data))
        return r;
    v.bDeleted = true;
    return RegKeep(s, key, std::move(v));
}

LONG RegFlushHandle(RegStore &s, HKEY hKey)
{
    RegKeyRef key;
    if (LONG r = RegResolveKey(s, hKey, key))
        return r;
    return key.key ? RegFlush(s, key.key) : ERROR_SUCCESS;
}

// Closes the handle whatever happens; the result is that of writing what it kept.
LONG RegCloseHandle(RegStore &s, HKEY hKey)
{
    if (RegRootName(hKey))
        return ERROR_SUCCESS;
    auto it = s.keys.find(hKey);
    if (it == s.keys.end())
        return ERROR_INVALID_HANDLE;
    LONG r = RegFlush(s, it->second.get());
    s.keys.erase(it);
    return r;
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
        lb::RegDisconnect(s.conn);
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

LONG WINAPI RegFlushKey(HKEY hKey)
{
    return RegCall([&](RegStore &s) { return RegFlushHandle(s, hKey); });
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
    return RegCall([&](RegStore &s) { return RegCloseHandle(s, hKey); });
}
