// Windows and messages: the handle table behind the HWNDs of this process, sent and posted
// messages, window text, visibility, input state, focus, the modal loop stack and the quit
// request. Handles of other processes of the device go to the window station.

#include "internal.h"
#include "wnd_local.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <algorithm>
#include <map>
#include <unistd.h>

// Turns a handle into a live record or a failure, and routes each call by its process id: local
// handles reach DlgSend or CtlSend through WndLocalSend, foreign ones go to the station where the
// call supports it. A record enters through WndAdd and ends through WndForget or the deletion of
// its Qt widget, and both ways stop its timers. The window table, the quit state and the modal
// stack are shared by the whole process and have no locks, so all of this belongs on the GUI
// thread. WndRunModal and PostQuitMessage meet in the last two.
void TimerKillWindowTimers(HWND hWnd);

namespace {

// Records are keyed by the lower half of the handle. Nothing erases an entry from recs; a finished
// window is only marked dead, so a WndRec pointer stays valid even when a message handler destroys
// its window.
struct WndTable {
    std::map<uint32_t, std::unique_ptr<lb::WndRec>> recs;
    std::map<const QWidget *, HWND> byWidget;
    uint32_t nextId = 0x100;
    uint64_t activation = 0;
};

WndTable &Wnds()
{
    static WndTable t;
    return t;
}

struct QuitState {
    bool pending = false;
    int code = 0;
};

QuitState &Quit()
{
    static QuitState q;
    return q;
}

// Holds borrowed pointers: each ModalLoop belongs to the caller of WndRunModal, which takes its
// entry off again before it returns.
std::vector<lb::ModalLoop *> &ModalStack()
{
    static std::vector<lb::ModalLoop *> stack;
    return stack;
}

uint32_t ThisPid()
{
    static const uint32_t pid = static_cast<uint32_t>(getpid());
    return pid;
}

} // namespace

