// The timed launch on the user's systemd manager.
//
// A launch is a timer and a service of our own in the user's unit folder, named
// lunabell-<key>-<serial>: the key ties them to one program on one device root, and the
// serial is new for every registration, so the manager loads the files the first time
// it is asked to start them and never needs a daemon-reload (slow with many units). The
// files are the only record: a unit that ran, or that the user removed, is simply found
// again (and removed) or not found at all. The timer is enabled by its symlink in
// timers.target.wants, so that it is started again at the next login or boot, and is
// persistent, so that a ring missed while the machine was off or asleep comes at once.
//
// The manager is spoken to on its private socket with sd-bus: a start and the end of
// its job take about a millisecond, where one systemctl run takes ten.

#include "tl_internal.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uint64_t kSdTimeoutUsec = 3 * 1000 * 1000;
constexpr const char *kSdService = "org.freedesktop.systemd1";
constexpr const char *kSdPath = "/org/freedesktop/systemd1";
constexpr const char *kSdManager = "org.freedesktop.systemd1.Manager";

std::string SdUnitDir() { return lb::TlConfigHome() + "/systemd/user"; }

// A connection to the manager that closes itself.
class SdBus {
public:
    SdBus() = default;
    pid_t ManagerPid() const { return m_pid; }
    SdBus(const SdBus &) = delete;
    SdBus &operator=(const SdBus &) = delete;
    ~SdBus()
    {
        if (m_bus)
            sd_bus_flush_close_unref(m_bus);
    }
    bool Open();
    sd_bus *get() const { return m_bus; }

private:
    sd_bus *m_bus = nullptr;
    pid_t m_pid = 0;
};

// The manager's private socket, when it is this user's: the folder is ours and so is
// the peer.
int SdConnect(pid_t *peer = nullptr)
{
    std::string path = lb::TlRuntimeBase() + "/systemd/private";
    struct sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path)
        return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct ucred cred{};
    socklen_t len = sizeof cred;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    if (peer)
        *peer = cred.pid;
    return fd;
}

bool SdBus::Open()
{
    int fd = SdConnect(&m_pid);
    if (fd < 0 || sd_bus_new(&m_bus) < 0) {
        if (fd >= 0)
            ::close(fd);
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    if (sd_bus_set_fd(m_bus, fd, fd) < 0 || sd_bus_set_method_call_timeout(m_bus, kSdTimeoutUsec) < 0 ||
        sd_bus_start(m_bus) < 0) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    return true;
}

// A manager call on a unit name; false (and the error's name in *why) when refused.
bool SdUnitCall(SdBus &bus, const char *method, const std::string &unit, std::string *job = nullptr,
                std::string *why = nullptr)
{
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    int r = method == std::string("ResetFailedUnit")
                ? sd_bus_call_method(bus.get(), kSdService, kSdPath, kSdManager, method, &err, &reply, "s",
                                     unit.c_str())
                : sd_bus_call_method(bus.get(), kSdService, kSdPath, kSdManager, method, &err, &reply, "ss",
                                     unit.c_str(), "replace");
    if (r >= 0 && job) {
        const char *path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) >= 0 && path)
            *job = path;
    }
    if (r < 0 && why)
        *why = err.name ? err.name : std::strerror(-r);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    return r >= 0;
}

struct SdJobWait {
    std::string job;
    std::string result;
};

int SdOnJobRemoved(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    auto *w = static_cast<SdJobWait *>(userdata);
    uint32_t id = 0;
    const char *path = nullptr, *unit = nullptr, *result = nullptr;
    if (sd_bus_message_read(m, "uoss", &id, &path, &unit, &result) >= 0 && path && result && !w->job.empty() &&
        w->job == path)
        w->result = result;
    return 0;
}

