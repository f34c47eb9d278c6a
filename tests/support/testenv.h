// What every test process shares: a private device root and runtime folder.
#pragma once

#include <filesystem>
#include <string>

namespace lbtest {

// This process's device root ($LUNABELL_ROOT), made fresh for it in main().
const std::filesystem::path &Root();
// This process's private $XDG_RUNTIME_DIR.
const std::filesystem::path &RuntimeBase();
// The built program, build/lunabell.
std::filesystem::path ProgramPath();

// Runs a shell command and gives back what it printed on stdout; *status gets the
// exit status when given.
std::string Run(const std::string &command, int *status = nullptr);

// Quotes text for /bin/sh.
std::string ShellQuote(const std::string &s);

} // namespace lbtest
