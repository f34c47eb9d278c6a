// The dialog controls on Qt widgets: static texts and icons, push buttons and check boxes,
// combo boxes (drop-down and drop-down list) and edit fields, with the messages the
// program sends them and the notifications they send their dialog.

#include "dlgtemplate.h"
#include "internal.h"
#include "wnd_local.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTextLayout>
#include <QValidator>

#include <algorithm>

namespace {

using lb::WndKind;
using lb::WndRec;

QString CtlQ(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
std::u16string CtlU(const QString &s) { return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), s.size()); }

// The type is a number in the low four bits, not a set of flags, so compare it with ==. A style of
// 0x2003 (BS_MULTILINE with BS_AUTOCHECKBOX) gives 3.
DWORD CtlButtonType(const WndRec &r) { return r.style & BS_TYPEMASK; }

// A check box that checks itself on a click only when it is an automatic one.
class CtlCheckBox : public QCheckBox {
public:
    CtlCheckBox(QWidget *parent, bool autoCheck) : QCheckBox(parent), m_auto(autoCheck) {}

protected:
    // Qt calls this on a click, before it emits clicked. A box that is not automatic keeps its
    // state here but still emits clicked, so the dialog gets BN_CLICKED and can set the state
    // itself with BM_SETCHECK.
    void nextCheckState() override
    {
        if (m_auto)
            QCheckBox::nextCheckState();
    }

private:
    bool m_auto;
};

// An automatic radio button unchecks the other auto-exclusive ones under the same parent widget,
// which is how Qt groups them. A manual one changes neither itself nor its siblings on a click;
// the program does that with BM_SETCHECK.
class CtlRadioButton : public QRadioButton {
public:
    CtlRadioButton(QWidget *parent, bool autoCheck) : QRadioButton(parent), m_auto(autoCheck)
    {
        setAutoExclusive(autoCheck);
    }

protected:
    void nextCheckState() override
    {
        if (m_auto)
            QRadioButton::nextCheckState();
    }

private:
    bool m_auto;
};

// An edit field without automatic horizontal scrolling takes only what fits its width.
class CtlFitValidator : public QValidator {
public:
    explicit CtlFitValidator(QLineEdit *edit) : QValidator(edit), m_edit(edit) {}
    // Font, margins and width are read at each call, so a later WM_SETFONT or resize counts at
    // once. Invalid makes the line edit refuse what was typed or pasted; text set with setText is
    // not held back. With a width of 60 and side margins of 2 each, 55 pixels are left for text.
    State validate(QString &input, int &) const override
    {
        QFontMetrics fm(m_edit->font());
        QMargins tm = m_edit->textMargins();
        // The handheld's edit field draws its text from its left edge: the whole width
        // but the caret's pixel is room for text.
        int avail = m_edit->width() - tm.left() - tm.right() - 1;
        return fm.horizontalAdvance(input) <= avail ? Acceptable : Invalid;
    }

private:
    // Also the validator's parent, so the validator is deleted with the field and the pointer does
    // not outlive it.
    QLineEdit *m_edit;
};

enum class CtlClass { Button, Edit, Static, ListBox, ScrollBar, ComboBox, Other };

// A template names a class either by number or by name, and names match in any case. CtlCreate has
// no case of its own for ListBox, ScrollBar and Other: they become a plain widget of kind Generic.
CtlClass CtlClassOf(const lb::DlgName &cls)
{
    if (cls.isOrdinal) {
        switch (cls.ordinal) {
        case 0x0080: return CtlClass::Button;
        case 0x0081: return CtlClass::Edit;
        case 0x0082: return CtlClass::Static;
        case 0x0083: return CtlClass::ListBox;
        case 0x0084: return CtlClass::ScrollBar;
        case 0x0085: return CtlClass::ComboBox;
        default: return CtlClass::Other;
        }
    }
    QString n = CtlQ(cls.text);
    if (!n.compare(QStringLiteral("Button"), Qt::CaseInsensitive)) return CtlClass::Button;
    if (!n.compare(QStringLiteral("Edit"), Qt::CaseInsensitive)) return CtlClass::Edit;
    if (!n.compare(QStringLiteral("Static"), Qt::CaseInsensitive)) return CtlClass::Static;
    if (!n.compare(QStringLiteral("ListBox"), Qt::CaseInsensitive)) return CtlClass::ListBox;
    if (!n.compare(QStringLiteral("ScrollBar"), Qt::CaseInsensitive)) return CtlClass::ScrollBar;
    if (!n.compare(QStringLiteral("ComboBox"), Qt::CaseInsensitive)) return CtlClass::ComboBox;
    return CtlClass::Other;
}

// The cast is unchecked, so call it only on a record whose kind is Combo.
QComboBox *CtlCombo(WndRec &r) { return static_cast<QComboBox *>(r.widget.data()); }
// Null for a drop-down list, which has no edit field, and for kinds other than Edit and Combo.
// Callers that can meet those must test the result.
QLineEdit *CtlEdit(WndRec &r)
{
    if (r.kind == WndKind::Edit)
        return static_cast<QLineEdit *>(r.widget.data());
    if (r.kind == WndKind::Combo)
        return CtlCombo(r)->lineEdit();
    return nullptr;
}

