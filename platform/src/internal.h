// Shared helpers of the platform's families. Never included by the program.
#pragma once

#include "platform/win32.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace lb {

// UTF-16 <-> UTF-8. Unpaired surrogates become U+FFFD; invalid UTF-8 bytes too.
std::string Utf8FromWide(std::u16string_view s);
std::string Utf8FromWide(LPCWSTR s);
std::u16string WideFromUtf8(std::string_view s);

// Copies s into a caller's buffer of cch characters, cut to fit, always terminated
// when cch > 0. Returns the number of characters copied, terminator excluded.
int CopyToBuffer(std::u16string_view s, LPWSTR buf, int cch);

// The device root: $LUNABELL_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/lunabell.
// Created (0700) on first use, with its Windows folder and the device's sounds.
const std::filesystem::path &DeviceRoot();

// Maps a handheld path ("\Windows\alarm.wav") below the device root. Separators are
// '\' (and '/'); "." is skipped; ".." and empty input are refused (false, with
// ERROR_BAD_PATHNAME set).
bool DevicePath(LPCWSTR handheld, std::filesystem::path &out);

// The private runtime folder of this device root, for named mutexes and the window
// station: $XDG_RUNTIME_DIR/lunabell-<hash of the root> (or under /tmp when that
// variable is unset), mode 0700 and owned by us; false when it cannot be had safely.
bool RuntimeDir(std::filesystem::path &out);
// A folder of that runtime folder ("mutex", "station"), made 0700 and owner checked.
bool RuntimeSubdir(const char *name, std::filesystem::path &out);

// Argument vector given to PlatformStartup (for Qt).
int &StartupArgc();
char **StartupArgv();

// The user's cache folder, ${XDG_CACHE_HOME:-$HOME/.cache}/lunabell: files of keys and
// values. A missing, foreign or damaged file reads as empty; a write replaces it whole.
using CacheMap = std::map<std::string, std::string>;
CacheMap CacheRead(const char *name);
bool CacheWrite(const char *name, const CacheMap &map);

// Sets the last error from an errno value and returns FALSE.
DWORD ErrorFromErrno(int err);

} // namespace lb

// Implemented by the sound family: fills a newly created Windows folder with the
// device's own wave files.
void SoundSeedWindowsFolder(const std::filesystem::path &windowsDir);

// Implemented by the resource family: the compiled resource image (.res layout) of
// the program's module, handed over by the embedded resource object while the
// process starts. The bytes must live as long as the process; a later call replaces
// the image (tests use this to try malformed ones).
void ResRegisterModuleData(const unsigned char *pData, size_t cbData);

namespace lb {

// Implemented by the files family. The handheld's file system ignores letter case:
// given a path below the device root (as DevicePath makes it), replaces each
// component that does not exist as written by the folder's entry whose name
// matches it without regard to case (the first such name in code-unit order).
// True when the resulting path exists.
bool FileResolveCase(std::filesystem::path &p);

// Reads fd to its end (false past cbMax bytes or on an error); writes all of data.
bool FileReadAll(int fd, size_t cbMax, std::string &out);
bool FileWriteAll(int fd, std::string_view data);

} // namespace lb
