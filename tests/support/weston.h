// A private Wayland compositor (weston) for tests of the program on Wayland: its socket in
// this process's private XDG_RUNTIME_DIR, its own configuration, and either the headless
// backend (no input at all) or the X11 backend inside a given X server, whose window
// takes keys sent with xdotool and hands them on to the focused Wayland window.
#pragma once

#include "xserver.h"

#include <memory>
#include <string>

namespace lbtest {

class Weston {
public:
    // backend: "headless" or "x11" (then display names the X server it opens a window on).
    explicit Weston(const std::string &backend, const std::string &display = "");
    ~Weston();
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    bool Ok() const { return m_ok; }
    const std::string &Error() const { return m_error; }
    const std::string &Socket() const { return m_socket; } // for WAYLAND_DISPLAY

private:
    std::string m_dir;
    std::string m_socket;
    std::string m_error;
    bool m_ok = false;
    std::unique_ptr<Child> m_weston;
};

} // namespace lbtest
