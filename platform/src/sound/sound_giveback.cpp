// The user's level kept on disk while a raised one is in effect: a file of its own in
// the device root ("volume-give-back"), written before the level goes up and removed
// once it has been given back. A clock that ended without giving it back (killed,
// crashed) leaves the file, and the next start gives the level and mute back. Nothing
// here touches the registry's store, so a locked store never holds it up.
//
//   pid 1234              the process that raised the level
//   started 5678          its start time (/proc/<pid>/stat), against a reused pid
//   muted 0               the sink's mute before
//   volumes 39322 39322   its channels before, on PulseAudio's scale
//   sink <name>           the sink (the rest of the line)

#include "sound_internal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Field 22 of /proc/<pid>/stat, or "" when there is no such process.
std::string SndStartTime(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

struct SndGiveBackRecord {
    pid_t pid = 0;
    std::string started;
    bool muted = false;
    std::vector<uint32_t> volumes;
    std::string sink;
};

bool SndReadRecord(const fs::path &file, SndGiveBackRecord &r)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 4096)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "pid")
            words >> r.pid;
        else if (key == "started")
            words >> r.started;
        else if (key == "muted")
            words >> r.muted;
        else if (key == "volumes")
            for (uint32_t v; words >> v;)
                r.volumes.push_back(v);
        else if (key == "sink" && line.size() > 5)
            r.sink = line.substr(5);
    }
    return r.pid > 0 && !r.sink.empty() && !r.volumes.empty();
}

} // namespace

namespace lb {

bool SndKeepGiveBack(const SndSinkState &before)
{
    std::ostringstream text;
    text << "pid " << ::getpid() << "\nstarted " << SndStartTime(::getpid()) << "\nmuted " << (before.muted ? 1 : 0)
         << "\nvolumes";
    for (uint32_t v : before.volumes)
        text << ' ' << v;
    text << "\nsink " << before.name << "\n";
    const std::string data = text.str();
    const fs::path file = DeviceRoot() / lb::kSndGiveBackName;
    const fs::path part = file.string() + "." + std::to_string(::getpid());
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ok = ::close(fd) == 0 && ok && ::rename(part.c_str(), file.c_str()) == 0;
    if (!ok)
        ::unlink(part.c_str());
    return ok;
}

void SndDropGiveBack() { ::unlink((DeviceRoot() / lb::kSndGiveBackName).c_str()); }

} // namespace lb

// The executable calls this only when it has found the file (sound_load.cpp).
void lb::SndGiveBackAbandoned()
{
    const fs::path file = lb::DeviceRoot() / lb::kSndGiveBackName;
    SndGiveBackRecord r;
    if (!SndReadRecord(file, r)) {
        ::unlink(file.c_str());
        return;
    }
    // A clock that still runs gives its own level back.
    if (r.pid != ::getpid() && !r.started.empty() && SndStartTime(r.pid) == r.started)
        return;
    lb::SndSinkState sink;
    if (!lb::SndGetDefaultSink(sink))
        return; // no sound server now: the next start tries again
    if (sink.name == r.sink && sink.volumes.size() == r.volumes.size()) {
        // Muted before the level drops back, as a give-back always is.
        if (r.muted)
            lb::SndSetSinkMute(sink.index, true);
        lb::SndSetSinkVolume(sink.index, r.volumes);
    }
    ::unlink(file.c_str());
}
