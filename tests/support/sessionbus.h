// A private D-Bus session bus with a real notification server on it (dunst, on a
// private X server of its own), for tests of what a ring shows on the desktop. Nothing of
// the machine's own session is used: the bus listens in a temporary folder, and
// DBUS_SESSION_BUS_ADDRESS of this process points at it while the fixture lives.
#pragma once

#include "xserver.h"

#include <memory>
#include <string>
#include <vector>

namespace lbtest {

class SessionBus {
public:
    SessionBus();  // starts dbus-daemon; Ok() tells whether it runs
    ~SessionBus(); // ends it and restores the address this process had
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool Ok() const { return m_daemon && !m_address.empty(); }
    const std::string &Address() const { return m_address; }
    const std::string &Error() const { return m_error; }

private:
    std::string m_dir;
    std::string m_address;
    std::string m_error;
    std::string m_saved;
    bool m_hadSaved = false;
    std::unique_ptr<Child> m_daemon;
};

// One notification as dunst showed it.
struct ShownNotification {
    std::string app, summary, body, icon, urgency;
};

// dunst on the bus, showing on a private Xvfb. Each notification it shows is recorded by
// a rule's script; its context menu (dunstctl context) picks the action whose label
// contains the text given to Pick().
class NotificationServer {
public:
    // iconDir: a folder dunst looks up icon names in.
    NotificationServer(const SessionBus &bus, const std::string &iconDir);
    ~NotificationServer();
    NotificationServer(const NotificationServer &) = delete;
    NotificationServer &operator=(const NotificationServer &) = delete;

    bool Ok() const { return m_ok; }
    const std::string &Error() const { return m_error; }

    std::vector<ShownNotification> Shown() const; // every one shown so far, oldest first
    int Displayed() const;                        // dunstctl count displayed (-1 on failure)
    // Chooses the action labelled `label` from the context menu of what is displayed.
    bool Pick(const std::string &label);

private:
    std::string Ctl(const std::string &args, int *status = nullptr) const;

    XServer m_x;
    std::string m_dir;
    std::string m_error;
    bool m_ok = false;
    std::unique_ptr<Child> m_dunst;
};

} // namespace lbtest
