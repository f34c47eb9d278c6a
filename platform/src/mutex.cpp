// Named mutexes on lock files in the device's runtime folder.
//
// Every holder process keeps one shared flock() on <runtime>/mutex/<hex of name>.lock;
// the kernel drops it when the last descriptor goes, so a crashed holder leaves nothing
// behind. Whether a mutex already exists is decided under an exclusive lock on a guard
// file: a creator that gets LOCK_EX|LOCK_NB on the lock file while holding the guard is
// the only holder there is (nobody else holds even a shared lock), and since every
// creator decides under the same guard, two processes starting together cannot both be
// first. Within one process a table counts the handles to each name, as flock() locks
// belong to the open file and a second open would see our own lock.

#include "internal.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct MutexObject {
    std::string key; // empty for an unnamed mutex
};

struct NamedMutex {
    int fd = -1;
    int refs = 0;
    bool first = false; // this process made the name exist (or took it over)
};

struct MutexTable {
    std::mutex lock;
    std::map<std::string, NamedMutex> named;
    std::set<MutexObject *> handles;
    // When this process first found each name held by another: a holder whose station
    // has not answered for kTakeOverAfter since then no longer counts.
    std::map<std::string, std::chrono::steady_clock::time_point> contested;
};

constexpr auto kTakeOverAfter = std::chrono::milliseconds(4000);
constexpr int kHolderPingMs = 250;

MutexTable &Mutexes()
{
    static MutexTable *t = new MutexTable; // outlives static destructors of other files
    return *t;
}

// Longest name in bytes of UTF-8: its hex form plus suffix must fit a file name.
constexpr size_t kMaxNameBytes = 120;

// The file name part for a mutex name: lower-case hex of its UTF-8 bytes, so that no
// character of the name can mean anything to the file system.
std::string MutexKey(std::string_view utf8)
{
    static const char digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(utf8.size() * 2);
    for (unsigned char c : utf8) {
        key += digits[c >> 4];
        key += digits[c & 15];
    }
    return key;
}

bool MutexFolder(std::filesystem::path &out) { return lb::RuntimeSubdir("mutex", out); }