// An idx of -1 clears both selection and edit text. The text is written explicitly, so that
// something typed is replaced even when idx is already current. Neither call makes Qt emit
// activated or textEdited, so the dialog gets no notification for a change the program made
// itself.
void CtlSetComboSel(WndRec &r, int idx)
{
    QComboBox *cb = CtlCombo(r);
    cb->setCurrentIndex(idx);
    if (QLineEdit *e = cb->lineEdit())
        e->setText(idx >= 0 ? cb->itemText(idx) : QString());
    r.lastSel = cb->currentIndex();
}

// Inserting into an empty QComboBox selects the new entry; a combo box here keeps what
// it had: no selection, and the text of its edit field.
int CtlComboInsert(WndRec &r, int at, const QString &s)
{
    QComboBox *cb = CtlCombo(r);
    // Selection and text must be read before insertItem, which can change both.
    const int before = cb->currentIndex();
    QString text = cb->lineEdit() ? cb->lineEdit()->text() : QString();
    cb->insertItem(at, s);
    if (before < 0 && cb->currentIndex() >= 0)
        cb->setCurrentIndex(-1);
    if (QLineEdit *e = cb->lineEdit(); e && e->text() != text)
        e->setText(text);
    // An entry inserted above the selection moves it down: with 2 selected, an insert at 0 makes
    // it 3. Without this update the activated handler would compare the next pick with a stale
    // index.
    r.lastSel = cb->currentIndex();
    return at;
}

// The search starts after entry wp and wraps round, looking at wp itself last. With five entries
// and wp 3 the order is 4, 0, 1, 2, 3. A wp of -1 or outside the list starts at the top, and an
// empty list gives CB_ERR without entering the loop. With exact false, a matching beginning is
// enough; case is ignored either way.
int CtlComboFind(QComboBox *cb, WPARAM wp, LPARAM lp, bool exact)
{
    LPCWSTR s = reinterpret_cast<LPCWSTR>(lp);
    if (!s)
        return CB_ERR;
    const QString want = QString::fromUtf16(s);
    const int n = cb->count();
    int start = static_cast<int>(static_cast<INT_PTR>(wp));
    if (start < 0 || start >= n)
        start = -1;
    for (int step = 1; step <= n; ++step) {
        int i = (start + step) % n;
        const QString t = cb->itemText(i);
        bool hit = exact ? t.compare(want, Qt::CaseInsensitive) == 0 : t.startsWith(want, Qt::CaseInsensitive);
        if (hit)
            return i;
    }
    return CB_ERR;
}

// Shared by edit fields and editable combo boxes. A negative start drops the selection, and a
// negative or too large end means the end of the text. In a text of ten characters, 0 and -1
// select all ten, while 7 and 3 are swapped and select the four characters from 3 to 7.
LRESULT CtlEditSetSel(QLineEdit *e, int start, int end)
{
    if (!e)
        return CB_ERR;
    const int len = static_cast<int>(e->text().size());
    if (start < 0) {
        e->deselect();
        return TRUE;
    }
    if (end < 0 || end > len)
        end = len;
    start = std::min(start, len);
    if (end < start)
        std::swap(start, end);
    e->setSelection(start, end - start);
    return TRUE;
}

// With nothing selected, start and end are both the caret position. Either pointer may be null.
// The return value packs both positions into 16-bit halves, so positions too large for that come
// back whole only through the pointers.
LRESULT CtlEditGetSel(QLineEdit *e, WPARAM wp, LPARAM lp)
{
    if (!e)
        return CB_ERR;
    int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
    int end = e->hasSelectedText() ? start + static_cast<int>(e->selectedText().size()) : start;
    if (auto *ps = reinterpret_cast<DWORD *>(wp))
        *ps = static_cast<DWORD>(start);
    if (auto *pe = reinterpret_cast<DWORD *>(lp))
        *pe = static_cast<DWORD>(end);
    return MAKELRESULT(start, end);
}

// Edit fields and combo boxes are changed by the user, so their text is read from the widget. For
// the other kinds r.text is the source: the widget may show a changed form, with the mnemonic mark
// removed, line feeds turned into spaces or lines broken, and the program should read back what it
// set.
std::u16string CtlText(WndRec &r)
{
    switch (r.kind) {
    case WndKind::Combo: {
        QComboBox *cb = CtlCombo(r);
        if (cb->lineEdit())
            return CtlU(cb->lineEdit()->text());
        return cb->currentIndex() >= 0 ? CtlU(cb->currentText()) : std::u16string();
    }
    case WndKind::Edit:
        return CtlU(CtlEdit(r)->text());
    default:
        return r.text;
    }
}

