// What both timed-launch test files use: a program that records how it was started.
#pragma once

#include "platform/win32.h"

#include <ctime>
#include <filesystem>
#include <string>

namespace tltest {

// Writes an executable shell script `name` below the device root that, when started,
// records into `log` when it ran ("at=" seconds), its path ("0="), its arguments ("#=",
// "arg=[...]") and the variables a launch must carry (DISPLAY, LUNABELL_ROOT,
// LUNABELL_RING_AT, XDG_RUNTIME_DIR), one "name=value" a line.
std::filesystem::path MakeRecorder(const std::string &name, const std::filesystem::path &log);
// The value of one "name=value" line of a recording, or "<no name>".
std::string Field(const std::string &log, const std::string &name);
std::string ReadFile(const std::filesystem::path &p);
// The local minute of second t, as CeRunAppAtTime takes it.
SYSTEMTIME LocalMinute(std::time_t t);

// Two minutes far ahead, for registrations that must not run.
const SYSTEMTIME kFirst = {2030, 1, 0, 2, 3, 4, 0, 0};     // Wed Jan  2 03:04 2030
const SYSTEMTIME kSecond = {2031, 7, 0, 15, 21, 45, 0, 0}; // Tue Jul 15 21:45 2031

} // namespace tltest
