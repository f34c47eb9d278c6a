// Dialogs from templates: creation, the modal loop, ending and destruction, the dialog's
// default handling of what its procedure leaves, and the dialog keyboard (Enter, Escape,
// Tab and mnemonics), which one application-wide event filter turns into commands.

#include "dlgtemplate.h"
#include "internal.h"
#include "wnd_local.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace {

using lb::WndKind;
using lb::WndRec;

// The window behind a dialog record. It turns Qt events into dialog messages and keeps just the
// handle, so each use looks the record up again; the widget can outlive its record, because
// DlgDestroy forgets the record first and leaves the widget to deleteLater.
class DlgWidget : public QWidget {
public:
    DlgWidget(QWidget *owner, Qt::WindowFlags flags) : QWidget(owner, flags) {}
    // Null until DlgCreate has added the record and got its handle.
    HWND h = nullptr;

protected:
    // The close box asks the dialog; its procedure (or the default handling) decides.
    void closeEvent(QCloseEvent *e) override
    {
        // Ignoring the event stops Qt from hiding the window itself. If the procedure leaves
        // WM_CLOSE alone, DlgSend turns it into an IDCANCEL command.
        e->ignore();
        if (h && lb::WndFind(h))
            SendMessageW(h, WM_CLOSE, 0, 0);
    }

    // Sent before the window maps: the texts set meanwhile are fitted now, once.
    void showEvent(QShowEvent *e) override
    {
        QWidget::showEvent(e);
        if (lb::WndRec *r = lb::WndFind(h))
            for (HWND c : r->children)
                if (lb::WndRec *cr = lb::WndFind(c); cr && cr->fitPending)
                    lb::CtlFitWidth(*cr);
    }

    void paintEvent(QPaintEvent *e) override
    {
        QWidget::paintEvent(e);
        lb::GdiFirstPaint();
    }
};

// Accepts a dialog's handle or that of one of its controls, and climbs one parent level at most.
// Null when neither is a dialog.
WndRec *DlgTopLevel(HWND h)
{
    WndRec *r = lb::WndFind(h);
    if (r && r->kind != WndKind::Dialog)
        r = lb::WndFind(r->parent);
    return r && r->kind == WndKind::Dialog ? r : nullptr;
}

// Tests isHidden and not isVisible: the children of a window not yet mapped are not visible, but
// DlgInitAndShow has to choose the first focus among them before it shows the dialog.
bool DlgCanTakeFocus(const WndRec &c)
{
    return c.widget && !c.widget->isHidden() && c.enabled && c.widget->isEnabled();
}

bool DlgIsTabStop(const WndRec &c) { return (c.style & WS_TABSTOP) && DlgCanTakeFocus(c); }

// The children stand in template order, because DlgCreate appends them as it reads the items; that
// order is also the tab order.
HWND DlgFirstTabStop(const WndRec &dlg)
{
    for (HWND c : dlg.children)
        if (WndRec *r = lb::WndFind(c); r && DlgIsTabStop(*r))
            return c;
    return nullptr;
}

// The -1 for a control not in the list is a valid start for DlgNextTabStop, meaning no position
// yet.
int DlgIndexOf(const WndRec &dlg, HWND c)
{
    auto it = std::find(dlg.children.begin(), dlg.children.end(), c);
    return it == dlg.children.end() ? -1 : static_cast<int>(it - dlg.children.begin());
}

// The next (or previous) tab stop after position from, wrapping; null when none.
HWND DlgNextTabStop(const WndRec &dlg, int from, bool backwards)
{
    // With four children, going forwards from 2 tries 3, 0, 1, 2, and backwards from 0 tries 3, 2,
    // 1, 0. From -1 it begins at 0 forwards and at 3 backwards. The start itself comes last, so a
    // lone tab stop finds itself again.
    const int n = static_cast<int>(dlg.children.size());
    if (n == 0)
        return nullptr;
    int i = from;
    for (int step = 0; step < n; ++step) {
        if (backwards)
            i = i <= 0 ? n - 1 : i - 1;
        else
            i = i < 0 || i >= n - 1 ? 0 : i + 1;
        if (WndRec *r = lb::WndFind(dlg.children[i]); r && DlgIsTabStop(*r))
            return dlg.children[i];
    }
    return nullptr;
}