// A group box has kind Button too but is no QAbstractButton, so b is null for it and each case has
// to allow for that. The default case clears handled, which lets CtlSend tell an unknown message
// from one answered with 0.
LRESULT CtlButtonMessage(WndRec &r, UINT msg, WPARAM wp, LPARAM lp, bool &handled)
{
    handled = true;
    auto *b = qobject_cast<QAbstractButton *>(r.widget.data());
    const DWORD type = CtlButtonType(r);
    switch (msg) {
    case BM_GETCHECK:
        if (auto *cb = qobject_cast<QCheckBox *>(b))
            return cb->checkState() == Qt::Checked ? BST_CHECKED
                   : cb->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE : BST_UNCHECKED;
        if (auto *rb = qobject_cast<QRadioButton *>(b))
            return rb->isChecked() ? BST_CHECKED : BST_UNCHECKED;
        return BST_UNCHECKED;
    case BM_SETCHECK:
        if (auto *cb = qobject_cast<QCheckBox *>(b)) {
            // BST_INDETERMINATE counts only for the two three-state types. On an ordinary check
            // box it checks the box, as any other non-zero value does.
            bool three = type == BS_3STATE || type == BS_AUTO3STATE;
            Qt::CheckState s = wp == BST_UNCHECKED ? Qt::Unchecked
                               : wp == BST_INDETERMINATE && three ? Qt::PartiallyChecked : Qt::Checked;
            cb->setCheckState(s);
        } else if (auto *rb = qobject_cast<QRadioButton *>(b)) {
            // While a radio button is auto-exclusive, Qt refuses to uncheck the checked one of a
            // group, and checking one unchecks its siblings. Switching that off for the call
            // changes this button alone.
            bool excl = rb->autoExclusive();
            rb->setAutoExclusive(false);
            rb->setChecked(wp != BST_UNCHECKED);
            rb->setAutoExclusive(excl);
        }
        return 0;
    case BM_GETSTATE: {
        // The check state fills the low bits, and the pressed and focus bits are added to it. A
        // checked box that has the focus and is not held down gives 0x0001 | 0x0008 = 0x0009.
        LRESULT s = CtlButtonMessage(r, BM_GETCHECK, 0, 0, handled);
        if (b && b->isDown())
            s |= 0x0004;
        if (b && b->hasFocus())
            s |= 0x0008;
        return s;
    }
    case BM_SETSTATE:
        if (b)
            b->setDown(wp != 0);
        return 0;
    // click() emits clicked, so BN_CLICKED reaches the dialog procedure before this message
    // returns. Do not use r after the call, because that procedure may have changed or destroyed
    // the control.
    case BM_CLICK:
        if (b && b->isEnabled())
            b->click();
        return 0;
    case BM_SETSTYLE:
        if (auto *pb = qobject_cast<QPushButton *>(b)) {
            DWORD t = static_cast<DWORD>(wp) & BS_TYPEMASK;
            // A button can change only between plain and default here, since other types need
            // another widget class. The style is updated with the widget because
            // CtlIsDefPushButton reads the style.
            if (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON) {
                r.style = (r.style & ~BS_TYPEMASK) | t;
                pb->setDefault(t == BS_DEFPUSHBUTTON);
            }
        }
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // A message to the button alone: it shows (or drops) the focus mark, and the
        // keyboard focus stays where it is.
        if (auto *pb = qobject_cast<QPushButton *>(b)) {
            pb->setProperty(lb::kFocusMarkProperty, msg == WM_SETFOCUS);
            pb->update();
        }
        return 0;
    default:
        handled = false;
        return 0;
    }
}

