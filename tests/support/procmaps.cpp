// What a process has mapped, from /proc.

#include "testenv.h"

#include <fstream>

namespace lbtest {

std::set<std::string> MappedFiles(int pid)
{
    std::set<std::string> files;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line)) {
        size_t slash = line.find('/');
        if (slash != std::string::npos)
            files.insert(line.substr(slash));
    }
    return files;
}

} // namespace lbtest
