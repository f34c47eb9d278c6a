// Keyboard cues as the handheld shows them: a focus mark from the start, the default look
// on the focused push button (and back on the dialog's default one when the focus leaves
// the push buttons), Enter pressing the focused button, and the focus passing on from a
// control that is hidden or disabled.

#include "dlgbuild.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>

using namespace wndtest;

namespace {

constexpr WORD kWave = 1005, kBeep = 1016, kHour = 1006, kVersion = 1019, kLabel = 2001;

// In tab order: a label, a drop-down list, a check box, an editable box, OK (the default
// button) and a second push button.
class CueDialog : public BuiltDialog {
protected:
    void Make()
    {
        DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 127, 80, u"cues");
        b.Item(kStatic, u"&Wave:", kLabel, SS_LEFT | WS_GROUP | WS_VISIBLE, 5, 5, 30, 8)
            .Item(kComboBox, u"", kWave, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 40, 5, 70, 60)
            .Item(kButton, u"Use &Beep", kBeep, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 5, 20, 80, 10)
            .Item(kComboBox, u"", kHour, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 5, 35, 24, 60)
            .Item(kButton, u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 5, 55, 54, 15)
            .Item(kButton, u"&About...", kVersion, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 68, 55, 54, 15);
        ASSERT_NO_FATAL_FAILURE(Create(b));
        QApplication::processEvents();
    }
    bool LooksDefault(WORD id) { return static_cast<QPushButton *>(Widget(Item(id)))->isDefault(); }
    QImage Picture(WORD id)
    {
        QApplication::processEvents();
        return Widget(Item(id))->grab().toImage();
    }
    // Which push buttons look default, as "OK", "About" or "OK+About".
    std::string DefaultLook()
    {
        std::string s = LooksDefault(IDOK) ? "OK" : "";
        if (LooksDefault(kVersion))
            s += s.empty() ? "About" : "+About";
        return s;
    }

};

} // namespace

TEST_F(CueDialog, FocusedPushButtonLooksDefaultAndEnterPressesIt)
{
    Make();
    ASSERT_EQ(GetFocus(), Item(kWave));
    struct Step {
        const char *what;
        int key;
        Qt::KeyboardModifiers mods;
        WORD focus;
        const char *look;
        int command; // the WM_COMMAND the key gives, -1 for none
    } steps[] = {
        {"opened", 0, {}, kWave, "OK", -1},
        {"tab to the check box", Qt::Key_Tab, {}, kBeep, "OK", -1},
        {"tab to the edit box", Qt::Key_Tab, {}, kHour, "OK", -1},
        {"enter in the edit box", Qt::Key_Return, {}, kHour, "OK", IDOK},
        {"tab to OK", Qt::Key_Tab, {}, IDOK, "OK", -1},
        {"enter on OK", Qt::Key_Return, {}, IDOK, "OK", IDOK},
        {"tab to the second button", Qt::Key_Tab, {}, kVersion, "About", -1},
        {"enter on the second button", Qt::Key_Return, {}, kVersion, "About", kVersion},
        {"tab away from the buttons", Qt::Key_Tab, {}, kWave, "OK", -1},
        {"shift+tab back to the second button", Qt::Key_Backtab, Qt::ShiftModifier, kVersion, "About", -1},
        {"enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, kVersion, "About", kVersion},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ctx.commands.clear();
        if (s.key)
            Key(s.key, s.mods);
        EXPECT_EQ(GetFocus(), Item(s.focus)) << "focus on " << GetDlgCtrlID(GetFocus());
        EXPECT_EQ(DefaultLook(), s.look);
        if (s.command < 0) {
            EXPECT_TRUE(ctx.commands.empty()) << "command " << ctx.commands.front().id;
        } else {
            ASSERT_EQ(ctx.commands.size(), 1u);
            EXPECT_EQ(ctx.commands[0].id, s.command);
            EXPECT_EQ(ctx.commands[0].from, Item(static_cast<WORD>(s.command)));
        }
    }
    // A click puts the focus on the button, and the look with it.
    QTest::mouseClick(Widget(Item(kVersion)), Qt::LeftButton);
    SetFocus(Item(kBeep));
    QApplication::processEvents();
    EXPECT_EQ(DefaultLook(), "OK");
    SetFocus(Item(kVersion));
    QApplication::processEvents();
    EXPECT_EQ(DefaultLook(), "About") << "the focus set by the program moves the look too";
}

TEST_F(CueDialog, FocusMarkShowsFromTheStart)
{
    Make();
    // No key has been pressed: the focused control shows its mark all the same.
    SetFocus(Item(kBeep));
    const QImage beepFocused = Picture(kBeep), okUnfocused = Picture(IDOK), aboutPlain = Picture(kVersion);
    SetFocus(Item(IDOK));
    EXPECT_TRUE(Picture(kBeep) != beepFocused) << "the check box's mark goes with the focus";
    const QImage okFocused = Picture(IDOK);
    EXPECT_TRUE(okFocused != okUnfocused) << "OK focused differs from OK that only looks default";
    SetFocus(Item(kBeep));
    EXPECT_TRUE(Picture(IDOK) == okUnfocused);

    // WM_SETFOCUS sent to a button: it shows the mark, the focus stays where it is, and
    // the mark goes once the real focus has been on the button and left it.
    SendMessageW(Item(kVersion), WM_SETFOCUS, 0, 0);
    EXPECT_EQ(GetFocus(), Item(kBeep));
    EXPECT_TRUE(Picture(kVersion) != aboutPlain) << "no mark after WM_SETFOCUS";
    EXPECT_FALSE(LooksDefault(kVersion)) << "the message gives the mark, not the default look";
    SetFocus(Item(kVersion));
    SetFocus(Item(kBeep));
    EXPECT_TRUE(Picture(kVersion) == aboutPlain) << "the mark stayed after the focus left";
}

TEST_F(CueDialog, FocusPassesToTheNextTabStopFromAHiddenOrDisabledControl)
{
    struct Case {
        const char *what;
        WORD focus, changed;
        bool hide; // else disable
        WORD expect;
        const char *look;
    } cases[] = {
        {"focused list disabled", kWave, kWave, false, kBeep, "OK"},
        {"focused edit box hidden", kHour, kHour, true, IDOK, "OK"},
        {"focused OK hidden", IDOK, IDOK, true, kVersion, "About"},
        {"focused last button hidden: round to the first", kVersion, kVersion, true, kWave, "OK"},
        {"focused button disabled", kVersion, kVersion, false, kWave, "OK"},
        {"another control hidden: the focus stays", kBeep, kVersion, true, kBeep, "OK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (hDlg)
            DestroyWindow(hDlg);
        ctx = DlgCtx{};
        Make();
        SetFocus(Item(c.focus));
        QApplication::processEvents();
        if (c.hide)
            ShowWindow(Item(c.changed), SW_HIDE);
        else
            EnableWindow(Item(c.changed), FALSE);
        QApplication::processEvents();
        EXPECT_EQ(GetFocus(), Item(c.expect)) << "focus on " << GetDlgCtrlID(GetFocus());
        EXPECT_EQ(DefaultLook(), c.look);
    }

    // The procedure disables the first tab stop while the dialog opens: the next one.
    if (hDlg)
        DestroyWindow(hDlg);
    ctx = DlgCtx{};
    ctx.onInit = [](HWND h) { EnableWindow(GetDlgItem(h, kWave), FALSE); };
    Make();
    EXPECT_EQ(GetFocus(), Item(kBeep));
}