// n is the number of entries before the message takes effect. Indexes pass through INT_PTR to int
// so that -1 arrives as -1. Messages for the edit field give CB_ERR on a drop-down list, which has
// none.
LRESULT CtlComboMessage(WndRec &r, UINT msg, WPARAM wp, LPARAM lp, bool &handled)
{
    handled = true;
    QComboBox *cb = CtlCombo(r);
    const int n = cb->count();
    switch (msg) {
    case CB_ADDSTRING: {
        LPCWSTR s = reinterpret_cast<LPCWSTR>(lp);
        if (!s)
            return CB_ERR;
        QString q = QString::fromUtf16(s);
        int at = n;
        // The new entry goes after those that compare equal, ignoring case: "pear" added to
        // "apple", "Pear" lands at 2. The scan stops at the first greater entry, so entries placed
        // out of order by CB_INSERTSTRING affect where later ones go.
        if (r.style & CBS_SORT) {
            at = 0;
            while (at < n && cb->itemText(at).compare(q, Qt::CaseInsensitive) <= 0)
                ++at;
        }
        return CtlComboInsert(r, at, q);
    }
    case CB_INSERTSTRING: {
        // Never sorted, whatever the style says.
        LPCWSTR s = reinterpret_cast<LPCWSTR>(lp);
        int at = static_cast<int>(static_cast<INT_PTR>(wp));
        // An index of -1 appends, and so does n, which is why n is still in range here although it
        // is not for the messages that read an entry.
        if (!s || at < -1 || at > n)
            return CB_ERR;
        return CtlComboInsert(r, at == -1 ? n : at, QString::fromUtf16(s));
    }
    case CB_DELETESTRING: {
        int at = static_cast<int>(static_cast<INT_PTR>(wp));
        if (at < 0 || at >= n)
            return CB_ERR;
        // Removing an entry can make Qt rewrite the edit field, so the text is saved first and put
        // back afterwards.
        QString text = cb->lineEdit() ? cb->lineEdit()->text() : QString();
        cb->removeItem(at);
        if (cb->lineEdit())
            cb->lineEdit()->setText(text);
        r.lastSel = cb->currentIndex();
        return cb->count();
    }
    case CB_GETCOUNT:
        return n;
    case CB_GETCURSEL:
        return cb->currentIndex() >= 0 ? cb->currentIndex() : CB_ERR;
    case CB_SETCURSEL: {
        int at = static_cast<int>(static_cast<INT_PTR>(wp));
        // An index outside the list clears the selection and still returns CB_ERR. A program that
        // passes -1 to clear the box therefore gets CB_ERR although the clearing worked.
        if (at < 0 || at >= n) {
            CtlSetComboSel(r, -1);
            return CB_ERR;
        }
        CtlSetComboSel(r, at);
        return at;
    }
    case CB_GETLBTEXT: {
        int at = static_cast<int>(static_cast<INT_PTR>(wp));
        auto *buf = reinterpret_cast<LPWSTR>(lp);
        if (at < 0 || at >= n || !buf)
            return CB_ERR;
        // The caller's buffer holds CB_GETLBTEXTLEN + 1 characters, by contract.
        std::u16string t = CtlU(cb->itemText(at));
        std::copy(t.begin(), t.end(), buf);
        buf[t.size()] = 0;
        return static_cast<LRESULT>(t.size());
    }
    case CB_GETLBTEXTLEN: {
        int at = static_cast<int>(static_cast<INT_PTR>(wp));
        if (at < 0 || at >= n)
            return CB_ERR;
        return static_cast<LRESULT>(cb->itemText(at).size());
    }
    case CB_RESETCONTENT:
        cb->clear();
        if (cb->lineEdit())
            cb->lineEdit()->clear();
        // With no entry remembered, the first pick from the refilled list is reported even if it
        // has the index of the old selection.
        r.lastSel = -1;
        return CB_OKAY;
    case CB_FINDSTRINGEXACT:
        return CtlComboFind(cb, wp, lp, true);
    case CB_FINDSTRING:
        return CtlComboFind(cb, wp, lp, false);
    case CB_SELECTSTRING: {
        int at = CtlComboFind(cb, wp, lp, false);
        if (at != CB_ERR)
            CtlSetComboSel(r, at);
        return at;
    }
    case CB_SETEDITSEL:
        if (!cb->lineEdit())
            return CB_ERR;
        // Both positions travel in lp as signed 16-bit halves. The cast to short turns 0xFFFF into
        // -1, which CtlEditSetSel needs to see as negative; without it the value would be 65535.
        // EM_SETSEL below carries them as full integers in wp and lp.
        return CtlEditSetSel(cb->lineEdit(), static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
    case EM_SETSEL:
        if (!cb->lineEdit())
            return CB_ERR;
        return CtlEditSetSel(cb->lineEdit(), static_cast<int>(static_cast<INT_PTR>(wp)),
                             static_cast<int>(lp));
    case CB_GETEDITSEL:
    case EM_GETSEL:
        return CtlEditGetSel(cb->lineEdit(), wp, lp);
    case CB_LIMITTEXT:
    case EM_LIMITTEXT:
        if (!cb->lineEdit())
            return CB_ERR;
        // A limit of 0 stands for the largest one, 32767. Larger values are cut to that before the
        // cast, so they cannot turn negative as an int.
        cb->lineEdit()->setMaxLength(wp ? static_cast<int>(std::min<WPARAM>(wp, 32767)) : 32767);
        return TRUE;
    case CB_SHOWDROPDOWN:
        if (wp)
            cb->showPopup();
        else
            cb->hidePopup();
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return cb->view() && cb->view()->isVisible() ? TRUE : FALSE;
    case CB_GETITEMDATA: {
        int at = static_cast<int>(static_cast<INT_PTR>(wp));
        if (at < 0 || at >= n)
            return CB_ERR;
        // An entry that was never given data yields 0, the same as one whose data was set to 0.
        return static_cast<LRESULT>(cb->itemData(at, Qt::UserRole).toLongLong());
    }
    case CB_SETITEMDATA: {
        int at = static_cast<int>(static_cast<INT_PTR>(wp));
        if (at < 0 || at >= n)
            return CB_ERR;
        // Stored as a 64-bit integer, so that a pointer passed in lp comes back whole.
        cb->setItemData(at, QVariant::fromValue<qlonglong>(lp), Qt::UserRole);
        return TRUE;
    }
    default:
        handled = false;
        return 0;
    }
}

// Type 3, the drop-down list, stays a plain QComboBox; the simple and drop-down types become
// editable. The handlers look the record up again from the widget at each signal instead of
// keeping a reference to r, so a record that is gone is simply skipped.
void CtlSetupCombo(WndRec &r, QComboBox *cb)
{
    const DWORD type = r.style & 0x3;
    // Otherwise Qt would add what the user typed to the list when Enter is pressed.
    cb->setInsertPolicy(QComboBox::NoInsert);
    cb->setDuplicatesEnabled(true);
    if (type == CBS_DROPDOWN || type == CBS_SIMPLE) {
        cb->setEditable(true);
        // Making the box editable installs a completer that fills in entries while the user types,
        // so this has to come after setEditable.
        cb->setCompleter(nullptr);
        QLineEdit *e = cb->lineEdit();
        if (!(r.style & CBS_AUTOHSCROLL))
            e->setValidator(new CtlFitValidator(e));
        // textEdited comes from the user's editing and not from setText, so WM_SETTEXT and
        // selection messages do not send CBN_EDITCHANGE back to the program.
        QObject::connect(e, &QLineEdit::textEdited, cb, [cb](const QString &) {
            if (WndRec *rec = lb::WndFind(lb::WndFromWidget(cb)))
                lb::CtlNotify(*rec, CBN_EDITCHANGE);
        });
    }
    cb->setCurrentIndex(-1);
    QObject::connect(cb, &QComboBox::activated, cb, [cb](int index) {
        // Only the user's picks arrive here (the mouse in the list, keys in the closed box).
        WndRec *rec = lb::WndFind(lb::WndFromWidget(cb));
        // Qt emits activated even when the user picks the entry that was already selected;
        // comparing with lastSel keeps that from being reported as a change. This works as long as
        // code that changes the selection or shifts the entries also updates lastSel.
        if (!rec || index == rec->lastSel)
            return;
        // Stored before notifying, because the dialog procedure may send CB_SETCURSEL while it
        // handles the message, and the value set there has to stand.
        rec->lastSel = index;
        lb::CtlNotify(*rec, CBN_SELCHANGE);
    });
}

// A label shows its mnemonic letter underlined, as buttons do; the text stays plain.
void CtlSetLabelText(QLabel *l, std::u16string_view text, bool prefix)
{
    // Without a mnemonic to underline, the label stays plain text and no escaping is needed.
    if (!prefix || !lb::WndMnemonic(text)) {
        l->setTextFormat(Qt::PlainText);
        l->setText(CtlQ(prefix ? lb::WndStripMnemonic(text) : std::u16string(text)));
        return;
    }
    QString html;
    bool underlined = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        bool mark = false;
        // A doubled ampersand stands for one literal character, a single one at the very end is
        // dropped, and only the first mnemonic gets the underline. "&Save && e&xit" shows as "Save
        // & exit" with the S underlined and the x not.
        if (c == u'&' && i + 1 < text.size()) {
            c = text[++i];
            mark = c != u'&' && !underlined;
        } else if (c == u'&') {
            continue;
        }
        // Escaping keeps a "<" or "&" in the text from being read as markup. Spaces become
        // no-break ones because rich text would collapse a run of them into one.
        QString one = c == u'\n' ? QStringLiteral("<br>") : QString(QChar(c)).toHtmlEscaped();
        if (c == u' ')
            one = QStringLiteral("&nbsp;");
        if (mark) {
            html += QStringLiteral("<u>") + one + QStringLiteral("</u>");
            underlined = true;
        } else {
            html += one;
        }
    }
    l->setTextFormat(Qt::RichText);
    l->setText(html);
}

