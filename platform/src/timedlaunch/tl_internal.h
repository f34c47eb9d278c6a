// The seams of the timed-launch family: CeRunAppAtTime and the timed start's wait
// (timedlaunch.cpp), the systemd user manager (usermanager.cpp) and at/atd (at.cpp).
// Never included by the program.
#pragma once

#include "../internal.h"

#include <ctime>
#include <string>
#include <vector>

namespace lb {

// One launch: a program on a device root, and the minute it rings.
struct TlLaunch {
    std::string path;   // the program, an absolute path (any bytes)
    std::string root;   // the device root, absolute
    std::string key;    // 16 hex digits naming path and root together
    SYSTEMTIME st{};    // the local minute (wYear..wMinute)
    std::time_t due = 0; // second 0 of that minute
};

// The variable that carries a timed start's due time to the started process:
// "<due> <token> <file>". The start is still wanted when <file> exists and holds
// <token>; a launch that was replaced or cleared meanwhile removed or rewrote it.
constexpr const char *kTlRingVar = "LUNABELL_RING_AT";
std::string TlRingValue(std::time_t due, const std::string &token, const std::string &file);

// How early a launch starts before its minute, so that the started program is
// ready when second 0 comes: atd starts jobs at a whole minute, the manager on time.
constexpr int kTlAtLeadSeconds = 60;
constexpr int kTlUnitLeadSeconds = 2;

// The user's own folders, from the environment as the XDG rules give them.
std::string TlHome();
std::string TlConfigHome(); // $XDG_CONFIG_HOME or ~/.config
std::string TlDataHome();   // $XDG_DATA_HOME or ~/.local/share
std::string TlRuntimeBase(); // $XDG_RUNTIME_DIR or /run/user/<uid>

// Files, written whole (a temporary file renamed into place) or read whole.
bool TlWriteFile(const std::string &path, const std::string &text, mode_t mode = 0644);
bool TlReadFile(const std::string &path, std::string &text);

// A random 64-bit token in hex.
std::string TlToken();

// --- the systemd user manager (usermanager.cpp) ---

// True when a user manager of this user answers on its private socket.
bool TlUnitManagerAnswers();
// Replaces this key's pending launch by one for l.due. Sets the last error on failure.
bool TlUnitRegister(const TlLaunch &l);
// Removes every unit of this key: timers stopped when a manager answers, files removed
// in any case. A running service (the ringing program itself) is left alone.
bool TlUnitClear(const std::string &key);

// --- at/atd (at.cpp) ---

bool TlAtRegister(const TlLaunch &l);
// Removes this key's pending job, when there is one. Needs no daemon.
bool TlAtClear(const TlLaunch &l);

} // namespace lb