// Starts a unit and waits for its job's end: "done", or why it ended otherwise.
std::string SdStart(SdBus &bus, const std::string &unit)
{
    SdJobWait wait;
    sd_bus_slot *slot = nullptr;
    // Signals come to every client of the private socket; no subscription is needed.
    if (sd_bus_match_signal(bus.get(), &slot, nullptr, kSdPath, kSdManager, "JobRemoved", SdOnJobRemoved, &wait) < 0)
        return "no-match";
    std::string why;
    if (!SdUnitCall(bus, "StartUnit", unit, &wait.job, &why)) {
        sd_bus_slot_unref(slot);
        return why;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSdTimeoutUsec);
    while (wait.result.empty()) {
        int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0)
            break;
        if (r > 0)
            continue;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus.get(), static_cast<uint64_t>(left.count())) < 0)
            break;
    }
    sd_bus_slot_unref(slot);
    return wait.result.empty() ? "timeout" : wait.result;
}

std::string SdTimerResult(SdBus &bus, const std::string &unit)
{
    char *path = nullptr;
    char *result = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    std::string r;
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) >= 0 &&
        sd_bus_get_property_string(bus.get(), kSdService, path, "org.freedesktop.systemd1.Timer", "Result", &err,
                                   &result) >= 0 &&
        result)
        r = result;
    std::free(path);
    std::free(result);
    sd_bus_error_free(&err);
    return r;
}

// --- unit files ----------------------------------------------------------------------