// Breaks a multi-line button's text as the handheld does: at its line feeds and, where a
// line is too wide, at the line-break opportunities of the text (between CJK characters).
QString CtlWrapLines(const QString &text, const QFont &font, int width, int slack)
{
    QFontMetrics fm(font);
    QStringList out;
    for (const QString &line : text.split(QChar(u'\n'))) {
        // A line may run over the width by up to slack and still stay whole, but once it has to be
        // broken, the pieces are laid out to width alone. With width 100 and slack 6, a line of
        // 105 is kept and one of 107 is broken at 100.
        if (fm.horizontalAdvance(line) <= width + slack) {
            out << line;
            continue;
        }
        QTextLayout tl(line, font);
        tl.beginLayout();
        for (QTextLine l = tl.createLine(); l.isValid(); l = tl.createLine())
            l.setLineWidth(width);
        tl.endLayout();
        for (int i = 0; i < tl.lineCount(); ++i)
            out << line.mid(tl.lineAt(i).textStart(), tl.lineAt(i).textLength()).trimmed();
    }
    return out.join(QChar(u'\n'));
}

// A check box or radio button: the lines its text breaks into (a multi-line one breaks as
// the handheld's does) and the width it asks for, kept with its font's other metrics.
int CtlFitButton(WndRec &r, QAbstractButton *b)
{
    const bool multi = r.style & BS_MULTILINE;
    int wrap = 0, slack = 0;
    if (multi) {
        const QStyle *st = b->style();
        // The room for text is the template width less the indicator, its gap to the label and two
        // pixels: 120 with an indicator of 13 and a gap of 6 leaves 99. The slack is one
        // horizontal base unit of the dialog.
        wrap = r.tmplWidth - st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b) -
               st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b) - 2;
        WndRec *dlg = lb::WndFind(r.parent);
        slack = dlg ? dlg->baseX : 0;
    }
    const QString text = multi ? CtlQ(r.text) : b->text();
    // The description under which GdiMeasured is asked for this font. It has to name whatever else
    // the result depends on: the widget class, since check boxes and radio buttons may differ in
    // size, the wrap width, the slack and the text.
    const std::string what = std::string(b->metaObject()->className()) + " " + std::to_string(wrap) + " " +
                             std::to_string(slack) + "\n" + text.toStdString();
    QPointer<QAbstractButton> pb(b);
    const std::string fit = lb::GdiMeasured(b->font(), what, [pb, text, multi, wrap, slack]() -> std::string {
        if (!pb)
            return {};
        const QString shown = multi ? CtlWrapLines(text, pb->font(), wrap, slack) : text;
        // The width is taken by giving the button the broken text and asking for its size hint,
        // after which the old text returns. The lambda only measures; the lasting change is made
        // below from the returned string.
        const QString was = pb->text();
        pb->setText(shown);
        const int width = pb->sizeHint().width();
        pb->setText(was);
        return std::to_string(width) + "\n" + shown.toStdString();
    });
    // The result is the width, a line feed and then the text, which may hold line feeds of its
    // own, so only the first one separates. "84\nfirst\nsecond" gives 84 and a text of two lines.
    // An empty result leaves the text alone and gives 0, with which CtlFitWidth keeps the template
    // width.
    const size_t nl = fit.find('\n');
    if (multi && nl != std::string::npos)
        b->setText(QString::fromStdString(fit.substr(nl + 1)));
    return std::atoi(fit.c_str());
}

} // namespace