int MutexOpenFile(const std::filesystem::path &p)
{
    int fd;
    do
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int MutexFlock(int fd, int op)
{
    int rc;
    do
        rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// The first holder writes its pid into the lock file, for those who find it held.
void MutexWriteHolder(int fd)
{
    std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

int MutexReadHolder(int fd)
{
    char buf[16] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    return n > 0 ? std::atoi(buf) : 0;
}

// Guard held: a fresh lock file, held by us alone, renamed over the name's. The old
// holder keeps its lock on a file that no longer has the name and sees it has lost it.
int MutexTakeOver(const std::filesystem::path &dir, const std::string &key)
{
    std::filesystem::path fresh = dir / (key + "." + std::to_string(::getpid()) + ".new");
    ::unlink(fresh.c_str());
    int fd = MutexOpenFile(fresh);
    if (fd < 0)
        return -1;
    bool ok = MutexFlock(fd, LOCK_SH) == 0;
    if (ok) {
        MutexWriteHolder(fd);
        ok = ::rename(fresh.c_str(), (dir / (key + ".lock")).c_str()) == 0;
    }
    if (!ok) {
        ::unlink(fresh.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

// Lock held on the table: whether the holder of a name held since `since` is past
// counting: it has had kTakeOverAfter and its station does not answer now.
bool MutexHolderLost(int fd, std::chrono::steady_clock::time_point since)
{
    if (std::chrono::steady_clock::now() - since < kTakeOverAfter)
        return false;
    int pid = MutexReadHolder(fd);
    return pid <= 0 || pid == ::getpid() || !lb::StationAnswers(pid, kHolderPingMs);
}

// Takes this process's shared lock on the named file. *first tells whether no other
// process held it. Returns the locked descriptor, or -1 with the last error set.
int MutexAcquire(const std::string &key, bool *first)
{
    std::filesystem::path dir;
    if (!MutexFolder(dir))
        return -1;
    int guard = MutexOpenFile(dir / ".guard");
    if (guard < 0) {
        SetLastError(lb::ErrorFromErrno(errno));
        return -1;
    }
    int fd = -1;
    DWORD err = ERROR_SUCCESS;
    if (MutexFlock(guard, LOCK_EX) != 0) {
        err = lb::ErrorFromErrno(errno);
    } else {
        fd = MutexOpenFile(dir / (key + ".lock"));
        if (fd < 0) {
            err = lb::ErrorFromErrno(errno);
        } else if (MutexFlock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody else holds it. The conversion to shared is not atomic, but every
            // process that could take a lock in the gap waits for the guard we hold.
            *first = true;
            if (MutexFlock(fd, LOCK_SH) != 0)
                err = lb::ErrorFromErrno(errno);
            else
                MutexWriteHolder(fd);
        } else if (errno == EWOULDBLOCK) {
            *first = false;
            auto &contested = Mutexes().contested;
            auto since = contested.emplace(key, std::chrono::steady_clock::now()).first->second;
            if (MutexHolderLost(fd, since)) {
                if (int taken = MutexTakeOver(dir, key); taken >= 0) {
                    ::close(fd);
                    fd = taken;
                    *first = true;
                }
            }
            if (!*first && MutexFlock(fd, LOCK_SH) != 0)
                err = lb::ErrorFromErrno(errno);
        } else {
            err = lb::ErrorFromErrno(errno);
        }
        if (err != ERROR_SUCCESS && fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::close(guard); // releases the guard
    if (fd < 0)
        SetLastError(err == ERROR_SUCCESS ? ERROR_GEN_FAILURE : err);
    return fd;
}

HANDLE MutexCreate(LPCWSTR name)
{
    MutexTable &t = Mutexes();
    std::lock_guard<std::mutex> hold(t.lock);
    if (!name || !*name) {
        auto *obj = new MutexObject;
        t.handles.insert(obj);
        SetLastError(ERROR_SUCCESS);
        return obj;
    }
    std::string utf8 = lb::Utf8FromWide(name);
    if (utf8.size() > kMaxNameBytes) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    std::string key = MutexKey(utf8);
    bool existed;
    auto it = t.named.find(key);
    if (it != t.named.end()) {
        existed = true;
    } else {
        bool first = false;
        int fd = MutexAcquire(key, &first);
        if (fd < 0)
            return nullptr;
        it = t.named.emplace(key, NamedMutex{fd, 0, first}).first;
        existed = !first;
        if (first)
            t.contested.erase(key);
    }
    ++it->second.refs;
    auto *obj = new MutexObject{key};
    t.handles.insert(obj);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return obj;
}

bool MutexClose(HANDLE h)
{
    MutexTable &t = Mutexes();
    std::lock_guard<std::mutex> hold(t.lock);
    auto *obj = static_cast<MutexObject *>(h);
    auto hit = t.handles.find(obj);
    if (hit == t.handles.end())
        return false;
    t.handles.erase(hit);
    if (!obj->key.empty()) {
        auto it = t.named.find(obj->key);
        if (it != t.named.end() && --it->second.refs == 0) {
            ::close(it->second.fd); // the lock goes with the last descriptor
            t.named.erase(it);
        }
    }
    delete obj;
    return true;
}

} // namespace

namespace lb {

bool MutexNameLost()
{
    MutexTable &t = Mutexes();
    std::lock_guard<std::mutex> hold(t.lock);
    std::filesystem::path dir;
    if (!MutexFolder(dir))
        return false;
    for (auto &[key, m] : t.named) {
        if (!m.first)
            continue;
        struct stat mine, named;
        if (::fstat(m.fd, &mine) != 0)
            continue;
        if (::stat((dir / (key + ".lock")).c_str(), &named) != 0 || named.st_ino != mine.st_ino ||
            named.st_dev != mine.st_dev)
            return true;
    }
    return false;
}

bool MutexFolderPath(std::filesystem::path &out) { return MutexFolder(out); }

} // namespace lb

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName)
{
    return MutexCreate(lpName);
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    if (!hObject || hObject == INVALID_HANDLE_VALUE || !MutexClose(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
