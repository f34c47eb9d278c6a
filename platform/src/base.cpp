// Errors, the module, the command line, the clock and the device root.

#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

struct BaseStartup {
    int argc = 0;
    char **argv = nullptr;
    std::u16string cmdLine;
    std::string exePath; // the path this process was started by, absolute
};

BaseStartup &BaseState()
{
    static BaseStartup s;
    return s;
}

std::filesystem::path BaseEnvPath(const char *name)
{
    const char *v = std::getenv(name);
    return (v && *v) ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path BaseRootLocation()
{
    std::filesystem::path root = BaseEnvPath("LUNABELL_ROOT");
    if (!root.empty())
        return root;
    std::filesystem::path data = BaseEnvPath("XDG_DATA_HOME");
    if (data.empty()) {
        std::filesystem::path home = BaseEnvPath("HOME");
        data = (home.empty() ? std::filesystem::path("/tmp") : home) / ".local" / "share";
    }
    return data / "lunabell";
}

bool BaseSameFile(const char *path, const struct stat &want)
{
    struct stat st;
    return ::stat(path, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino;
}

bool BaseRunnable(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The path that started this process: argv[0] made absolute (searched in PATH when it
// has no '/'), when it names the running file. It keeps the name the user gave, a
// symbolic link included, so that it still starts the program once an upgrade has put
// a new file behind that name. Otherwise the file the kernel names.
std::string BaseStartPath(const char *argv0)
{
    struct stat self;
    if (::stat("/proc/self/exe", &self) != 0)
        return {};
    std::vector<std::filesystem::path> tries;
    std::string arg = argv0 ? argv0 : "";
    std::error_code ec;
    if (arg.find('/') != std::string::npos) {
        std::filesystem::path abs = std::filesystem::absolute(arg, ec);
        tries.push_back(abs.lexically_normal());
        tries.push_back(abs);
    } else if (!arg.empty()) {
        std::string dirs = BaseEnvPath("PATH").string();
        for (size_t at = 0; at <= dirs.size();) {
            size_t end = std::min(dirs.find(':', at), dirs.size());
            std::filesystem::path dir = dirs.substr(at, end - at);
            if (dir.is_absolute())
                tries.push_back(dir / arg);
            at = end + 1;
        }
    }
    for (const std::filesystem::path &p : tries)
        if (BaseSameFile(p.c_str(), self))
            return p.string();
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// The path that starts the program again now, or empty when none does: the start path
// while something runnable is there, else where the kernel says the running file is,
// less the " (deleted)" it adds for a file that is gone, when a file is there again.
std::string BaseProgramPath(const std::string &start)
{
    if (BaseRunnable(start))
        return start;
    std::error_code ec;
    std::string now = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::string gone = " (deleted)";
    if (BaseRunnable(now))
        return now;
    if (now.size() > gone.size() && now.compare(now.size() - gone.size(), gone.size(), gone) == 0) {
        now.resize(now.size() - gone.size());
        if (BaseRunnable(now))
            return now;
    }
    return {};
}

// Why a folder cannot be ours alone, or "" when it is: a directory owned by this user
// that nobody else may write to (nor, with bPrivate, read).
std::string BaseForeignFolder(const std::filesystem::path &dir, bool bPrivate)
{
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0)
        return std::string("it cannot be read (") + std::strerror(errno) + ")";
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != ::geteuid())
            return "it is a symbolic link of another user (uid " + std::to_string(st.st_uid) + ")";
        if (::stat(dir.c_str(), &st) != 0)
            return std::string("it is a symbolic link to nothing (") + std::strerror(errno) + ")";
    }
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != ::geteuid())
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    mode_t open = st.st_mode & (bPrivate ? 077 : 022);
    if (open) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("others may ") + (open & 022 ? "write to" : "read") + " it (mode " + mode + ")";
    }
    return {};
}

void BaseMakeRoot(const std::filesystem::path &root)
{
    std::error_code ec;
    std::filesystem::create_directories(root.parent_path(), ec);
    ::mkdir(root.c_str(), 0700);
    // Another user's folder, or one that others may write to, could hand our settings
    // to them or have us write wherever they point: it is not used at all.
    std::string why = BaseForeignFolder(root, false);
    if (!why.empty()) {
        fprintf(stderr, "lunabell: refusing the device root %s: %s. Use a folder of your own "
                        "(LUNABELL_ROOT), or make this one yours alone (chown, chmod go-w).\n",
                root.c_str(), why.c_str());
        // Nothing else runs: the root is the first thing a start needs.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::filesystem::path windows = root / "Windows";
    if (::mkdir(windows.c_str(), 0700) == 0)
        SoundSeedWindowsFolder(windows);
}

// Makes a folder (0700) and checks that it is ours (with bPrivate, that nobody else
// may even read it); says why once when not.
bool BaseMakePrivateFolder(const std::filesystem::path &dir, bool bPrivate)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(lb::ErrorFromErrno(errno));
        return false;
    }
    std::string why = BaseForeignFolder(dir, bPrivate);
    if (why.empty())
        return true;
    static std::once_flag said;
    std::call_once(said, [&] { fprintf(stderr, "lunabell: refusing the runtime folder %s: %s\n", dir.c_str(), why.c_str()); });
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

} // namespace