namespace lb {

// The dialog font stands in for the handheld's, whose Latin letters are narrower; a text
// that would be cut off by a little takes the room it needs to its right, up to the
// dialog's edge, rather than losing its end. Before its dialog shows, a control's text
// may change again: it is fitted once, as the dialog shows.
void CtlFitWidth(WndRec &r)
{
    QWidget *w = r.widget;
    if (!w || !r.tmplWidth || !w->parentWidget())
        return;
    if (!w->window()->isVisible()) {
        r.fitPending = true;
        return;
    }
    r.fitPending = false;
    int need = 0;
    const QFont font = w->font();
    if (auto *l = qobject_cast<QLabel *>(w)) {
        int baseX, baseY;
        GdiBaseUnits(font, baseX, baseY);
        // A label with a picture, or one at least two text lines high, keeps its template size;
        // the tall one has room to wrap instead of growing wider.
        if (!l->pixmap().isNull() || l->height() >= 2 * baseY)
            return;
        const QString shown = CtlQ((r.style & SS_NOPREFIX) ? r.text : WndStripMnemonic(r.text));
        // The widest line decides, with one spare pixel. Mnemonic marks are stripped first because
        // they are not drawn.
        for (const QString &line : shown.split(QChar(u'\n')))
            need = std::max(need, GdiTextWidth(font, line) + 1);
        l->setWordWrap(false);
    } else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w)) {
        need = CtlFitButton(r, static_cast<QAbstractButton *>(w));
    } else {
        return;
    }
    // The room reaches from the control's left edge to the right edge of its parent.
    const int room = w->parentWidget()->width() - w->x();
    // Starting from the template width rather than the current one lets a control shrink back when
    // its text gets shorter. With a template width of 80 and room for 90, a need of 95 gives 90
    // and a need of 60 gives 80.
    w->resize(std::max(r.tmplWidth, std::min(need, room)), w->height());
}

// Turns dialog units into pixels: quarters of baseX across, eighths of baseY down. With base units
// of 6 and 13, x 10 becomes 15, y 16 becomes 26 and a width of 50 becomes 75. tmplUnits is left as
// it was, so the control can be placed again after the base units change.
void CtlPlace(WndRec &dlg, WndRec &rec)
{
    const QRect &u = rec.tmplUnits;
    QRect geo(MulDiv(u.x(), dlg.baseX, 4), MulDiv(u.y(), dlg.baseY, 8), MulDiv(u.width(), dlg.baseX, 4),
              MulDiv(u.height(), dlg.baseY, 8));
    if (auto *l = qobject_cast<QLabel *>(rec.widget.data()); l && !l->pixmap().isNull()) {
        // An icon takes the size of its picture, not the template's, measured in
        // device-independent pixels so that a high-resolution picture is not laid out too large.
        geo.setSize(l->pixmap().deviceIndependentSize().toSize());
    } else if (rec.kind == WndKind::Combo) {
        // The template's height holds the closed box and its list.
        QComboBox *cb = CtlCombo(rec);
        const int full = geo.height();
        const int field = std::min(cb->sizeHint().height(), std::max(full, 1));
        const int item = std::max(1, QFontMetrics(cb->font()).height() + 2);
        // What remains of the height below the closed box is divided into rows, with at least one.
        // A template height of 100, a field of 24 and rows of 19 give (100 - 24) / 19 = 4 visible
        // entries.
        cb->setMaxVisibleItems(std::max(1, (full - field) / item));
        geo.setHeight(field);
    }
    rec.widget->setGeometry(geo);
    // The width CtlFitWidth and CtlFitButton measure from; while it is 0, CtlFitWidth does
    // nothing.
    rec.tmplWidth = geo.width();
}