namespace lb {

bool WndIsLocal(HWND h) { return h && WndHandlePid(h) == ThisPid(); }

// Handles of other processes must be turned away first, because the lookup uses only the window
// number, and two processes can both have a window 0x100. A record whose widget Qt has already
// deleted counts as gone too.
WndRec *WndFind(HWND h)
{
    if (!WndIsLocal(h))
        return nullptr;
    auto &t = Wnds();
    auto it = t.recs.find(WndHandleId(h));
    if (it == t.recs.end() || it->second->dead || !it->second->widget)
        return nullptr;
    return it->second.get();
}

WndRec *WndFindOrFail(HWND h)
{
    WndRec *r = WndFind(h);
    if (!r)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return r;
}

// Numbers start at 0x100 and go up by one, so in process 0x1234 the first window gets the handle
// 0x0000123400000100. The widget must be set in the record before this call, or neither the
// reverse lookup nor the destroyed hook is made.
WndRec &WndAdd(std::unique_ptr<WndRec> rec)
{
    auto &t = Wnds();
    uint32_t id = t.nextId++;
    rec->h = WndMakeHandle(ThisPid(), id);
    WndRec &r = *rec;
    if (r.widget) {
        t.byWidget[r.widget.data()] = r.h;
        HWND h = r.h;
        // Qt may delete the widget itself (an owner going takes its owned windows along).
        QObject::connect(r.widget.data(), &QObject::destroyed, [h](QObject *o) {
            Wnds().byWidget.erase(static_cast<QWidget *>(o));
            auto &recs = Wnds().recs;
            auto it = recs.find(WndHandleId(h));
            // After WndForget the record is already dead and its timers are stopped, so the later
            // deletion of the widget has only the reverse entry left to clear.
            if (it != recs.end() && !it->second->dead) {
                it->second->dead = true;
                TimerKillWindowTimers(h);
            }
        });
    }
    t.recs.emplace(id, std::move(rec));
    return r;
}

HWND WndFromWidget(const QWidget *w)
{
    auto &t = Wnds();
    for (; w; w = w->parentWidget()) {
        auto it = t.byWidget.find(w);
        if (it != t.byWidget.end())
            return WndFind(it->second) ? it->second : nullptr;
        // The walk ends at the first top-level widget, so a window without a record is not taken
        // for the dialog that owns it.
        if (w->isWindow())
            break;
    }
    return nullptr;
}

QWidget *WndWidget(HWND h)
{
    WndRec *r = WndFind(h);
    return r ? r->widget.data() : nullptr;
}

void WndForget(HWND h)
{
    auto &t = Wnds();
    auto it = t.recs.find(WndHandleId(h));
    if (it == t.recs.end())
        return;
    WndRec &r = *it->second;
    r.dead = true;
    if (r.widget)
        t.byWidget.erase(r.widget.data());
    TimerKillWindowTimers(h);
}

// The first value is 1, above the 0 a new record starts with, so a window once brought forward
// sorts ahead of one that never was.
uint64_t WndNextActivation() { return ++Wnds().activation; }

void WndBringToFront(QWidget *top)
{
    // The offscreen platform keeps no stacking order and says so on every raise().
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        top->raise();
    top->activateWindow();
    QApplication::setActiveWindow(top);
}

bool WndQuitPending() { return Quit().pending; }

// A count instead of a flag lets modal loops with the same owner nest: after +1, +1, -1 it stands
// at 1, and IsWindowEnabled still reports the owner as disabled.
void WndModalDisable(HWND owner, int delta)
{
    if (WndRec *r = WndFind(owner))
        r->modalDisabled = std::max(0, r->modalDisabled + delta);
}

INT_PTR WndRunModal(ModalLoop &m)
{
    auto &stack = ModalStack();
    // A dialog can be ended before its loop starts, and a pending quit must not be held up by a
    // new loop; in both cases nothing is run.
    if (!m.ended && !Quit().pending) {
        QEventLoop loop;
        m.loop = &loop;
        stack.push_back(&m);
        loop.exec(QEventLoop::AllEvents);
        // Loops started inside this one have returned by now, since their exec() calls ran within
        // it, so m is the last entry again.
        stack.erase(std::find(stack.begin(), stack.end(), &m));
        m.loop = nullptr;
    }
    if (!m.ended) {
        // Ended by the quit request: it goes on to the loops outside this one, and the
        // outermost takes it, as the program's own message loop would.
        m.result = 0;
    }
    return m.result;
}

// Before the loop runs m.loop is null and only the flag and the result are stored; WndRunModal
// then returns that result at once.
void WndEndModal(ModalLoop &m, INT_PTR result)
{
    m.ended = true;
    m.result = result;
    if (m.loop)
        m.loop->exit(0);
}

std::vector<HWND> WndLocalTopLevel()
{
    std::vector<WndRec *> tops;
    for (auto &[id, r] : Wnds().recs)
        if (!r->dead && r->widget && r->kind == WndKind::Dialog)
            tops.push_back(r.get());
    // Ids grow with creation and the map is ordered by id, so windows of equal activation stay
    // oldest first. Activations 5, 0 and 7 come out as 7, 5, 0.
    std::stable_sort(tops.begin(), tops.end(),
                     [](const WndRec *a, const WndRec *b) { return a->activation > b->activation; });
    std::vector<HWND> out;
    for (WndRec *r : tops)
        out.push_back(r->h);
    return out;
}

LRESULT WndLocalSend(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    WndRec *r = WndFindOrFail(h);
    if (!r)
        return 0;
    if (r->kind == WndKind::Dialog)
        return DlgSend(*r, msg, wp, lp);
    return CtlSend(*r, msg, wp, lp);
}

int WndLocalGetText(HWND h, LPWSTR buf, int cch)
{
    if (!WndFindOrFail(h) || !buf || cch <= 0)
        return 0;
    // The buffer is ended first, so the caller has a valid string even if the handler writes
    // nothing.
    buf[0] = 0;
    return static_cast<int>(WndLocalSend(h, WM_GETTEXT, static_cast<WPARAM>(cch), reinterpret_cast<LPARAM>(buf)));
}

BOOL WndLocalSetForeground(HWND h)
{
    WndRec *r = WndFindOrFail(h);
    if (!r)
        return FALSE;
    // A control cannot come to the front by itself, so its dialog is taken instead.
    HWND top = r->kind == WndKind::Dialog ? h : r->parent;
    WndRec *t = WndFind(top);
    if (!t)
        return FALSE;
    QWidget *w = t->widget;
    if (w->isMinimized())
        w->showNormal();
    t->activation = WndNextActivation();
    // While a modal dialog or message box of its own runs, that one takes the input: it
    // comes to the front with its owner.
    QWidget *front = w;
    if (QWidget *modal = QApplication::activeModalWidget()) {
        for (QWidget *o = modal->parentWidget(); o; o = o->parentWidget())
            if (o == w) {
                // The owner is raised before the modal window, which then ends up above it; the
                // other order would cover the window that takes the input.
                if (w->isVisible())
                    WndBringToFront(w);
                front = modal;
                break;
            }
    }
    WndBringToFront(front);
    return TRUE;
}

// An ampersand is dropped and the character after it kept as it is, so "&File" gives "File" and
// "R&&D" gives "R&D". A single ampersand at the very end has nothing to mark and disappears.
std::u16string WndStripMnemonic(std::u16string_view s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size())
            ++i;
        else if (s[i] == u'&')
            continue;
        out.push_back(s[i]);
    }
    return out;
}