// The one module of the process; its address is the instance handle.
struct HINSTANCE__ {
    int unused;
};
static HINSTANCE__ g_module{};

DWORD WINAPI GetLastError(void) { return t_dwLastError; }
void WINAPI SetLastError(DWORD dwErrCode) { t_dwLastError = dwErrCode; }

void PlatformStartup(int argc, char **argv)
{
    BaseStartup &s = BaseState();
    s.argc = argc;
    s.argv = argv;
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
    }
    s.cmdLine = lb::WideFromUtf8(joined);
    s.exePath = BaseStartPath(argc > 0 ? argv[0] : nullptr);
    SoundGiveBackAbandonedLevel();
    lb::TlAwaitTimedStart(argc, argv);
}

LPWSTR WINAPI GetCommandLineW(void) { return BaseState().cmdLine.data(); }

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (lpModuleName) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return &g_module;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    if (hModule && hModule != &g_module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    lpFilename[0] = 0;
    BaseStartup &s = BaseState();
    if (s.exePath.empty())
        s.exePath = BaseStartPath(nullptr);
    std::string path = BaseProgramPath(s.exePath);
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::u16string w = lb::WideFromUtf8(path);
    // A cut path would name some other file: nothing is given rather than a part.
    if (w.size() >= nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(lb::CopyToBuffer(w, lpFilename, static_cast<int>(nSize)));
}

void WINAPI GetLocalTime(LPSYSTEMTIME st)
{
    if (!st)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    tzset();
    localtime_r(&ts.tv_sec, &tm);
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

DWORD WINAPI GetTickCount(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void WINAPI Sleep(DWORD ms)
{
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace lb {

int &StartupArgc() { return BaseState().argc; }
char **StartupArgv() { return BaseState().argv; }

DWORD ErrorFromErrno(int err)
{
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
        return ERROR_BUSY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The root is fixed for the life of the process: tests that want another root run
// in a process of their own (or set LUNABELL_ROOT before the first call).
std::filesystem::path DeviceRootLocation()
{
    std::error_code ec;
    return std::filesystem::absolute(BaseRootLocation(), ec);
}

const std::filesystem::path &DeviceRoot()
{
    static const std::filesystem::path root = [] {
        std::filesystem::path r = DeviceRootLocation();
        BaseMakeRoot(r);
        return r;
    }();
    return root;
}

bool DevicePath(LPCWSTR handheld, std::filesystem::path &out)
{
    if (!handheld || !*handheld) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    std::filesystem::path p = DeviceRoot();
    std::u16string part;
    DWORD err = ERROR_BAD_PATHNAME;
    auto flush = [&]() -> bool {
        if (part.empty() || part == u".") {
            part.clear();
            return true;
        }
        if (part == u"..")
            return false;
        std::string name;
        if (!Utf8FromWideExact(part, name)) {
            err = ERROR_INVALID_NAME; // it would name some other file
            return false;
        }
        p /= name;
        part.clear();
        return true;
    };
    for (const WCHAR *c = handheld;; ++c) {
        if (*c == u'\\' || *c == u'/' || *c == 0) {
            if (!flush()) {
                SetLastError(err);
                return false;
            }
            if (*c == 0)
                break;
        } else {
            part += *c;
        }
    }
    out = p;
    return true;
}

bool RuntimeDir(std::filesystem::path &out)
{
    // $XDG_RUNTIME_DIR when it is the user's private folder it should be. Without it (or
    // with a stale one, as a start by the timed launch after logging out may have), the
    // device root holds the folder: a place no other user can create anything in first.
    std::filesystem::path base = BaseEnvPath("XDG_RUNTIME_DIR");
    std::filesystem::path dir;
    if (!base.empty() && base.is_absolute() && BaseForeignFolder(base, true).empty()) {
        // FNV-1a of the root's absolute path: stable across builds and processes.
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : std::filesystem::absolute(DeviceRoot()).lexically_normal().string())
            h = (h ^ c) * 1099511628211ULL;
        char tag[17];
        snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
        dir = base / ("lunabell-" + std::string(tag));
    } else {
        dir = DeviceRoot() / ".runtime";
    }
    if (!BaseMakePrivateFolder(dir, true))
        return false;
    out = dir;
    return true;
}

bool RuntimeSubdir(const char *name, std::filesystem::path &out)
{
    std::filesystem::path run;
    if (!RuntimeDir(run))
        return false;
    std::filesystem::path dir = run / name;
    if (!BaseMakePrivateFolder(dir, false)) // inside a private folder
        return false;
    out = dir;
    return true;
}

} // namespace lb