// Brings r.text to the widget and fits the width again. Call it after changing r.text for a static
// or a button; edit fields and combo boxes keep their text in the widget and are not touched here.
void CtlApplyText(WndRec &r)
{
    switch (r.kind) {
    case WndKind::Static:
        if (auto *l = qobject_cast<QLabel *>(r.widget.data()); l && (r.style & 0x1F) != SS_ICON)
            CtlSetLabelText(l, r.text, !(r.style & SS_NOPREFIX));
        CtlFitWidth(r);
        break;
    case WndKind::Button:
        if (auto *g = qobject_cast<QGroupBox *>(r.widget.data())) {
            g->setTitle(CtlQ(r.text));
        } else if (auto *b = qobject_cast<QAbstractButton *>(r.widget.data())) {
            QString t = CtlQ(r.text);
            // A Qt button would show a line feed as a line break, so without BS_MULTILINE the text
            // is joined into one line.
            if (!(r.style & BS_MULTILINE))
                t.replace(QChar(u'\n'), QChar(u' '));
            b->setText(t);
            // Mnemonics belong to the dialog keyboard, not to Qt's shortcuts.
            b->setShortcut(QKeySequence());
            CtlFitWidth(r);
        }
        break;
    default:
        break;
    }
}

bool CtlIsEditField(const WndRec &r)
{
    if (r.kind == WndKind::Edit)
        return true;
    return r.kind == WndKind::Combo && r.widget && static_cast<QComboBox *>(r.widget.data())->isEditable();
}

// Unlike CtlIsEditField, this also counts a drop-down list, which has no edit field.
bool CtlWantsChars(const WndRec &r) { return r.kind == WndKind::Edit || r.kind == WndKind::Combo; }

// Check boxes, radio buttons and group boxes have kind Button as well, so the widget class
// decides. Types without a case in CtlCreate, BS_OWNERDRAW among them, are made as QPushButton and
// count here.
bool CtlIsPushButton(const WndRec &r)
{
    return r.kind == WndKind::Button && qobject_cast<QPushButton *>(r.widget.data()) != nullptr;
}

bool CtlIsDefPushButton(const WndRec &r) { return CtlIsPushButton(r) && CtlButtonType(r) == BS_DEFPUSHBUTTON; }

// Changes only how the button looks, not its style. CtlIsDefPushButton goes by the style, so it
// still finds the dialog's real default button while another one is shown as default.
void CtlShowAsDefault(WndRec &r, bool bDefault)
{
    auto *pb = qobject_cast<QPushButton *>(r.widget.data());
    if (pb && pb->isDefault() != bDefault)
        pb->setDefault(bDefault);
}

void CtlFocusLeft(QWidget *w)
{
    // The mark a WM_SETFOCUS message gave goes with the real focus, as WM_KILLFOCUS would.
    if (w && w->property(kFocusMarkProperty).toBool()) {
        w->setProperty(kFocusMarkProperty, false);
        w->update();
    }
}

// The identifier goes in the low half of wParam and the code in the high half: identifier 1001
// with CBN_SELCHANGE gives 0x000103E9. The dialog procedure runs before this returns and may
// change or destroy the control, so callers should be done with r by then.
void CtlNotify(WndRec &r, WORD code)
{
    SendMessageW(r.parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(r.id), code), reinterpret_cast<LPARAM>(r.h));
}