// A value in double quotes as the manager reads it back: C escapes for the quote, the
// backslash and every byte outside printable ASCII (so any bytes survive), "%%" for
// the specifier sign, and in a command's arguments "$$" for the variable sign.
std::string SdQuote(const std::string &s, bool argument)
{
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c == '%') {
            q += "%%";
        } else if (c == '$' && argument) {
            q += "$$";
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            q += esc;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

bool SdValidUtf8(const std::string &s)
{
    std::u16string w = lb::WideFromUtf8(s);
    return lb::Utf8FromWide(w) == s && w.find(u'\uFFFD') == std::u16string::npos;
}

// The manager takes an environment value only when it is UTF-8 without control
// characters.
bool SdEnvValueOk(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return SdValidUtf8(s);
}

// The time zone's name, when the zone in force is a named one we can tell: TZ naming
// a zone file, or /etc/localtime linking to one.
std::string SdZoneName()
{
    std::string tz;
    if (const char *v = std::getenv("TZ")) {
        tz = v;
        if (!tz.empty() && tz[0] == ':')
            tz.erase(0, 1);
    } else {
        char link[512] = {};
        if (::readlink("/etc/localtime", link, sizeof link - 1) > 0)
            tz = link;
    }
    size_t at = tz.find("zoneinfo/");
    if (at != std::string::npos)
        tz.erase(0, at + 9);
    if (tz.empty() || tz[0] == '/' || tz.find("..") != std::string::npos)
        return "";
    for (char c : tz)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '+'))
            return "";
    struct stat st;
    if (::stat(("/usr/share/zoneinfo/" + tz).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    return tz;
}

// The calendar event of second t: local date and time with the zone's name, so that a
// later change of the manager's zone does not move it; in UTC where the zone has no
// name we know, or the local time names two instants.
std::string SdCalendar(std::time_t t)
{
    struct tm tm;
    std::string zone = SdZoneName();
    localtime_r(&t, &tm);
    struct tm again = tm;
    again.tm_isdst = -1;
    if (zone.empty() || std::mktime(&again) != t) {
        gmtime_r(&t, &tm);
        zone = "UTC";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text + zone;
}

// The timer fires a little before the minute; when that moment has passed (a ring
// armed in the last seconds before it), at the next whole second.
std::time_t SdFireTime(std::time_t due)
{
    std::time_t now = std::time(nullptr);
    std::time_t t = due - lb::kTlUnitLeadSeconds;
    return t > now ? t : now + 1;
}

std::string SdDescription(const lb::TlLaunch &l)
{
    char text[64];
    std::snprintf(text, sizeof text, " %u/%u/%u %u:%02u", l.st.wYear, l.st.wMonth, l.st.wDay, l.st.wHour,
                  l.st.wMinute);
    return std::string("Tavi目覚まし時計") + text;
}

std::string SdTimerText(const lb::TlLaunch &l, const std::string &stem, bool wake)
{
    return "[Unit]\nDescription=" + SdDescription(l) +
           "\n\n[Timer]\n"
           "OnCalendar=" + SdCalendar(SdFireTime(l.due)) +
           "\nAccuracySec=1ms\nPersistent=true\n"
           "WakeSystem=" + (wake ? "true" : "false") +
           "\nUnit=" + stem + ".service\n"
           "\n[Install]\nWantedBy=timers.target\n";
}

// The manager runs an executable named by a path without quotes, backslashes, dollar
// signs or control characters itself; any other path goes through the shell as an
// argument, which may hold any bytes.
std::string SdCommand(const std::string &path)
{
    bool plain = SdEnvValueOk(path) && path.find_first_of("\\\"'$") == std::string::npos;
    if (plain)
        return SdQuote(path, false) + " AppRunAtTime";
    return "/bin/sh -c " + SdQuote("exec \"$0\" AppRunAtTime", true) + " " + SdQuote(path, true);
}

std::string SdServiceText(const lb::TlLaunch &l, const std::string &stem)
{
    std::string timerFile = SdUnitDir() + "/" + stem + ".timer";
    return "[Unit]\nDescription=" + SdDescription(l) +
           "\n\n[Service]\n"
           "ExecStart=" + SdCommand(l.path) + "\n"
           "Environment=" + SdQuote("LUNABELL_ROOT=" + l.root, false) + " " +
           SdQuote(std::string(lb::kTlRingVar) + "=" + lb::TlRingValue(l.due, stem, timerFile), false) +
           "\nStandardOutput=journal\nStandardError=journal\n";
}

// The stems (name without the suffix) of this key's units in the unit folder.
std::vector<std::string> SdStems(const std::string &key)
{
    std::vector<std::string> stems;
    std::string prefix = "lunabell-" + key + "-";
    DIR *dir = ::opendir(SdUnitDir().c_str());
    if (!dir)
        return stems;
    while (dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        for (const char *suffix : {".timer", ".service"}) {
            size_t n = std::strlen(suffix);
            if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + n &&
                name.compare(name.size() - n, n, suffix) == 0) {
                std::string stem = name.substr(0, name.size() - n);
                if (std::find(stems.begin(), stems.end(), stem) == stems.end())
                    stems.push_back(stem);
            }
        }
    }
    ::closedir(dir);
    return stems;
}

bool SdUnlink(const std::string &path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    SetLastError(lb::ErrorFromErrno(errno));
    return false;
}

// Stops a unit's timer (never its service: that may be the ringing program itself),
// forgets its failures and removes its files, stamp included.
bool SdRemove(SdBus *bus, const std::string &stem)
{
    if (bus) {
        SdUnitCall(*bus, "StopUnit", stem + ".timer");
        SdUnitCall(*bus, "ResetFailedUnit", stem + ".timer");
        SdUnitCall(*bus, "ResetFailedUnit", stem + ".service");
    }
    std::string dir = SdUnitDir();
    bool ok = SdUnlink(dir + "/timers.target.wants/" + stem + ".timer");
    ok = SdUnlink(dir + "/" + stem + ".timer") && ok;
    ok = SdUnlink(dir + "/" + stem + ".service") && ok;
    SdUnlink(lb::TlDataHome() + "/systemd/timers/stamp-" + stem + ".timer");
    return ok;
}

bool SdMakeDirs(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        SetLastError(lb::ErrorFromErrno(ec.value()));
        return false;
    }
    return true;
}

bool SdWriteUnit(const lb::TlLaunch &l, const std::string &stem, bool wake)
{
    std::string dir = SdUnitDir();
    if (!SdMakeDirs(dir + "/timers.target.wants") ||
        !lb::TlWriteFile(dir + "/" + stem + ".service", SdServiceText(l, stem)) ||
        !lb::TlWriteFile(dir + "/" + stem + ".timer", SdTimerText(l, stem, wake)))
        return false;
    std::string link = dir + "/timers.target.wants/" + stem + ".timer";
    if (::symlink(("../" + stem + ".timer").c_str(), link.c_str()) != 0 && errno != EEXIST) {
        SetLastError(lb::ErrorFromErrno(errno));
        return false;
    }
    return true;
}

