// Timers on the GUI thread's Qt event loop. A QTimer fires in whichever loop runs,
// nested modal loops included, which is what the handheld's timers promise.

#include "internal.h"
#include "wnd_internal.h"

#include <QApplication>
#include <QFont>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>

namespace {

struct TimerEntry {
    std::unique_ptr<QTimer> timer;
    HWND hwnd;
    UINT_PTR id;
    TIMERPROC proc;
};

using TimerKey = std::pair<HWND, UINT_PTR>;

std::map<TimerKey, TimerEntry> &TimerTable()
{
    static std::map<TimerKey, TimerEntry> table;
    return table;
}

UINT_PTR TimerNewId()
{
    static UINT_PTR next = 0x7F00;
    auto &t = TimerTable();
    do {
        if (++next == 0)
            next = 1;
    } while (t.count({nullptr, next}));
    return next;
}

void TimerFire(HWND hwnd, UINT_PTR id)
{
    auto &t = TimerTable();
    auto it = t.find({hwnd, id});
    if (it == t.end())
        return;
    TIMERPROC proc = it->second.proc;
    if (proc)
        proc(hwnd, WM_TIMER, id, GetTickCount());
    else if (hwnd)
        SendMessageW(hwnd, WM_TIMER, id, 0);
}

} // namespace

namespace lb {

QCoreApplication *QtApp()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        return app;
    static int argc = 1;
    static char name[] = "lunabell";
    static char *fallback[] = {name, nullptr};
    char **argv = StartupArgv();
    if (argv && StartupArgc() > 0) {
        argc = 1; // Qt sees only the program name; the arguments are the program's
        fallback[0] = argv[0];
    }
    static QApplication *app = DisplayOpen(argc, fallback);
    QApplication::setQuitOnLastWindowClosed(false);
    // The handheld's system face is its Gothic: what uses no font of its own (message
    // boxes) shows its Japanese text in the face the dialogs use.
    QFont system;
    system.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
    system.setPointSize(9);
    QApplication::setFont(system);
    return app;
}

} // namespace lb

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    lb::QtApp();
    UINT_PTR id = hWnd ? nIDEvent : TimerNewId();
    auto &t = TimerTable();
    TimerKey key{hWnd, id};
    auto it = t.find(key);
    if (it == t.end()) {
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [hWnd, id] { TimerFire(hWnd, id); });
        it = t.emplace(key, TimerEntry{std::move(timer), hWnd, id, lpTimerFunc}).first;
    }
    it->second.proc = lpTimerFunc;
    it->second.timer->start(static_cast<int>(uElapse < 10 ? 10 : uElapse));
    return hWnd ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    auto &t = TimerTable();
    auto it = t.find({hWnd, uIDEvent});
    if (it == t.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The entry may be erased from inside its own callback; let Qt drop the timer later.
    it->second.timer->stop();
    it->second.timer.release()->deleteLater();
    t.erase(it);
    return TRUE;
}

// The window layer calls this when a window is destroyed: its timers end with it.
void TimerKillWindowTimers(HWND hWnd)
{
    auto &t = TimerTable();
    for (auto it = t.begin(); it != t.end();) {
        if (it->first.first == hWnd) {
            it->second.timer->stop();
            it->second.timer.release()->deleteLater();
            it = t.erase(it);
        } else {
            ++it;
        }
    }
}
