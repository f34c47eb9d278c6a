// Message boxes: a QMessageBox run in a nested modal loop over its owner. Timers and sent
// messages go on being handled while it waits; the quit request ends it too.

#include "internal.h"
#include "wnd_local.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The caption of a box whose caller gives none: the handheld shows "エラー" (error).
constexpr char16_t kDefaultCaption[] = u"エラー";

// The handheld's buttons: Japanese texts, in the order of the box's type.
struct MsgButton {
    int id;
    const char16_t *text;
};

std::vector<MsgButton> MsgButtonsFor(UINT type)
{
    static const MsgButton ok{IDOK, u"OK"}, cancel{IDCANCEL, u"キャンセル"}, abort{IDABORT, u"中止(&A)"},
        retry{IDRETRY, u"再試行(&R)"}, ignore{IDIGNORE, u"無視(&I)"}, yes{IDYES, u"はい(&Y)"}, no{IDNO, u"いいえ(&N)"};
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        return {ok, cancel};
    case MB_ABORTRETRYIGNORE:
        return {abort, retry, ignore};
    case MB_YESNOCANCEL:
        return {yes, no, cancel};
    case MB_YESNO:
        return {yes, no};
    case MB_RETRYCANCEL:
        return {retry, cancel};
    default:
        return {ok};
    }
}

QMessageBox::Icon MsgIconFor(UINT type)
{
    switch (type & 0xF0) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// The answer when the box goes without a button: Cancel if it has one, else the one
// button of an OK box; a box without either (Yes/No) has no way out but its buttons.
int MsgEscapeId(const std::vector<MsgButton> &buttons)
{
    for (const MsgButton &b : buttons)
        if (b.id == IDCANCEL)
            return IDCANCEL;
    return buttons.size() == 1 ? buttons[0].id : 0;
}

} // namespace

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    lb::WndRec *owner = nullptr;
    if (hWnd) {
        owner = lb::WndFindOrFail(hWnd);
        if (!owner)
            return 0;
        if (owner->kind != lb::WndKind::Dialog)
            owner = lb::WndFind(owner->parent);
    }
    lb::QtApp();
    lb::LookInstall();
    const HWND hOwner = owner ? owner->h : nullptr;
    const std::vector<MsgButton> buttons = MsgButtonsFor(uType);

    QMessageBox *box = new QMessageBox(owner ? owner->widget.data() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(MsgIconFor(uType));
    box->setWindowTitle(QString::fromUtf16(lpCaption ? lpCaption : kDefaultCaption));
    box->setText(QString::fromUtf16(lpText ? lpText : u""));
    box->setTextFormat(Qt::PlainText);
    if (owner) {
        box->setFont(owner->widget->font());
    } else {
        // The system's message font: the Gothic face the dialogs use, at 9 points.
        LOGFONTW lf{};
        lf.lfHeight = -MulDiv(9, lb::GdiLogPixelsY(), 72);
        lf.lfCharSet = DEFAULT_CHARSET;
        HFONT f = lb::GdiCreateFont(lf);
        box->setFont(lb::GdiQFont(f));
        DeleteObject(f);
    }
    // One role for all: the button box keeps them in the handheld's order, centred.
    std::vector<QPushButton *> pushed;
    for (const MsgButton &b : buttons)
        pushed.push_back(box->addButton(QString::fromUtf16(b.text), QMessageBox::ActionRole));
    const size_t def = (uType & 0x0F00) == MB_DEFBUTTON2 ? 1 : 0;
    box->setDefaultButton(pushed[def < pushed.size() ? def : 0]);
    const int escapeId = MsgEscapeId(buttons);
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].id == escapeId)
            box->setEscapeButton(pushed[i]);
    // The focus mark shows from the start, as in the dialogs.
    box->setAttribute(Qt::WA_KeyboardFocusChange);

    lb::ModalLoop m;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [&m, &buttons, pushed](QAbstractButton *clicked) {
        for (size_t i = 0; i < pushed.size(); ++i)
            if (pushed[i] == clicked)
                lb::WndEndModal(m, buttons[i].id);
    });
    QObject::connect(box, &QDialog::finished, box, [&m, escapeId](int) {
        if (!m.ended && escapeId)
            lb::WndEndModal(m, escapeId);
    });
    QPointer<QMessageBox> guard(box);
    QObject::connect(box, &QObject::destroyed, [&m] {
        if (!m.ended && m.loop)
            m.loop->exit(0); // the owner went, and the box with it
    });
    lb::WndModalDisable(hOwner, +1);
    box->show();
    lb::WndBringToFront(box);
    lb::WndRunModal(m);
    lb::WndModalDisable(hOwner, -1);
    const bool byQuit = !m.ended;
    if (guard) {
        guard->disconnect();
        guard->hide();
        guard->deleteLater();
    }
    if (byQuit)
        lb::WndTakeQuit();
    if (lb::WndRec *o = lb::WndFind(hOwner); o && o->widget->isVisible()) {
        lb::WndBringToFront(o->widget);
    }
    return m.ended ? static_cast<int>(m.result) : 0;
}