char16_t WndMnemonic(std::u16string_view s)
{
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != u'&')
            continue;
        if (s[i + 1] != u'&')
            return s[i + 1];
        // Skips the second half of a doubled ampersand; otherwise "&&X" would report X as its
        // mnemonic.
        ++i;
    }
    return 0;
}

} // namespace lb

// Messages.

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (!hWnd) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lb::WndIsLocal(hWnd))
        return lb::StationSend(hWnd, Msg, wParam, lParam);
    return lb::WndLocalSend(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (!lb::WndIsLocal(hWnd)) {
        // Another process's window takes sent messages only (through the station).
        SetLastError(hWnd ? ERROR_NOT_SUPPORTED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!lb::WndFindOrFail(hWnd))
        return FALSE;
    // Delivery waits until the event loop runs, so TRUE means queued, not handled, and whatever
    // lParam points to must live until then. The window may be destroyed meanwhile, hence the
    // second lookup in the lambda.
    QMetaObject::invokeMethod(
        lb::QtApp(),
        [hWnd, Msg, wParam, lParam] {
            if (lb::WndFind(hWnd))
                lb::WndLocalSend(hWnd, Msg, wParam, lParam);
        },
        Qt::QueuedConnection);
    return TRUE;
}

// The pending flag is set before the loops are told to exit, and it stays set until WndTakeQuit
// finds the stack empty, so a modal loop started in between returns immediately.
void WINAPI PostQuitMessage(int nExitCode)
{
    auto &q = Quit();
    q.pending = true;
    q.code = nExitCode;
    // Every running loop ends, the innermost first: the quit propagates outwards.
    for (lb::ModalLoop *m : ModalStack())
        if (m->loop)
            m->loop->exit(0);
}

namespace lb {
// The outermost loop has ended by the quit request: it is taken.
void WndTakeQuit()
{
    if (ModalStack().empty())
        Quit().pending = false;
}
} // namespace lb

// Window text.

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    if (!lb::WndIsLocal(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!lb::WndFindOrFail(hWnd))
        return FALSE;
    static const char16_t kEmpty[] = u"";
    // A null string is replaced, so the handler receives a pointer it can read.
    lb::WndLocalSend(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : kEmpty));
    return TRUE;
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    if (!hWnd) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lb::WndIsLocal(hWnd))
        return lb::StationGetText(hWnd, lpString, nMaxCount);
    return lb::WndLocalGetText(hWnd, lpString, nMaxCount);
}