std::string SdNewStem(const std::string &key)
{
    static uint64_t last = 0;
    uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    last = us > last ? us : last + 1;
    return "lunabell-" + key + "-" + std::to_string(last);
}

// Writes and starts one unit; on failure nothing of it is left.
bool SdArm(SdBus &bus, const lb::TlLaunch &l, bool wake, bool &wakeRefused)
{
    wakeRefused = false;
    std::string stem = SdNewStem(l.key);
    if (!SdWriteUnit(l, stem, wake)) {
        DWORD saved = GetLastError();
        SdRemove(&bus, stem);
        SetLastError(saved);
        return false;
    }
    std::string result = SdStart(bus, stem + ".timer");
    if (result == "done")
        return true;
    // Without CAP_WAKE_ALARM, or without a real-time clock, the manager cannot arm a
    // wake-up and fails the timer for want of resources.
    wakeRefused = wake && SdTimerResult(bus, stem + ".timer") == "resources";
    SdRemove(&bus, stem);
    SetLastError(result == "timeout" ? ERROR_TIMEOUT : ERROR_GEN_FAILURE);
    return false;
}

// Which manager refused the wake: its pid and start time, so that a new one (after a
// login, with the capability granted meanwhile) is asked again. Each refusal costs a
// unit load and a failed start, too much for a ring's registration.
std::string SdManagerIdentity(pid_t pid)
{
    std::string stat;
    if (pid <= 0 || !lb::TlReadFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return "";
    size_t close = stat.rfind(')');
    std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 2));
    std::string f, start;
    for (int i = 3; i <= 22 && fields >> f; ++i)
        start = f; // field 22: the start time
    return std::to_string(pid) + " " + start + "\n";
}

std::string SdWakeNote()
{
    std::filesystem::path dir;
    return lb::RuntimeDir(dir) ? (dir / "wake-refused").string() : "";
}

bool SdWakeRefusedBefore(const SdBus &bus)
{
    std::string note, id = SdManagerIdentity(bus.ManagerPid());
    return !id.empty() && lb::TlReadFile(SdWakeNote(), note) && note == id;
}

void SdNoteWakeRefused(const SdBus &bus)
{
    std::string id = SdManagerIdentity(bus.ManagerPid()), path = SdWakeNote();
    DWORD saved = GetLastError();
    if (!id.empty() && !path.empty())
        lb::TlWriteFile(path, id, 0600);
    SetLastError(saved);
}

} // namespace

namespace lb {

bool TlUnitManagerAnswers()
{
    int fd = SdConnect();
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool TlUnitRegister(const TlLaunch &l)
{
    if (!SdEnvValueOk(l.root)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    SdBus bus;
    if (!bus.Open())
        return false;
    std::vector<std::string> old = SdStems(l.key);
    bool wakeRefused = SdWakeRefusedBefore(bus);
    // The new unit first: the pending ring is never lost to a refusal.
    if (wakeRefused || !SdArm(bus, l, true, wakeRefused)) {
        if (!wakeRefused || !SdArm(bus, l, false, wakeRefused))
            return false;
        SdNoteWakeRefused(bus);
    }
    bool ok = true;
    for (const std::string &stem : old)
        ok = SdRemove(&bus, stem) && ok;
    return ok;
}

bool TlUnitClear(const std::string &key)
{
    std::vector<std::string> stems = SdStems(key);
    if (stems.empty())
        return true;
    SdBus bus;
    bool manager = bus.Open();
    bool ok = true;
    for (const std::string &stem : stems)
        ok = SdRemove(manager ? &bus : nullptr, stem) && ok;
    return ok;
}

} // namespace lb
