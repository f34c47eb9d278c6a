// Shared helpers of the platform's families. Never included by the program.
#pragma once

#include "platform/win32.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lb {

// UTF-16 <-> UTF-8, byte-exact for every byte string: a byte that is not part of a
// UTF-8 sequence becomes the lone surrogate U+DC80..U+DCFF and goes back to that byte.
// Other unpaired surrogates name no byte string and become U+FFFD; the Exact form
// refuses them instead (false), for a name that must not turn into another one.
std::string Utf8FromWide(std::u16string_view s);
std::string Utf8FromWide(LPCWSTR s);
bool Utf8FromWideExact(std::u16string_view s, std::string &out);
std::u16string WideFromUtf8(std::string_view s);

// Copies s into a caller's buffer of cch characters, cut to fit, always terminated
// when cch > 0. Returns the number of characters copied, terminator excluded.
int CopyToBuffer(std::u16string_view s, LPWSTR buf, int cch);

// The device root: $LUNABELL_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/lunabell.
// Created (0700) on first use, with its Windows folder and the device's sounds. A root
// that is not this user's alone (another owner, writable by group or others) is
// refused: a line on stderr says why, and the process ends with status 1.
const std::filesystem::path &DeviceRoot();
// Where the device root is, absolute, without making or checking it.
std::filesystem::path DeviceRootLocation();

// Maps a handheld path ("\Windows\alarm.wav") below the device root. Separators are
// '\' (and '/'); "." is skipped; ".." and empty input are refused (false, with
// ERROR_BAD_PATHNAME set), and so is a name with an unpaired surrogate that stands for
// no byte (ERROR_INVALID_NAME).
bool DevicePath(LPCWSTR handheld, std::filesystem::path &out);

// The private runtime folder of this device root, for named mutexes and the window
// station: $XDG_RUNTIME_DIR/lunabell-<hash of the root>, or <root>/.runtime when that
// variable is unset or names no private folder of ours; mode 0700 and owned by us.
// False (a line on stderr, once) when it cannot be had safely.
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

// Implemented by the notification family (notify.cpp). PlaySoundW tells it, on the GUI
// thread, that a looping alarm begins and that the sound is silenced; the sound thread
// tells it that nothing at all can play.
void NotifyRingBegins();
void NotifyRingEnds();
void NotifySoundFailed();

// Processes (mutex.cpp, station.cpp). A named mutex whose first holder stops answering
// on its station is taken over by a later creator; the old holder, once it runs again,
// finds it has lost the name (MutexNameLost) and steps back.
bool MutexNameLost();
bool MutexFolderPath(std::filesystem::path &out);
bool StationAnswers(int pid, int timeoutMs);

// Implemented by the timed-launch family, called before WinMain: a start that a pending
// launch made early gets ready and waits for second 0 of its minute; one whose launch
// was replaced or cleared meanwhile ends the process here.
void TlAwaitTimedStart(int argc, char **argv);

// Implemented by the power family: while on, the machine is kept from sleep and idle
// (a logind inhibitor, asked for without waiting; nothing where there is no logind).
void PwrKeepAwake(bool bOn);

// Sets the last error from an errno value and returns FALSE.
DWORD ErrorFromErrno(int err);

} // namespace lb

// Implemented by the sound family: fills a newly created Windows folder with the
// device's own wave files.
void SoundSeedWindowsFolder(const std::filesystem::path &windowsDir);
// Implemented by the sound family, called while the process starts: gives back the
// level and mute that a clock which has ended left raised.
void SoundGiveBackAbandonedLevel();

// Implemented by the resource family: the compiled resource image (.res layout) of
// the program's module, handed over by the embedded resource object while the
// process starts. The bytes must live as long as the process; a later call replaces
// the image (tests use this to try malformed ones).
void ResRegisterModuleData(const unsigned char *pData, size_t cbData);

namespace lb {

// Implemented by the resource family: the first resource of a type in the order of the
// module's resource directory (names, without regard to case, before ordinals, and
// ordinals ascending), as the shell takes the first icon group for the program's icon.
// Null when the module has none.
HRSRC ResFirstOfType(LPCWSTR lpType);

// Implemented by the files family. The handheld's file system ignores letter case:
// given a path below the device root (as DevicePath makes it), replaces each
// component that does not exist as written by the folder's entry whose name
// matches it without regard to case (the first such name in code-unit order).
// True when the resulting path exists.
bool FileResolveCase(std::filesystem::path &p);

// Reads fd to its end (false past cbMax bytes or on an error); writes all of data.
bool FileReadAll(int fd, size_t cbMax, std::string &out);
bool FileWriteAll(int fd, std::string_view data);
// Replaces file with data (mode as given), atomically; false with errno set.
bool FileReplace(const std::filesystem::path &file, std::string_view data, mode_t mode);

} // namespace lb
