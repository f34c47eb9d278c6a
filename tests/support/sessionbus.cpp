/*
 * Runs a private dbus-daemon, and dunst on a private X display connected to it, and reads back
 * what dunst displayed. The bus constructor waits for the daemon's socket and then points this
 * process's environment at it. The notification server takes its address from that bus, so the bus
 * has to be built first and outlive it. Data passes through files in the server's folder: dunst's
 * rule script appends to "shown", which Shown() parses, and Pick() leaves a label in "pick" for
 * the menu script.
 */
#include "sessionbus.h"
#include "testenv.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace lbtest {

namespace {

std::string MakeTempDir(const char *tag)
{
    // mkdtemp replaces the X's in place, so on success tmpl already holds the real path; an empty
    // string reports failure.
    std::string tmpl = std::string("/tmp/lunabell-") + tag + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void WriteFile(const std::string &path, const std::string &text, bool executable = false)
{
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before the mode changes or a program started next reads it.
    std::ofstream(path) << text;
    if (executable)
        chmod(path.c_str(), 0700);
}

} // namespace

SessionBus::SessionBus()
{
    m_dir = MakeTempDir("bus");
    if (m_dir.empty()) {
        m_error = "cannot make a temporary folder";
        return;
    }
    std::string socket = m_dir + "/bus";
    WriteFile(m_dir + "/session.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" + socket + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    m_daemon = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + m_dir + "/session.conf"});
    struct stat st;
    // The wait also ends when the daemon exits, so a bad start fails at once instead of after ten
    // seconds; the second Running() check tells the two outcomes apart.
    if (!WaitFor(10000, [&] { return stat(socket.c_str(), &st) == 0 || !m_daemon->Running(); }) ||
        !m_daemon->Running()) {
        m_error = "dbus-daemon did not start (is the package dbus-daemon installed?)";
        m_daemon.reset();
        return;
    }
    // Set only once the daemon is up: Ok() relies on it, and the destructor takes an empty address
    // to mean that the environment was never changed.
    m_address = "unix:path=" + socket;
    if (const char *old = getenv("DBUS_SESSION_BUS_ADDRESS")) {
        m_hadSaved = true;
        m_saved = old;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
}

SessionBus::~SessionBus()
{
    // A variable that was unset before is removed again rather than left as an empty string.
    if (m_hadSaved)
        setenv("DBUS_SESSION_BUS_ADDRESS", m_saved.c_str(), 1);
    else if (!m_address.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (m_daemon)
        m_daemon->Signal(SIGTERM), m_daemon->Wait(5000);
    m_daemon.reset();
    if (!m_dir.empty())
        Run("rm -rf " + ShellQuote(m_dir));
}

NotificationServer::NotificationServer(const SessionBus &bus, const std::string &iconDir)
{
    if (!bus.Ok()) {
        m_error = "no session bus: " + bus.Error();
        return;
    }
    if (!m_x.Ok()) {
        m_error = "no X server for dunst: " + m_x.Error();
        return;
    }
    m_dir = MakeTempDir("dunst");
    // Each shown notification, its fields one to a line, records ended by a 0x1e line.
    WriteFile(m_dir + "/record.sh",
              "#!/bin/sh\nprintf 'app=%s\\nsummary=%s\\nicon=%s\\nurgency=%s\\nbody=%s\\n\\036\\n' "
              "\"$1\" \"$2\" \"$4\" \"$5\" \"$3\" >> " + ShellQuote(m_dir + "/shown") + "\n",
              true);
    // dunst's context menu asks a dmenu-like program for the choice: the chosen label.
    WriteFile(m_dir + "/pick.sh", "#!/bin/sh\ngrep -m1 -F -- \"$(cat " + ShellQuote(m_dir + "/pick") + ")\"\n", true);
    WriteFile(m_dir + "/dunstrc", "[global]\n    font = Monospace 8\n    icon_path = " + iconDir +
                                      "\n    dmenu = " + m_dir + "/pick.sh\n    browser = /bin/true\n"
                                      "[record]\n    summary = \"*\"\n    script = " + m_dir + "/record.sh\n");
    m_dunst = std::make_unique<Child>(std::vector<std::string>{"dunst", "-config", m_dir + "/dunstrc"},
                                      std::vector<std::string>{"DISPLAY=" + m_x.Display(),
                                                               "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
    // dunstctl reaches dunst over the bus, so exit status 0 shows that dunst is up and answering
    // there. Ctl() passes no address and relies on the one SessionBus put into this process's
    // environment.
    m_ok = WaitFor(10000, [&] {
        int st = -1;
        Ctl("is-paused", &st);
        return st == 0 || !m_dunst->Running();
    }) && m_dunst->Running();
    if (!m_ok)
        m_error = "dunst did not come up on the private bus (is the package dunst installed?)";
}

NotificationServer::~NotificationServer()
{
    if (m_dunst)
        m_dunst->Signal(SIGTERM), m_dunst->Wait(5000);
    if (!m_dir.empty())
        Run("rm -rf " + ShellQuote(m_dir));
}

std::string NotificationServer::Ctl(const std::string &args, int *status) const
{
    return Run("dunstctl " + args + " 2>/dev/null", status);
}

std::vector<ShownNotification> NotificationServer::Shown() const
{
    std::vector<ShownNotification> out;
    std::ifstream in(m_dir + "/shown");
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    size_t at = 0;
    // The separator is three bytes long, hence end + 3. A record whose end has not been written
    // yet is not found and is left for a later call.
    for (size_t end; (end = text.find("\n\036\n", at)) != std::string::npos; at = end + 3) {
        std::string rec = text.substr(at, end - at);
        ShownNotification n;
        // With until as npos the value stops at the next line feed; otherwise it runs up to until.
        auto field = [&](const std::string &name, size_t until) {
            size_t p = rec.find(name + "=");
            if (p == std::string::npos)
                return std::string();
            p += name.size() + 1;
            return rec.substr(p, (until == std::string::npos ? rec.find('\n', p) : until) - p);
        };
        n.app = field("app", std::string::npos);
        n.summary = field("summary", std::string::npos);
        n.icon = field("icon", std::string::npos);
        n.urgency = field("urgency", std::string::npos);
        n.body = field("body", rec.size()); // the last field: it may hold line feeds
        out.push_back(n);
    }
    return out;
}

int NotificationServer::Displayed() const
{
    int st = -1;
    std::string n = Ctl("count displayed", &st);
    return st == 0 && !n.empty() ? std::atoi(n.c_str()) : -1;
}

bool NotificationServer::Pick(const std::string &label)
{
    // Written before the menu is opened, because pick.sh reads the file when dunst runs it. The
    // result reflects only dunstctl's exit status, not whether a menu line matched the label.
    WriteFile(m_dir + "/pick", label);
    int st = -1;
    Ctl("context", &st);
    return st == 0;
}

} // namespace lbtest
