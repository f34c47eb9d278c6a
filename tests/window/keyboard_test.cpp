// The dialog keyboard: Enter, Escape, Tab and Shift+Tab, mnemonics of labels and buttons,
// and an open drop-down list keeping Enter and Escape for itself.

#include "dlgbuild.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

using namespace wndtest;

namespace {

// Checks which WM_COMMAND a key gives in a dialog and which control has the focus afterwards. Make
// builds the same set of controls for each test, Key sends the key to the focused widget, and
// TestDlgProc records the commands in ctx, where the tests read them. The order of the items in
// Make matters, because the expected Tab targets and the controls reached through label mnemonics
// follow from it. Tests that open several dialogs in a row destroy the old one and reset ctx
// before calling Make again.
constexpr WORD kWave = 1005, kBeep = 1016, kHour = 1006, kMinute = 1007, kHidden = 1003, kDisabled = 1008,
               kVersion = 1019, kOther = 1020;
constexpr WORD kLabelW = 2001, kLabelT = 2002;

// In template order, which is the tab order:
//   "&Wave" label, wave list, "&Beep" check box, "&Time" label, hour box, minute box,
//   a hidden button, a disabled button, OK (default), "&About" button, a box without WS_TABSTOP.
class KeyboardDialog : public BuiltDialog {
protected:
    // Without withDefault the OK button keeps its place and its identifier IDOK and loses only the
    // BS_DEFPUSHBUTTON style, so the two variants differ in nothing but the presence of a default
    // button.
    void Make(bool withDefault)
    {
        DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 130, 130, u"keys");
        b.Item(kStatic, u"&Wave:", kLabelW, SS_LEFT | WS_GROUP | WS_VISIBLE, 5, 5, 30, 8)
            .Item(kComboBox, u"", kWave, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 40, 5, 70, 60)
            .Item(kButton, u"Use &Beep", kBeep, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 5, 20, 80, 10)
            .Item(kStatic, u"&Time:", kLabelT, SS_LEFT | WS_GROUP | WS_VISIBLE, 5, 35, 30, 8)
            .Item(kComboBox, u"", kHour, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 40, 35, 24, 60)
            .Item(kComboBox, u"", kMinute, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 70, 35, 24, 60)
            .Item(kButton, u"&Hidden", kHidden, BS_PUSHBUTTON | WS_TABSTOP, 5, 55, 40, 14)
            .Item(kButton, u"&Off", kDisabled, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE | WS_DISABLED, 50, 55, 40, 14)
            .Item(kButton, u"OK", IDOK, (withDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | WS_VISIBLE, 5, 75,
                  40, 14)
            .Item(kButton, u"&About...", kVersion, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 50, 75, 40, 14)
            .Item(kComboBox, u"", kOther, CBS_DROPDOWNLIST | WS_VISIBLE, 5, 95, 40, 40);
        ASSERT_NO_FATAL_FAILURE(Create(b));
        // An index of -1 appends, so alarm, beep and chime get the indexes 0, 1 and 2 that the
        // drop-down test counts on.
        for (const char16_t *s : {u"alarm", u"beep", u"chime"})
            SendDlgItemMessageW(hDlg, kWave, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(s));
        // Starting on entry 0 makes a single Down in the open list a real change, from 0 to 1.
        SendDlgItemMessageW(hDlg, kWave, CB_SETCURSEL, 0, 0);
        QApplication::processEvents();
    }

};

// One key press and its expected outcome. With command at -1 no WM_COMMAND may arrive and
// commandHasHwnd is not looked at; otherwise exactly one must arrive, and a false commandHasHwnd
// means its lParam has to be null.
struct KeyCase {
    const char *name;
    bool withDefault;
    WORD focus;          // the control focused before the key
    int key;
    Qt::KeyboardModifiers mods;
    int command;         // WM_COMMAND identifier expected (-1: none)
    bool commandHasHwnd; // lParam is the control of that identifier
    WORD focusAfter;
};

// The Tab rows follow the template order. From kMinute the next items are the hidden and the
// disabled button, so the focus lands on IDOK; from kVersion the box without WS_TABSTOP and the
// first label are passed over, so it wraps to kWave. Shift+Tab takes the same paths backwards.
const KeyCase kKeyCases[] = {
    {"enter in a list gives the default button", true, kWave, Qt::Key_Return, {}, IDOK, true, kWave},
    {"enter in an edit field gives the default button", true, kHour, Qt::Key_Enter, Qt::KeypadModifier, IDOK, true,
     kHour},
    {"enter on a check box gives the default button", true, kBeep, Qt::Key_Return, {}, IDOK, true, kBeep},
    {"enter on a push button clicks it", true, kVersion, Qt::Key_Return, {}, kVersion, true, kVersion},
    {"enter without a default button gives IDOK", false, kBeep, Qt::Key_Return, {}, IDOK, true, kBeep},
    {"escape gives IDCANCEL", true, kHour, Qt::Key_Escape, {}, IDCANCEL, false, kHour},
    {"tab goes to the next tab stop", true, kWave, Qt::Key_Tab, {}, -1, false, kBeep},
    {"tab passes labels", true, kBeep, Qt::Key_Tab, {}, -1, false, kHour},
    {"tab skips hidden and disabled controls", true, kMinute, Qt::Key_Tab, {}, -1, false, IDOK},
    {"tab wraps, skipping controls without WS_TABSTOP", true, kVersion, Qt::Key_Tab, {}, -1, false, kWave},
    {"shift+tab goes back", true, IDOK, Qt::Key_Backtab, Qt::ShiftModifier, -1, false, kMinute},
    {"shift+tab wraps", true, kWave, Qt::Key_Backtab, Qt::ShiftModifier, -1, false, kVersion},
    {"alt+label mnemonic focuses the control after the label", true, kWave, Qt::Key_T, Qt::AltModifier, -1, false,
     kHour},
    {"plain label mnemonic outside an edit field", true, kBeep, Qt::Key_T, {}, -1, false, kHour},
    {"alt+label mnemonic from an edit field", true, kMinute, Qt::Key_W, Qt::AltModifier, -1, false, kWave},
    {"push button mnemonic clicks it without moving the focus", true, kBeep, Qt::Key_A, Qt::AltModifier, kVersion,
     true, kBeep},
    {"hidden button mnemonic does nothing", true, kBeep, Qt::Key_H, Qt::AltModifier, -1, false, kBeep},
    {"disabled button mnemonic does nothing", true, kBeep, Qt::Key_O, Qt::AltModifier, -1, false, kBeep},
    {"check box mnemonic focuses and clicks it", true, kHour, Qt::Key_B, Qt::AltModifier, kBeep, true, kBeep},
};

} // namespace