void DlgFocusControl(WndRec &c, Qt::FocusReason reason)
{
    if (c.widget)
        c.widget->setFocus(reason);
}

// The control of dlg that has (or last had) the keyboard focus in it.
WndRec *DlgFocusRec(WndRec &dlg)
{
    // A window's focusWidget() remembers the child that was given the focus even while the window
    // is inactive or not shown yet, so this also works before the first show.
    QWidget *f = dlg.widget->focusWidget();
    HWND h = f ? lb::WndFromWidget(f) : nullptr;
    WndRec *r = lb::WndFind(h);
    return r && r->kind != WndKind::Dialog ? r : nullptr;
}

// The command goes out even when no control has this id, with a null lParam. That is how Escape
// reaches the procedure of a dialog without a Cancel button.
void DlgCommand(WndRec &dlg, int id)
{
    HWND hDlg = dlg.h;
    HWND hCtl = GetDlgItem(hDlg, id);
    SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(hCtl));
}

// The first default push button in child order wins; without one Enter means IDOK, whether or not
// such a control exists. The id is cut to 16 bits, as much as WM_COMMAND carries.
int DlgDefaultId(const WndRec &dlg)
{
    for (HWND c : dlg.children)
        if (WndRec *r = lb::WndFind(c); r && lb::CtlIsDefPushButton(*r))
            return static_cast<WORD>(r->id);
    return IDOK;
}

// As on the handheld, the focused push button looks default (Enter presses it), and
// while the focus is on any other control the dialog's default button has the look.
void DlgShowDefault(WndRec &dlg)
{
    WndRec *focus = DlgFocusRec(dlg);
    const bool onButton = focus && lb::CtlIsPushButton(*focus);
    for (HWND c : dlg.children)
        if (WndRec *r = lb::WndFind(c); r && lb::CtlIsPushButton(*r))
            lb::CtlShowAsDefault(*r, onButton ? r == focus : lb::CtlIsDefPushButton(*r));
}

// The focus goes from one control to another, inside a dialog or between windows.
void DlgFocusChanged(QWidget *old, QWidget *now)
{
    // Done before the null test, so a control is also told when the focus goes to no widget at
    // all, as when the application loses activation.
    lb::CtlFocusLeft(old);
    if (!now)
        return;
    if (WndRec *dlg = DlgTopLevel(lb::WndFromWidget(now))) {
        // The handheld always shows where the focus is, not only after a Tab.
        dlg->widget->setAttribute(Qt::WA_KeyboardFocusChange);
        DlgShowDefault(*dlg);
    }
}