int WINAPI GetWindowTextLengthW(HWND hWnd)
{
    if (!lb::WndFindOrFail(hWnd))
        return 0;
    return static_cast<int>(lb::WndLocalSend(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

// Windows and their state.

BOOL WINAPI IsWindow(HWND hWnd)
{
    if (!hWnd)
        return FALSE;
    if (lb::WndIsLocal(hWnd))
        return lb::WndFind(hWnd) != nullptr;
    // Another process's window: it exists when the station delivers to it.
    SetLastError(ERROR_SUCCESS);
    // The result of WM_NULL says nothing about delivery, so the last error is the only sign; it is
    // cleared beforehand, and the caller's earlier value is lost.
    lb::StationSend(hWnd, WM_NULL, 0, 0);
    return GetLastError() == ERROR_SUCCESS;
}

BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    if (hWnd && !lb::WndIsLocal(hWnd))
        return lb::StationQuery(hWnd, lb::kQueryVisible, 0) ? TRUE : FALSE;
    lb::WndRec *r = lb::WndFind(hWnd);
    return r && r->widget->isVisible();
}

BOOL WINAPI IsWindowEnabled(HWND hWnd)
{
    if (hWnd && !lb::WndIsLocal(hWnd))
        return lb::StationQuery(hWnd, lb::kQueryEnabled, 0) ? TRUE : FALSE;
    lb::WndRec *r = lb::WndFind(hWnd);
    // Two separate reasons can disable a window: EnableWindow clears enabled, and running modal
    // loops raise modalDisabled. Ending one does not undo the other.
    return r && r->enabled && r->modalDisabled == 0;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow)
{
    lb::WndRec *r = lb::WndFindOrFail(hWnd);
    if (!r)
        return FALSE;
    QWidget *w = r->widget;
    // isHidden() looks at the widget's own state, while IsWindowVisible also depends on its
    // parents: a control shown on a hidden dialog counts as shown here.
    BOOL was = !w->isHidden();
    switch (nCmdShow) {
    case SW_HIDE: {
        // The focus is asked for before hide(), because Qt may move it away as the widget
        // disappears.
        const bool bFocus = lb::DlgHoldsFocus(*r);
        w->hide();
        if (bFocus)
            lb::DlgPassFocus(*r);
        break;
    }
    case SW_MINIMIZE:
        if (w->isWindow())
            w->showMinimized();
        else
            w->show();
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        if (w->isWindow() && w->isMinimized())
            w->showNormal();
        else
            w->show();
        break;
    default:
        w->show();
        break;
    }
    if (nCmdShow == SW_HIDE)
        r->style &= ~WS_VISIBLE;
    else
        r->style |= WS_VISIBLE;
    return was;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable)
{
    lb::WndRec *r = lb::WndFindOrFail(hWnd);
    if (!r)
        return FALSE;
    // The return value is the earlier state, not success: nonzero means the window was disabled
    // before.
    BOOL wasDisabled = !r->enabled;
    r->enabled = bEnable != FALSE;
    if (r->enabled)
        r->style &= ~WS_DISABLED;
    else
        r->style |= WS_DISABLED;
    // A dialog's input is held off by the modal loops; its controls grey out themselves.
    if (r->kind != lb::WndKind::Dialog) {
        const bool bFocus = !r->enabled && lb::DlgHoldsFocus(*r);
        r->widget->setEnabled(r->enabled);
        if (bFocus)
            lb::DlgPassFocus(*r);
    }
    return wasDisabled;
}

HWND WINAPI GetFocus(void)
{
    lb::QtApp();
    QWidget *w = QApplication::focusWidget();
    if (!w) {
        // No window is active (between two activations): the focus of the dialog that
        // was in front last.
        QWidget *a = QApplication::activeWindow();
        if (!a) {
            for (HWND top : lb::WndLocalTopLevel()) {
                lb::WndRec *r = lb::WndFind(top);
                if (r && r->widget->isVisible()) {
                    a = r->widget;
                    break;
                }
            }
        }
        // A window remembers its focus child while inactive, so this answers even when no widget
        // has the keyboard.
        if (a)
            w = a->focusWidget();
    }
    return w ? lb::WndFromWidget(w) : nullptr;
}

HWND WINAPI SetFocus(HWND hWnd)
{
    // Read before anything is activated, since activation can itself move the focus.
    HWND prev = GetFocus();
    if (!hWnd)
        return prev;
    lb::WndRec *r = lb::WndFindOrFail(hWnd);
    if (!r)
        return nullptr;
    QWidget *w = r->widget;
    if (r->kind == lb::WndKind::Dialog) {
        w->activateWindow();
        return prev;
    }
    // As on the handheld, the focus brings its window to the front, unless a modal
    // window above it holds the input.
    QWidget *top = w->window();
    QWidget *modal = QApplication::activeModalWidget();
    if (!top->isActiveWindow() && top->isVisible() && (!modal || modal == top))
        lb::WndBringToFront(top);
    // If the window is not active, Qt gives w the focus once it becomes so.
    w->setFocus(Qt::OtherFocusReason);
    return prev;
}

HWND WINAPI GetActiveWindow(void)
{
    lb::QtApp();
    QWidget *a = QApplication::activeWindow();
    return a ? lb::WndFromWidget(a) : nullptr;
}

HWND WINAPI GetParent(HWND hWnd)
{
    lb::WndRec *r = lb::WndFindOrFail(hWnd);
    if (!r)
        return nullptr;
    SetLastError(ERROR_SUCCESS); // no parent is no failure
    return lb::WndFind(r->parent) ? r->parent : nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd)
{
    lb::WndRec *r = lb::WndFindOrFail(hWnd);
    if (!r || r->kind == lb::WndKind::Dialog)
        return 0;
    return r->id;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    if (hDlg && !lb::WndIsLocal(hDlg)) {
        LRESULT id = lb::StationQuery(hDlg, lb::kQueryDlgItem, static_cast<WPARAM>(nIDDlgItem));
        // The station answers with the window number alone; the dialog's process id completes the
        // handle.
        return id ? lb::WndMakeHandle(lb::WndHandlePid(hDlg), static_cast<uint32_t>(id)) : nullptr;
    }
    lb::WndRec *d = lb::WndFindOrFail(hDlg);
    if (!d)
        return nullptr;
    for (HWND c : d->children) {
        lb::WndRec *r = lb::WndFind(c);
        // Identifiers are compared as 16-bit values, so -1 finds a control stored as 65535. With
        // duplicates the first in template order wins.
        if (r && static_cast<WORD>(r->id) == static_cast<WORD>(nIDDlgItem))
            return c;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h ? SendMessageW(h, Msg, wParam, lParam) : 0;
}

// A missing control and an unchecked button both give 0; only the last error set by GetDlgItem
// tells of the former.
UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton)
{
    HWND h = GetDlgItem(hDlg, nIDButton);
    return h ? static_cast<UINT>(SendMessageW(h, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck)
{
    HWND h = GetDlgItem(hDlg, nIDButton);
    if (!h)
        return FALSE;
    SendMessageW(h, BM_SETCHECK, uCheck, 0);
    return TRUE;
}
