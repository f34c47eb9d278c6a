// The display the windows go to: the session's Wayland compositor where there is one,
// else its X server, tried in that order as Qt's platform list tries them. A timed start
// that can open neither still rings, its windows made but never shown (Qt's offscreen
// platform); any other start that can open no display says so and ends with 1.

#include "internal.h"
#include "wnd_internal.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool g_displayOpening = false;
bool g_displayHeadless = false;
QtMessageHandler g_displayPrevHandler = nullptr;

void DisplayMessage(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (g_displayOpening) {
        if (type == QtFatalMsg) {
            // Qt would abort (and leave a core) for what is only a missing display.
            std::fputs("lunabell: cannot open a display: no Wayland compositor or X server answers "
                       "(WAYLAND_DISPLAY, DISPLAY)\n",
                       stderr);
            ::_exit(1);
        }
        // The platforms tried before the one that opened say why they did not.
        if (ctx.category && std::strncmp(ctx.category, "qt.qpa", 6) == 0)
            return;
    }
    g_displayPrevHandler(type, ctx, msg);
}

std::string DisplayEnv(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Restores an environment variable when the scope ends.
class DisplayEnvScope {
public:
    DisplayEnvScope(const char *name, const std::string &value) : m_name(name)
    {
        const char *old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~DisplayEnvScope()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    DisplayEnvScope(const DisplayEnvScope &) = delete;
    DisplayEnvScope &operator=(const DisplayEnvScope &) = delete;

private:
    const char *m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

namespace lb {

QApplication *DisplayOpen(int &argc, char **argv)
{
    std::string list = DisplayEnv("QT_QPA_PLATFORM");
    if (list.empty())
        list = DisplayEnv("WAYLAND_DISPLAY").empty() ? "xcb" : "wayland;xcb";
    bool fallback = DisplayTimedStart() && list.find("offscreen") == std::string::npos;
    if (fallback)
        list += ";offscreen";

    // Only for the construction: a process started from this one chooses afresh.
    DisplayEnvScope platform("QT_QPA_PLATFORM", list);
    g_displayPrevHandler = qInstallMessageHandler(DisplayMessage);
    g_displayOpening = true;
    auto *app = new QApplication(argc, argv);
    g_displayOpening = false;
    qInstallMessageHandler(g_displayPrevHandler);

    g_displayHeadless = fallback && QGuiApplication::platformName() == QLatin1String("offscreen");
    if (g_displayHeadless)
        std::fputs("lunabell: no display opens; the alarm rings without a window\n", stderr);
    return app;
}

bool DisplayHeadless() { return g_displayHeadless; }

bool DisplayTimedStart()
{
    LPCWSTR cmd = GetCommandLineW();
    return cmd && wcsncmp(cmd, u"AppRunAtTime", 12) == 0;
}

void DisplayDialogOpened(HWND hDlg)
{
    if (g_displayHeadless && !GetParent(hDlg) && !NotifyRinging())
        PostMessageW(hDlg, WM_CLOSE, 0, 0);
}

void DisplayRingEnded()
{
    if (!g_displayHeadless)
        return;
    HWND main = StationMainWindow();
    if (main)
        PostMessageW(main, WM_CLOSE, 0, 0);
}

} // namespace lb