// Gives the key in upper case, the form DlgMnemonicMatches compares with. Letters and digits come
// from the key code, since with Alt held the event's text may be empty. Other keys count if they
// produce exactly one character; the rest give 0.
char16_t DlgKeyChar(const QKeyEvent *e)
{
    int k = e->key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return static_cast<char16_t>(u'A' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return static_cast<char16_t>(u'0' + (k - Qt::Key_0));
    QString t = e->text();
    return t.size() == 1 ? static_cast<char16_t>(t.at(0).toUpper().unicode()) : 0;
}

bool DlgMnemonicMatches(const WndRec &c, char16_t key)
{
    if (c.kind == WndKind::Static) {
        // The low five bits of a static's style are a type number, not flags, so they are masked
        // and compared as a value. An icon's text is no label, and SS_NOPREFIX makes an ampersand
        // plain text.
        if ((c.style & 0x1F) == SS_ICON || (c.style & SS_NOPREFIX))
            return false;
    } else if (c.kind != WndKind::Button) {
        return false;
    }
    char16_t m = lb::WndMnemonic(c.text);
    return m && QChar(m).toUpper().unicode() == key;
}

// A mnemonic: a label moves the focus to the next tab stop after it, a button is clicked.
bool DlgMnemonic(WndRec &dlg, char16_t key)
{
    WndRec *focus = DlgFocusRec(dlg);
    const int n = static_cast<int>(dlg.children.size());
    // The search starts after the focused control and reaches it last, so controls that share a
    // letter get their turn as the focus moves. Without a focus, -1 makes the first child the
    // first one tried.
    int start = focus ? DlgIndexOf(dlg, focus->h) : -1;
    for (int step = 1; step <= n; ++step) {
        // With five children and start 3, the steps 1 to 5 give 4, 0, 1, 2, 3. An empty dialog
        // doesn't enter the loop, so there is no division by zero.
        int i = ((start + step) % n + n) % n;
        WndRec *c = lb::WndFind(dlg.children[i]);
        if (!c || !DlgCanTakeFocus(*c) || !DlgMnemonicMatches(*c, key))
            continue;
        if (c->kind == WndKind::Static) {
            // The search goes on from the label's own position, not from the focus. The key counts
            // as used even if no tab stop is found.
            HWND next = DlgNextTabStop(dlg, i, false);
            if (WndRec *t = lb::WndFind(next))
                DlgFocusControl(*t, Qt::ShortcutFocusReason);
            return true;
        }
        // DlgMnemonicMatches lets through statics and buttons, and statics have returned above, so
        // the record here is of kind Button; the cast relies on its widget being a
        // QAbstractButton.
        auto *b = static_cast<QAbstractButton *>(c->widget.data());
        // A button that is not a push button takes the focus before the click, while a push button
        // is pressed with the focus left where it is.
        if (!lb::CtlIsPushButton(*c))
            DlgFocusControl(*c, Qt::ShortcutFocusReason);
        b->click();
        return true;
    }
    return false;
}

// Returns true when the key is used up, false when the focused widget should get it. The command
// it sends may end or destroy the dialog, so dlg and focus must not be used after a click or
// DlgCommand.
bool DlgKey(WndRec &dlg, QKeyEvent *e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    WndRec *focus = DlgFocusRec(dlg);
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (mods & (Qt::AltModifier | Qt::ControlModifier))
            return false;
        if (focus && lb::CtlIsPushButton(*focus)) {
            static_cast<QAbstractButton *>(focus->widget.data())->click();
            return true;
        }
        int id = DlgDefaultId(dlg);
        HWND hDef = GetDlgItem(dlg.h, id);
        // A disabled default button swallows Enter, so the dialog can't be confirmed past it. If
        // no control has the id, the command is sent all the same.
        if (hDef && !IsWindowEnabled(hDef))
            return true;
        DlgCommand(dlg, id);
        return true;
    }
    case Qt::Key_Escape: {
        HWND hCancel = GetDlgItem(dlg.h, IDCANCEL);
        // The same rule as for Enter: a disabled Cancel button blocks Escape, a missing one
        // doesn't.
        if (hCancel && !IsWindowEnabled(hCancel))
            return true;
        DlgCommand(dlg, IDCANCEL);
        return true;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        if (mods & (Qt::AltModifier | Qt::ControlModifier))
            return false;
        // Shift+Tab may arrive as Backtab or as Tab with the Shift modifier, so both are taken.
        // With nothing focused, Tab goes to the first tab stop and Shift+Tab to the last.
        bool back = e->key() == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
        int from = focus ? DlgIndexOf(dlg, focus->h) : -1;
        if (WndRec *t = lb::WndFind(DlgNextTabStop(dlg, from, back)))
            DlgFocusControl(*t, back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        // Used up even when there is no tab stop, otherwise Qt would move the focus by its own tab
        // order.
        return true;
    }
    default:
        break;
    }
    if (mods & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    char16_t key = DlgKeyChar(e);
    // Characters below the space are control codes, such as Backspace with 8, and can't be
    // mnemonics.
    if (!key || key < u' ')
        return false;
    bool alt = mods & Qt::AltModifier;
    // A mnemonic works without Alt as long as the focused control doesn't want the characters for
    // itself. With Alt it is tried whatever has the focus.
    if (!alt && focus && lb::CtlWantsChars(*focus))
        return false;
    return DlgMnemonic(dlg, key);
}

// Installed on the application, so it sees a key before the focused widget does and can keep it
// from getting there.
class DlgKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        // Every event of the program passes through here, so the unwanted types leave before any
        // lookup is made.
        const QEvent::Type t = ev->type();
        if (t != QEvent::KeyPress && t != QEvent::WindowActivate)
            return false;
        if (!obj->isWidgetType())
            return false;
        QWidget *w = static_cast<QWidget *>(obj);
        WndRec *dlg = lb::WndFind(lb::WndFromWidget(w->window()));
        // The record must belong to the window itself. Keys in a separate window that is not a
        // dialog's own widget stay with that window.
        if (!dlg || dlg->kind != WndKind::Dialog || dlg->widget != w->window())
            return false;
        if (t == QEvent::WindowActivate) {
            // Qt hands a window's activation on to its child widgets; testing for the dialog's own
            // widget gives one new number per activation instead of one per child.
            if (w == dlg->widget)
                dlg->activation = lb::WndNextActivation();
            return false;
        }
        // The dialog may be gone once DlgKey returns, so nothing but the event is touched
        // afterwards.
        if (!DlgKey(*dlg, static_cast<QKeyEvent *>(ev)))
            return false;
        ev->accept();
        return true;
    }
};

