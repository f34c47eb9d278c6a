/*
 * Makes a shell script that notes how it was started, and reads the notes back. MakeRecorder
 * writes the script, the launch under test runs it, and the test loads the log with ReadFile and
 * picks out values with Field. LocalMinute gives the time in the form a registration takes.
 */
#include "recorder.h"

#include "support/testenv.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tltest {

std::filesystem::path MakeRecorder(const std::string &name, const std::filesystem::path &log)
{
    std::filesystem::path dir = lbtest::Root() / "bin";
    std::filesystem::create_directories(dir);
    std::filesystem::path exe = dir / name;
    std::ofstream f(exe);
    // The script writes a ".part" file and renames it at the end, so a test that waits for the log
    // to exist finds it complete.
    f << "#!/bin/sh\n"
      << "{ printf 'at=%s\\n' \"$(date +%s.%N)\"; printf '0=%s\\n' \"$0\"; printf '#=%s\\n' \"$#\"\n"
      << "  for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done\n"
      << "  printf 'DISPLAY=%s\\nLUNABELL_ROOT=%s\\nLUNABELL_RING_AT=%s\\nXDG_RUNTIME_DIR=%s\\n' \"$DISPLAY\" "
         "\"$LUNABELL_ROOT\" \"$LUNABELL_RING_AT\" \"$XDG_RUNTIME_DIR\"\n"
      << "} > " << lbtest::ShellQuote(log.string() + ".part") << "\n"
      << "mv " << lbtest::ShellQuote(log.string() + ".part") << " " << lbtest::ShellQuote(log.string()) << "\n";
    f.close();
    chmod(exe.c_str(), 0755);
    return exe;
}

std::string Field(const std::string &log, const std::string &name)
{
    std::istringstream lines(log);
    // The first line that starts with the name wins, and a value that holds a newline is cut
    // there.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + "=", 0) == 0)
            return line.substr(name.size() + 1);
    return "<no " + name + ">";
}

std::string ReadFile(const std::filesystem::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

SYSTEMTIME LocalMinute(std::time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    SYSTEMTIME st{};
    // struct tm counts years from 1900 and months from 0. Seconds stay zero, so the result is the
    // start of the minute.
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    return st;
}

} // namespace tltest