// Makes the widget for one template item and fills its record. The dialog's widget is the parent,
// so Qt deletes the control together with it. The clicked handler finds its record through the
// widget, so it does nothing while no record is found.
bool CtlCreate(WndRec &dlg, const DlgItem &item, WndRec &rec)
{
    QWidget *parent = dlg.widget;
    rec.tmplUnits = QRect(item.x, item.y, item.cx, item.cy);
    // A numbered text is a resource identifier, as icons use, and not something to show.
    rec.text = item.text.isOrdinal ? std::u16string() : item.text.text;
    QWidget *w = nullptr;
    switch (CtlClassOf(item.cls)) {
    case CtlClass::Static: {
        rec.kind = WndKind::Static;
        auto *l = new QLabel(parent);
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        l->setOpenExternalLinks(false);
        l->setFocusPolicy(Qt::NoFocus);
        const DWORD type = item.style & 0x1F;
        if (type == SS_ICON) {
            LPCWSTR name = item.text.isOrdinal ? MAKEINTRESOURCEW(item.text.ordinal) : item.text.text.c_str();
            QPixmap pm = IcoDialogPixmap(dlg.inst, name, parent->devicePixelRatioF());
            if (!pm.isNull())
                l->setPixmap(pm);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        } else {
            Qt::Alignment a = type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
            a |= (item.style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
            l->setAlignment(a);
            l->setWordWrap(type != SS_LEFTNOWORDWRAP);
        }
        w = l;
        break;
    }
    case CtlClass::Button: {
        rec.kind = WndKind::Button;
        const DWORD type = item.style & BS_TYPEMASK;
        QAbstractButton *b = nullptr;
        switch (type) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: {
            auto *cb = new CtlCheckBox(parent, type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE);
            cb->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            b = cb;
            break;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            b = new CtlRadioButton(parent, type == BS_AUTORADIOBUTTON);
            break;
        // A group box is set in w directly and leaves b null, so no clicked handler is connected
        // and it sends no BN_CLICKED.
        case BS_GROUPBOX: {
            auto *g = new QGroupBox(parent);
            g->setFocusPolicy(Qt::NoFocus);
            w = g;
            break;
        }
        default: {
            auto *pb = new QPushButton(parent);
            // Qt would otherwise let a push button in a dialog become the default by itself when
            // it gets the focus; here the style and CtlShowAsDefault decide.
            pb->setAutoDefault(false);
            pb->setDefault(type == BS_DEFPUSHBUTTON);
            b = pb;
            break;
        }
        }
        if (b) {
            QObject::connect(b, &QAbstractButton::clicked, b, [b](bool) {
                if (WndRec *r = WndFind(WndFromWidget(b)))
                    CtlNotify(*r, BN_CLICKED);
            });
            w = b;
        }
        break;
    }
    case CtlClass::ComboBox: {
        rec.kind = WndKind::Combo;
        auto *cb = new QComboBox(parent);
        rec.widget = cb;
        cb->setFont(parent->font());
        CtlSetupCombo(rec, cb);
        w = cb;
        break;
    }
    case CtlClass::Edit: {
        rec.kind = WndKind::Edit;
        auto *e = new QLineEdit(parent);
        e->setText(CtlQ(rec.text));
        w = e;
        break;
    }
    default: {
        rec.kind = WndKind::Generic;
        w = new QWidget(parent);
        break;
    }
    }
    // The order matters: CtlPlace and CtlApplyText reach the widget through the record, and the
    // fitting started by CtlApplyText needs the template width that CtlPlace sets.
    rec.widget = w;
    CtlPlace(dlg, rec);
    CtlApplyText(rec);
    if (item.style & WS_DISABLED) {
        rec.enabled = false;
        w->setEnabled(false);
    }
    w->setVisible((item.style & WS_VISIBLE) != 0);
    return true;
}

// Text and font messages are handled here for all kinds of control, and the rest goes to the
// handler for the kind. A message nobody handles returns 0.
LRESULT CtlSend(WndRec &r, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_SETTEXT: {
        LPCWSTR s = reinterpret_cast<LPCWSTR>(lp);
        std::u16string t = s ? std::u16string(s) : std::u16string();
        if (r.kind == WndKind::Combo) {
            QComboBox *cb = CtlCombo(r);
            if (cb->lineEdit()) {
                cb->lineEdit()->setText(CtlQ(t));
                return TRUE;
            }
            // A drop-down list shows only its entries: the text selects one.
            int at = cb->findText(CtlQ(t), Qt::MatchFixedString);
            if (at < 0)
                return CB_ERR;
            CtlSetComboSel(r, at);
            return TRUE;
        }
        if (r.kind == WndKind::Edit) {
            CtlEdit(r)->setText(CtlQ(t));
            return TRUE;
        }
        // The clock sets the same date twice a second: nothing to lay out or draw again.
        if (r.kind == WndKind::Static && t == r.text)
            return TRUE;
        r.text = std::move(t);
        CtlApplyText(r);
        return TRUE;
    }
    case WM_GETTEXT:
        return CopyToBuffer(CtlText(r), reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(CtlText(r).size());
    case WM_SETFONT: {
        HFONT f = reinterpret_cast<HFONT>(wp);
        WndRec *dlg = WndFind(r.parent);
        // A null handle returns the control to the dialog's font, and clearing r.font makes
        // WM_GETFONT report that one. A handle that is neither null nor valid changes nothing.
        if (GdiFontValid(f)) {
            r.font = f;
            r.widget->setFont(GdiQFont(f));
        } else if (!f && dlg) {
            r.font = nullptr;
            r.widget->setFont(dlg->widget->font());
        }
        // The text may be wider or narrower in the new font, so the width is worked out again.
        CtlFitWidth(r);
        if (LOWORD(lp))
            r.widget->update();
        return 0;
    }
    case WM_GETFONT: {
        if (r.font)
            return reinterpret_cast<LRESULT>(r.font);
        WndRec *dlg = WndFind(r.parent);
        return dlg ? reinterpret_cast<LRESULT>(dlg->dlgFont) : 0;
    }
    default:
        break;
    }
    bool handled = false;
    LRESULT res = 0;
    if (r.kind == WndKind::Button)
        res = CtlButtonMessage(r, msg, wp, lp, handled);
    else if (r.kind == WndKind::Combo)
        res = CtlComboMessage(r, msg, wp, lp, handled);
    else if (r.kind == WndKind::Edit) {
        handled = true;
        switch (msg) {
        case EM_SETSEL:
            res = CtlEditSetSel(CtlEdit(r), static_cast<int>(static_cast<INT_PTR>(wp)), static_cast<int>(lp));
            break;
        case EM_GETSEL:
            res = CtlEditGetSel(CtlEdit(r), wp, lp);
            break;
        case EM_LIMITTEXT:
            CtlEdit(r)->setMaxLength(wp ? static_cast<int>(std::min<WPARAM>(wp, 32767)) : 32767);
            break;
        default:
            handled = false;
        }
    }
    return handled ? res : 0;
}

} // namespace lb