// Called for each new dialog, but the static pointer makes it work once: a second filter would
// handle the same key twice. The application owns the filter.
void DlgInstallKeyFilter()
{
    static DlgKeyFilter *filter = nullptr;
    if (!filter) {
        QCoreApplication *app = lb::QtApp();
        filter = new DlgKeyFilter(app);
        app->installEventFilter(filter);
        QObject::connect(static_cast<QApplication *>(app), &QApplication::focusChanged, filter, &DlgFocusChanged);
    }
}

// Dialog units are quarters of the base width and eighths of the base height. With base units of 8
// and 16, a template of 100 by 50 gives 200 by 100 pixels.
QSize DlgPixelSize(const WndRec &dlg)
{
    return QSize(MulDiv(dlg.tmplUnits.width(), dlg.baseX, 4), MulDiv(dlg.tmplUnits.height(), dlg.baseY, 8));
}

// The caller owns the font: DlgCreate keeps it in dlgFont and DlgDestroy deletes it.
HFONT DlgMakeFont(const lb::DlgTemplate &t)
{
    LOGFONTW lf{};
    int pt = t.hasFont && t.pointSize ? t.pointSize : 9;
    // A negative height asks for the character height without internal leading. Nine points at 96
    // dots per inch give -12.
    lf.lfHeight = -MulDiv(pt, lb::GdiLogPixelsY(), 72);
    lf.lfWeight = t.weight;
    lf.lfItalic = t.italic;
    lf.lfCharSet = t.hasFont ? t.charset : DEFAULT_CHARSET;
    // A long face name is cut to leave room for the terminator, which the zeroed structure already
    // holds.
    size_t n = std::min<size_t>(t.face.size(), LF_FACESIZE - 1);
    std::copy_n(t.face.begin(), n, lf.lfFaceName);
    return lb::GdiCreateFont(lf);
}

// An owned dialog is a dialog window over its owner; one without an owner is a window
// of its own (the program's main window), with its place in the task bar.
Qt::WindowFlags DlgWindowFlags(DWORD style, bool owned)
{
    Qt::WindowFlags f = owned ? Qt::Dialog : Qt::Window;
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared; a
    // border alone must not bring a title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        // CustomizeWindowHint turns off Qt's default title bar buttons, so the close box appears
        // only when WS_SYSMENU asks for it.
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (style & WS_SYSMENU)
            f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    } else {
        f |= Qt::FramelessWindowHint;
    }
    return f;
}