TEST_F(KeyboardDialog, KeysGiveCommandsAndMoveTheFocus)
{
    for (const KeyCase &c : kKeyCases) {
        SCOPED_TRACE(c.name);
        if (hDlg)
            DestroyWindow(hDlg);
        // The reset comes after DestroyWindow, so whatever the old dialog still reports while
        // closing is dropped, and before Make, so the new dialog's procedure starts with an empty
        // record.
        ctx = DlgCtx{};
        Make(c.withDefault);
        SetFocus(Item(c.focus));
        // Stops here if the starting focus could not be set, since the outcome of the key would
        // then say nothing about the case.
        ASSERT_EQ(GetFocus(), Item(c.focus));
        Key(c.key, c.mods);
        if (c.command < 0) {
            // The streamed text is evaluated only when the expectation fails, that is when
            // commands has an element, so front() is not called on an empty vector.
            EXPECT_TRUE(ctx.commands.empty()) << "command " << ctx.commands.front().id;
        } else {
            ASSERT_EQ(ctx.commands.size(), 1u);
            EXPECT_EQ(ctx.commands[0].id, c.command);
            EXPECT_EQ(ctx.commands[0].code, BN_CLICKED);
            // Escape has no control behind it, as the template holds none with the identifier
            // IDCANCEL, so its command carries a null handle. Enter without a default button still
            // names the OK button, because a control with the identifier IDOK exists.
            EXPECT_EQ(ctx.commands[0].from, c.commandHasHwnd ? Item(static_cast<WORD>(c.command)) : nullptr);
        }
        EXPECT_EQ(GetFocus(), Item(c.focusAfter)) << "focus on " << GetDlgCtrlID(GetFocus());
    }
}

TEST_F(KeyboardDialog, MnemonicsToggleCheckBoxesAndLeaveEditFieldsTheirLetters)
{
    Make(true);
    SetFocus(Item(kBeep));
    Key(Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, kBeep), static_cast<UINT>(BST_CHECKED)) << "checked before BN_CLICKED";
    Key(Qt::Key_B);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, kBeep), static_cast<UINT>(BST_UNCHECKED)) << "plain letter on a button";
    EXPECT_EQ(ctx.Count(kBeep, BN_CLICKED), 2);

    // In an edit field a plain letter is typed, not a mnemonic.
    SetFocus(Item(kHour));
    // Empties the field first, so that the text compared below consists of the two typed letters
    // alone.
    SetWindowTextW(Item(kHour), u"");
    Key(Qt::Key_T);
    Key(Qt::Key_B);
    EXPECT_EQ(Utf8(Text(Item(kHour))), "tb");
    EXPECT_EQ(GetFocus(), Item(kHour));
    EXPECT_EQ(ctx.Count(kBeep, BN_CLICKED), 2);
}

TEST_F(KeyboardDialog, OpenDropDownTakesEnterAndEscape)
{
    Make(true);
    SetFocus(Item(kWave));
    auto *cb = qobject_cast<QComboBox *>(Widget(Item(kWave)));
    ASSERT_NE(cb, nullptr);

    cb->showPopup();
    ASSERT_TRUE(cb->view()->isVisible());
    // The key goes straight to the list's view, not through Key, because an open popup takes the
    // keyboard itself.
    QTest::keyClick(cb->view(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(cb->view()->isVisible()) << "Escape closed the list";
    EXPECT_TRUE(ctx.commands.empty()) << "and gave no IDCANCEL";
    EXPECT_TRUE(IsWindow(hDlg));

    cb->showPopup();
    ASSERT_TRUE(cb->view()->isVisible());
    QTest::keyClick(cb->view(), Qt::Key_Down);
    QTest::keyClick(cb->view(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(cb->view()->isVisible());
    EXPECT_EQ(SendMessageW(Item(kWave), CB_GETCURSEL, 0, 0), 1);
    // The count of one also shows that the CB_SETCURSEL in Make and the Escape above raised no
    // CBN_SELCHANGE.
    EXPECT_EQ(ctx.Count(kWave, CBN_SELCHANGE), 1) << "the pick is the user's change";
    EXPECT_EQ(ctx.Count(IDOK, BN_CLICKED), 0) << "Enter in the open list gives no IDOK";

    // Closed again, Enter is the dialog's.
    SetFocus(Item(kWave));
    Key(Qt::Key_Return);
    EXPECT_EQ(ctx.Count(IDOK, BN_CLICKED), 1);
}

TEST_F(KeyboardDialog, InitialFocusFollowsTheInitResult)
{
    // In the second row the procedure focuses kMinute during WM_INITDIALOG, yet kWave must have
    // the focus in the end: a TRUE result makes the dialog set the focus itself after the
    // procedure returns. FALSE leaves the focus where the procedure put it.
    struct Case {
        const char *name;
        BOOL initResult;
        WORD setByProc; // 0: none
        WORD expect;
    } cases[] = {
        {"TRUE: the first tab stop", TRUE, 0, kWave},
        {"TRUE overrides the procedure's choice", TRUE, kMinute, kWave},
        {"FALSE: the procedure's choice", FALSE, kMinute, kMinute},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (hDlg)
            DestroyWindow(hDlg);
        ctx = DlgCtx{};
        ctx.initResult = c.initResult;
        WORD setBy = c.setByProc;
        HWND first = nullptr;
        ctx.on = [&](HWND h, UINT m, WPARAM wp, LPARAM) {
            if (m == WM_INITDIALOG) {
                first = reinterpret_cast<HWND>(wp);
                if (setBy)
                    SetFocus(GetDlgItem(h, setBy));
            }
            // Returning false lets TestDlgProc go on to return ctx.initResult. With true it would
            // answer TRUE to WM_INITDIALOG, and the FALSE row could not be tested.
            return false;
        };
        Make(true);
        QApplication::processEvents();
        EXPECT_EQ(first, Item(kWave)) << "wParam of WM_INITDIALOG is the first tab stop";
        EXPECT_EQ(GetFocus(), Item(c.expect));
        // The lambda refers to first and setBy, which end with this pass of the loop, while the
        // dialog lives on until the next pass or TearDown destroys it. Clearing it keeps later
        // messages from reaching dead variables.
        ctx.on = nullptr;
    }
}