// Builds the record, the window and its controls, but neither shows the dialog nor sends
// WM_INITDIALOG; DlgInitAndShow must follow. On failure it returns null with the last error set,
// before anything is created.
WndRec *DlgCreate(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND owner, DLGPROC proc, LPARAM param,
                  lb::ModalLoop *modal)
{
    lb::DlgTemplate t;
    if (!tmpl || !lb::DlgParseTemplate(tmpl, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WndRec *ownerRec = nullptr;
    if (owner) {
        // The owner may be given as a control, in which case its dialog becomes the owner. A
        // handle that leads to no dialog is an error, not the same as having no owner.
        ownerRec = DlgTopLevel(owner);
        if (!ownerRec) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    // Qt needs its application object before the first widget is made.
    lb::QtApp();
    lb::LookInstall();
    DlgInstallKeyFilter();

    auto rec = std::make_unique<WndRec>();
    rec->kind = WndKind::Dialog;
    rec->parent = ownerRec ? ownerRec->h : nullptr;
    rec->style = t.style;
    rec->exStyle = t.exStyle;
    rec->text = t.caption;
    rec->proc = proc;
    rec->inst = inst;
    rec->initParam = param;
    rec->modal = modal;
    rec->dlgFont = DlgMakeFont(t);

    // The base units come from the dialog's font and must be known before DlgPixelSize and the
    // placing below, which multiply by them.
    QFont font = lb::GdiQFont(rec->dlgFont);
    lb::GdiBaseUnits(font, rec->baseX, rec->baseY);
    rec->tmplUnits = QRect(t.x, t.y, t.cx, t.cy);

    auto *w = new DlgWidget(ownerRec ? ownerRec->widget.data() : nullptr, DlgWindowFlags(t.style, ownerRec != nullptr));
    w->setFont(font);
    w->setWindowTitle(QString::fromUtf16(t.caption.data(), static_cast<qsizetype>(t.caption.size())));
    w->setFixedSize(DlgPixelSize(*rec));
    if (modal && ownerRec)
        w->setWindowModality(Qt::WindowModal);
    w->setAttribute(Qt::WA_KeyboardFocusChange);
    rec->widget = w;
    // The record now belongs to the window table and rec is empty; from here on dlg is the way to
    // it.
    WndRec &dlg = lb::WndAdd(std::move(rec));
    w->h = dlg.h;
    dlg.activation = lb::WndNextActivation();

    for (const lb::DlgItem &item : t.items) {
        auto c = std::make_unique<WndRec>();
        c->parent = dlg.h;
        c->id = item.id;
        c->style = item.style;
        c->exStyle = item.exStyle;
        // An item that can't be created is left out and the dialog still opens, so its id finds no
        // control later.
        if (!lb::CtlCreate(dlg, item, *c))
            continue;
        WndRec &cr = lb::WndAdd(std::move(c));
        dlg.children.push_back(cr.h);
    }

    // Placement: centred on the screen, or at the template's place relative to the owner.
    QScreen *screen = ownerRec && ownerRec->widget->screen() ? ownerRec->widget->screen() : QGuiApplication::primaryScreen();
    QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
    if (t.style & DS_CENTER) {
        // On a free area of 640 by 480 at the origin the centre is 319, 239, and a dialog of 200
        // by 100 goes to 219, 189.
        QSize sz = w->size();
        w->move(avail.center() - QPoint(sz.width() / 2, sz.height() / 2));
    } else {
        // DS_ABSALIGN measures from the screen's free area even when there is an owner.
        QPoint origin = ownerRec && !(t.style & DS_ABSALIGN) ? ownerRec->widget->geometry().topLeft() : avail.topLeft();
        w->move(origin + QPoint(MulDiv(t.x, dlg.baseX, 4), MulDiv(t.y, dlg.baseY, 8)));
    }
    lb::StationAnnounce();
    return &dlg;
}

// WM_INITDIALOG, then the first tab stop takes the focus unless the procedure set it.
bool DlgInitAndShow(HWND hDlg, bool show)
{
    WndRec *dlg = lb::WndFind(hDlg);
    HWND first = DlgFirstTabStop(*dlg);
    LRESULT r = SendMessageW(hDlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), dlg->initParam);
    // The procedure may have destroyed the dialog during WM_INITDIALOG, so the old pointer can't
    // be trusted. False tells the callers that the handle is gone.
    dlg = lb::WndFind(hDlg);
    if (!dlg)
        return false;
    if (r) {
        // The procedure may have hidden or disabled the first tab stop: the next one.
        WndRec *f = lb::WndFind(first);
        if (f && !DlgCanTakeFocus(*f))
            f = lb::WndFind(DlgNextTabStop(*dlg, DlgIndexOf(*dlg, first), false));
        if (f)
            DlgFocusControl(*f, Qt::OtherFocusReason);
    }
    DlgShowDefault(*dlg);
    // A procedure that already called EndDialog in WM_INITDIALOG must not see its dialog flash up.
    if (show && !dlg->ended) {
        QWidget *w = dlg->widget;
        // Remembered before the window is shown and raised, and given back afterwards in case that
        // moved the focus. QPointer turns null if the widget is deleted meanwhile.
        QPointer<QWidget> focus = w->focusWidget();
        dlg->style |= WS_VISIBLE;
        w->show();
        lb::WndBringToFront(w);
        if (focus)
            focus->setFocus(Qt::ActiveWindowFocusReason);
        dlg->activation = lb::WndNextActivation();
    }
    lb::DisplayDialogOpened(hDlg);
    return true;
}

} // namespace

namespace lb {

// The procedure comes first, and a nonzero answer ends the matter. It may destroy its own dialog,
// so the handle is saved before the call and the record looked up after it.
LRESULT DlgSend(WndRec &rec, UINT msg, WPARAM wp, LPARAM lp)
{
    HWND h = rec.h;
    BOOL handled = rec.proc ? rec.proc(h, msg, wp, lp) : FALSE;
    WndRec *r = WndFind(h);
    if (handled || !r)
        return handled;
    // What the procedure leaves: the dialog's default handling.
    switch (msg) {
    case WM_CLOSE: {
        HWND hCancel = GetDlgItem(h, IDCANCEL);
        if (!hCancel || IsWindowEnabled(hCancel))
            SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(hCancel));
        return 0;
    }
    case WM_SETTEXT: {
        LPCWSTR s = reinterpret_cast<LPCWSTR>(lp);
        // A null pointer clears the title. The record holds the text that WM_GETTEXT reads back;
        // the window title is a copy.
        r->text = s ? std::u16string(s) : std::u16string();
        r->widget->setWindowTitle(QString::fromUtf16(r->text.data(), static_cast<qsizetype>(r->text.size())));
        return TRUE;
    }
    case WM_GETTEXT:
        return CopyToBuffer(r->text, reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(r->text.size());
    case WM_SETFONT:
        r->font = reinterpret_cast<HFONT>(wp);
        return 0;
    case WM_GETFONT:
        // Until WM_SETFONT has set another, the template's font is reported. A font set by message
        // stays the sender's: DlgDestroy deletes dlgFont alone.
        return reinterpret_cast<LRESULT>(r->font ? r->font : r->dlgFont);
    default:
        return 0;
    }
}

// True if ctl is the control its dialog remembers as focused, even while that window is inactive.
// An owned dialog also has a dialog as parent, hence the test of its own kind.
bool DlgHoldsFocus(const WndRec &ctl)
{
    WndRec *dlg = WndFind(ctl.parent);
    if (!dlg || dlg->kind != WndKind::Dialog || ctl.kind == WndKind::Dialog)
        return false;
    QWidget *f = dlg->widget->focusWidget();
    return f && WndFromWidget(f) == ctl.h;
}

// Moves the focus on to the next tab stop after ctl, wrapping at the end. If ctl can still take
// the focus and is the lone tab stop, it gets the focus itself. The default look is renewed even
// when no tab stop is found.
void DlgPassFocus(WndRec &ctl)
{
    WndRec *dlg = WndFind(ctl.parent);
    if (!dlg || dlg->kind != WndKind::Dialog)
        return;
    if (WndRec *next = WndFind(DlgNextTabStop(*dlg, DlgIndexOf(*dlg, ctl.h), false)))
        DlgFocusControl(*next, Qt::OtherFocusReason);
    DlgShowDefault(*dlg);
}

// The base units have changed under a dialog that was laid out from the fonts' cached
// metrics: size, places and fitted widths again.
void DlgRelayoutAll()
{
    for (HWND top : WndLocalTopLevel()) {
        WndRec *dlg = WndFind(top);
        if (!dlg)
            continue;
        QWidget *w = dlg->widget;
        GdiBaseUnits(w->font(), dlg->baseX, dlg->baseY);
        // Taken before the resize, so a centred dialog grows or shrinks around the place where it
        // stands now, even if it has been moved.
        const QPoint centre = w->geometry().center();
        // Worked out from the template's units and not from the present size, so repeated layouts
        // don't add up rounding errors.
        w->setFixedSize(DlgPixelSize(*dlg));
        if (dlg->style & DS_CENTER)
            w->move(centre - QPoint(w->width() / 2, w->height() / 2));
        for (HWND c : dlg->children)
            if (WndRec *r = WndFind(c)) {
                CtlPlace(*dlg, *r);
                CtlFitWidth(*r);
            }
    }
}

// Procedures run at several points here and may destroy more windows, so the handle is saved and
// the record looked up again after each such step.
void DlgDestroy(WndRec &rec)
{
    HWND h = rec.h;
    if (rec.dead)
        return;
    // Owned dialogs go first, then the dialog hears of its end, then its controls go.
    for (HWND top : WndLocalTopLevel())
        if (WndRec *o = WndFind(top); o && o->parent == h)
            DlgDestroy(*o);
    WndRec *r = WndFind(h);
    if (!r)
        return;
    // Sent while the controls still exist, so the procedure can read them for the last time.
    SendMessageW(h, WM_DESTROY, 0, 0);
    r = WndFind(h);
    if (!r)
        return;
    for (HWND c : r->children)
        WndForget(c);
    // What is needed later is copied out first, because the record must not be used after
    // WndForget.
    QPointer<QWidget> w = r->widget;
    HFONT font = r->dlgFont;
    r->dlgFont = nullptr;
    ModalLoop *m = r->modal;
    WndForget(h);
    // Destroying a modal dialog without EndDialog ends its loop with result 0; otherwise
    // DialogBoxIndirectParamW would go on waiting for a window that is gone.
    if (m && !m->ended)
        WndEndModal(*m, 0);
    if (w) {
        w->hide();
        // This may run inside one of the widget's own event handlers, such as closeEvent, so the
        // deletion waits for the event loop.
        w->deleteLater();
    }
    if (font)
        DeleteObject(font);
}

} // namespace lb

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    // Lives on this stack frame while the record points to it, so the pointer is cleared below
    // before the dialog is destroyed.
    lb::ModalLoop m;
    WndRec *dlg = DlgCreate(hInstance, hDialogTemplate, hWndParent, lpDialogFunc, dwInitParam, &m);
    if (!dlg)
        return -1;
    // Copied now, since the record may be gone when the loop returns. The owner is the dialog
    // DlgCreate found, which differs from hWndParent if that was a control.
    HWND h = dlg->h;
    HWND owner = dlg->parent;
    lb::WndModalDisable(owner, +1);
    if (DlgInitAndShow(h, true))
        lb::WndRunModal(m);
    lb::WndModalDisable(owner, -1);
    // A loop that returned without being ended was stopped by a quit, not by EndDialog; the call
    // then returns 0.
    const bool byQuit = !m.ended;
    if (WndRec *r = lb::WndFind(h)) {
        r->modal = nullptr;
        lb::DlgDestroy(*r);
    }
    if (byQuit)
        lb::WndTakeQuit();
    if (WndRec *o = lb::WndFind(owner); o && o->widget && o->widget->isVisible()) {
        lb::WndBringToFront(o->widget);
    }
    return m.ended ? m.result : 0;
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    WndRec *dlg = DlgCreate(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam, nullptr);
    if (!dlg)
        return nullptr;
    HWND h = dlg->h;
    // A modeless dialog is shown at once only if the template has WS_VISIBLE. One destroyed during
    // WM_INITDIALOG gives null.
    if (!DlgInitAndShow(h, (dlg->style & WS_VISIBLE) != 0))
        return nullptr;
    return h;
}

// Doesn't destroy the dialog. For a modal one it ends the loop, and DialogBoxIndirectParamW
// destroys it after that; a modeless one is hidden and lives on until DestroyWindow.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult)
{
    WndRec *r = lb::WndFind(hDlg);
    if (!r || r->kind != WndKind::Dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    r->ended = true;
    r->result = nResult;
    if (r->modal)
        lb::WndEndModal(*r->modal, nResult);
    else
        r->widget->hide();
    return TRUE;
}

BOOL WINAPI DestroyWindow(HWND hWnd)
{
    WndRec *r = lb::WndFindOrFail(hWnd);
    if (!r)
        return FALSE;
    if (r->kind == WndKind::Dialog) {
        lb::DlgDestroy(*r);
        return TRUE;
    }
    SendMessageW(hWnd, WM_DESTROY, 0, 0);
    // Taken off the parent's list as well, so tab order and mnemonic searches no longer come
    // across the handle.
    if (WndRec *d = lb::WndFind(r->parent))
        d->children.erase(std::remove(d->children.begin(), d->children.end(), hWnd), d->children.end());
    QPointer<QWidget> w = r->widget;
    lb::WndForget(hWnd);
    if (w) {
        w->hide();
        w->deleteLater();
    }
    return TRUE;
}
