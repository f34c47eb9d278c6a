// Messages to controls: combo boxes (order, search, selection by program and by user,
// edit field), buttons, window text cut to the buffer, focus, visibility, fonts, and
// what stale handles give.

#include "dlgbuild.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <unistd.h>

using namespace wndtest;

namespace {

// Checks what controls answer to window messages and which notifications they send to the dialog.
// SetUp opens a new dialog for each test; the tests then drive it either as the program would,
// with SendMessageW and the window functions, or as the user would, with QTest keys and clicks.
// TestDlgProc collects the resulting WM_COMMANDs in ctx, and the difference between the two ways
// is a main point: changes by the program stay silent, changes by the user notify. Some checks
// look at the Qt widget behind a handle, to see that both sides agree.
constexpr WORD kList = 101, kSortedList = 102, kEditBox = 103, kWideEdit = 104, kCheck = 105, kPush = 106,
               kLabel = 107;

// A modeless dialog with one control of each kind the program uses.
class ControlsDialog : public BuiltDialog {
protected:
    void SetUp() override
    {
        DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 160, 120, u"controls");
        b.Item(kComboBox, u"", kList, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 5, 5, 70, 60)
            .Item(kComboBox, u"", kSortedList, CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP | WS_VISIBLE, 80, 5, 70, 60)
            .Item(kComboBox, u"", kEditBox, CBS_DROPDOWN | CBS_SORT | WS_TABSTOP | WS_VISIBLE, 5, 25, 24, 68)
            .Item(kComboBox, u"", kWideEdit, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_TABSTOP | WS_VISIBLE, 80, 25, 24, 68)
            .Item(kButton, u"&Beep", kCheck, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 5, 45, 60, 10)
            .Item(kButton, u"Push", kPush, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 80, 45, 50, 14)
            .Item(kStatic, u"label text", kLabel, SS_LEFT | WS_VISIBLE, 5, 70, 80, 8);
        ASSERT_NO_FATAL_FAILURE(Create(b));
        QApplication::processEvents();
    }
    QComboBox *Combo(WORD id) { return qobject_cast<QComboBox *>(Widget(Item(id))); }
    // Appends with CB_INSERTSTRING at -1 by default, which keeps the given order even in a
    // CBS_SORT box. Passing CB_ADDSTRING instead lets the box choose the place.
    void Fill(WORD id, std::initializer_list<const char16_t *> items, UINT msg = CB_INSERTSTRING)
    {
        for (const char16_t *s : items)
            SendMessageW(Item(id), msg, msg == CB_INSERTSTRING ? static_cast<WPARAM>(-1) : 0,
                         reinterpret_cast<LPARAM>(s));
    }
    // Reads the list back through messages alone. CB_GETLBTEXTLEN leaves out the terminator while
    // CB_GETLBTEXT writes it, so the buffer is one longer than the length and is cut back
    // afterwards.
    std::vector<std::u16string> Entries(WORD id)
    {
        std::vector<std::u16string> out;
        LRESULT n = SendMessageW(Item(id), CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            LRESULT len = SendMessageW(Item(id), CB_GETLBTEXTLEN, i, 0);
            std::u16string s(static_cast<size_t>(len) + 1, u'\0');
            EXPECT_EQ(SendMessageW(Item(id), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(s.data())), len);
            s.resize(static_cast<size_t>(len));
            out.push_back(s);
        }
        return out;
    }
    int SelChanges(WORD id) { return ctx.Count(id, CBN_SELCHANGE); }
};

} // namespace

TEST_F(ControlsDialog, AppendingNeverSortsAndAddingSortsOnlySortedBoxes)
{
    Fill(kSortedList, {u"2", u"10", u"b", u"A", u"1"});
    EXPECT_EQ(Entries(kSortedList), (std::vector<std::u16string>{u"2", u"10", u"b", u"A", u"1"}))
        << "CB_INSERTSTRING at -1 appends, whatever CBS_SORT says";
    EXPECT_EQ(SendMessageW(Item(kSortedList), CB_GETCURSEL, 0, 0), CB_ERR) << "filling selects nothing";

    EXPECT_EQ(SendMessageW(Item(kSortedList), CB_RESETCONTENT, 0, 0), CB_OKAY);
    EXPECT_EQ(SendMessageW(Item(kSortedList), CB_GETCOUNT, 0, 0), 0);
    // The mixed case matters: comparing by character code would put C before a and b, while the
    // expected order is a, b, C.
    Fill(kSortedList, {u"b", u"C", u"a"}, CB_ADDSTRING);
    EXPECT_EQ(Entries(kSortedList), (std::vector<std::u16string>{u"a", u"b", u"C"})) << "CB_ADDSTRING sorts, case aside";
    Fill(kList, {u"b", u"C", u"a"}, CB_ADDSTRING);
    EXPECT_EQ(Entries(kList), (std::vector<std::u16string>{u"b", u"C", u"a"})) << "no CBS_SORT: added at the end";

    EXPECT_EQ(SendMessageW(Item(kList), CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"first")), 0);
    // The list holds four entries at this point, so 9 lies beyond the end and the insertion is
    // refused rather than moved to the end.
    EXPECT_EQ(SendMessageW(Item(kList), CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(u"far")), CB_ERR);
    EXPECT_EQ(SendMessageW(Item(kList), CB_GETLBTEXTLEN, 7, 0), CB_ERR);
    WCHAR buf[8] = u"x";
    EXPECT_EQ(SendMessageW(Item(kList), CB_GETLBTEXT, 7, reinterpret_cast<LPARAM>(buf)), CB_ERR);
}

TEST_F(ControlsDialog, FindStringExactIgnoresCaseStartsAfterTheIndexAndWraps)
{
    Fill(kList, {u"Alarm", u"beep", u"ALARM", u"Alarm2", u"chime"});
    // The search begins after start and comes back round to it. From 0, "alarm" is first met at 2;
    // from 2 it passes Alarm2, which is not an exact match, and wraps to 0; "beep" from 1 goes all
    // the way round and finds entry 1 itself. A start of 99, past the end, searches from the top.
    struct Case {
        INT_PTR start;
        const char16_t *text;
        LRESULT expect;
    } cases[] = {
        {-1, u"alarm", 0}, {0, u"alarm", 2}, {2, u"alarm", 0}, {-1, u"BEEP", 1}, {1, u"beep", 1},
        {-1, u"alar", CB_ERR}, {-1, u"alarm2", 3}, {4, u"CHIME", 4}, {-1, u"", CB_ERR}, {99, u"chime", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Utf8(c.text) + " from " + std::to_string(c.start));
        EXPECT_EQ(SendMessageW(Item(kList), CB_FINDSTRINGEXACT, static_cast<WPARAM>(c.start),
                               reinterpret_cast<LPARAM>(c.text)),
                  c.expect);
    }
    EXPECT_EQ(SendMessageW(Item(kList), CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"CH")), 4)
        << "CB_FINDSTRING matches a prefix";
}

TEST_F(ControlsDialog, ProgramSelectionSetsTheTextAndRaisesNoNotification)
{
    // The box has CBS_SORT, but Fill appends, so "10" stays at index 3, the one selected below.
    Fill(kEditBox, {u"0", u"1", u"2", u"10"});
    Fill(kList, {u"a", u"b"});
    EXPECT_EQ(SendMessageW(Item(kEditBox), CB_SETCURSEL, 3, 0), 3);
    EXPECT_EQ(Utf8(Text(Item(kEditBox))), "10") << "selecting puts the entry into the edit field";
    EXPECT_EQ(SendMessageW(Item(kEditBox), CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(SendMessageW(Item(kList), CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(Utf8(Text(Item(kList))), "b");
    EXPECT_EQ(SelChanges(kEditBox) + SelChanges(kList), 0);

    // The user's edit, then the program selects the same entry again: its text comes back.
    SetWindowTextW(Item(kEditBox), u"abc");
    EXPECT_EQ(Utf8(Text(Item(kEditBox))), "abc");
    // The index selected is the same as before, so the text returns only if CB_SETCURSEL rewrites
    // the edit field even when the selection itself does not change.
    SendMessageW(Item(kEditBox), CB_SETCURSEL, 3, 0);
    EXPECT_EQ(Utf8(Text(Item(kEditBox))), "10");

    // The list has two entries, so 5 is out of range. CB_ERR here does not mean that nothing
    // happened: the earlier selection of entry 1 is lost too.
    EXPECT_EQ(SendMessageW(Item(kList), CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(Item(kList), CB_GETCURSEL, 0, 0), CB_ERR) << "an index out of range clears the selection";
    EXPECT_EQ(Utf8(Text(Item(kList))), "");
    EXPECT_EQ(SelChanges(kList), 0);
}

TEST_F(ControlsDialog, UserSelectionByKeysAndMouseNotifiesOncePerChange)
{
    Fill(kList, {u"a", u"b", u"c"});
    // Selecting by program raises no notification, so the counts below start from zero.
    SendMessageW(Item(kList), CB_SETCURSEL, 0, 0);
    SetFocus(Item(kList));
    Key(Qt::Key_Down);
    EXPECT_EQ(SendMessageW(Item(kList), CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SelChanges(kList), 1) << "the arrow key in the closed list";
    ASSERT_FALSE(ctx.commands.empty());
    EXPECT_EQ(ctx.commands.back().from, Item(kList)) << "lParam is the control";
    Key(Qt::Key_Up);
    EXPECT_EQ(SelChanges(kList), 2);
    Key(Qt::Key_Up);
    EXPECT_EQ(SelChanges(kList), 2) << "already at the top: nothing changed";

    // A pick in the open list.
    QComboBox *cb = Combo(kList);
    cb->showPopup();
    QAbstractItemView *view = cb->view();
    ASSERT_TRUE(view->isVisible());
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // view around it.
    QRect r = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QApplication::processEvents();
    EXPECT_EQ(SendMessageW(Item(kList), CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SelChanges(kList), 3);

    // The arrow keys in an editable box's field.
    Fill(kEditBox, {u"0", u"1"});
    SendMessageW(Item(kEditBox), CB_SETCURSEL, 0, 0);
    SetFocus(Item(kEditBox));
    Key(Qt::Key_Down);
    EXPECT_EQ(Utf8(Text(Item(kEditBox))), "1");
    EXPECT_EQ(SelChanges(kEditBox), 1);
    EXPECT_EQ(ctx.Count(IDOK, BN_CLICKED) + ctx.Count(IDCANCEL, BN_CLICKED), 0);
}

TEST_F(ControlsDialog, EditFieldSelectionAndWidthLimit)
{
    HWND hEdit = Item(kEditBox);
    SetWindowTextW(hEdit, u"1234");
    // The low word is the start and the high word the end, where -1 stands for the end of the
    // text: all four characters are selected.
    EXPECT_EQ(SendMessageW(hEdit, CB_SETEDITSEL, 0, MAKELPARAM(0, -1)), TRUE);
    // Neither expected result is 9, so a CB_GETEDITSEL that left the variables alone would be
    // noticed.
    DWORD start = 9, end = 9;
    SendMessageW(hEdit, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 4u);
    QLineEdit *e = Combo(kEditBox)->lineEdit();
    EXPECT_EQ(e->selectedText(), QStringLiteral("1234"));
    // The end position is exclusive: 1 to 3 covers the second and third characters, "23" out of
    // "1234".
    SendMessageW(hEdit, EM_SETSEL, 1, 3);
    EXPECT_EQ(e->selectedText(), QStringLiteral("23"));
    EXPECT_EQ(SendMessageW(Item(kList), CB_SETEDITSEL, 0, MAKELPARAM(0, -1)), CB_ERR) << "a list has no edit field";

    // Typing: a narrow box without CBS_AUTOHSCROLL stops at its width; with it, takes all.
    const std::u16string many(40, u'8');
    // Both boxes are 24 units wide, so the different outcome comes from CBS_AUTOHSCROLL and not
    // from the size.
    for (WORD id : {kEditBox, kWideEdit}) {
        SetWindowTextW(Item(id), u"");
        SetFocus(Item(id));
        for (size_t i = 0; i < many.size(); ++i)
            Key(Qt::Key_8);
        const size_t got = Text(Item(id)).size();
        if (id == kEditBox) {
            EXPECT_GT(got, 0u);
            EXPECT_LT(got, many.size()) << "the 24-unit field takes only what fits";
        } else {
            EXPECT_EQ(got, many.size());
        }
    }
    EXPECT_GT(ctx.Count(kEditBox, CBN_EDITCHANGE), 0);
}

TEST_F(ControlsDialog, WindowTextIsCutToTheBuffer)
{
    HWND hLabel = Item(kLabel);
    ASSERT_TRUE(SetWindowTextW(hLabel, u"次回: 2000/12/3"));
    EXPECT_EQ(GetWindowTextLengthW(hLabel), 13);
    // cch counts the terminator, so at most cch - 1 characters arrive. The text has 13: a buffer
    // of 13 loses the last one, and 14 is the smallest that holds it whole.
    struct Case {
        int cch;
        int expect;
        const char16_t *text;
    } cases[] = {{1, 0, u""}, {2, 1, u"次"}, {5, 4, u"次回: "}, {13, 12, u"次回: 2000/12/"}, {14, 13, u"次回: 2000/12/3"},
                 {64, 13, u"次回: 2000/12/3"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cch);
        // Four extra elements filled with # follow the size that is passed on, so a write just
        // past the limit shows up at index cch.
        std::vector<WCHAR> buf(static_cast<size_t>(c.cch) + 4, u'#');
        EXPECT_EQ(GetWindowTextW(hLabel, buf.data(), c.cch), c.expect);
        EXPECT_EQ(Utf8(std::u16string(buf.data())), Utf8(c.text)) << "terminated inside the buffer";
        EXPECT_EQ(buf[static_cast<size_t>(c.cch)], u'#') << "nothing written past the buffer";
    }
    WCHAR untouched[2] = {u'#', u'#'};
    // With a count of 0 there is no room even for the terminator, so the buffer must stay as it
    // was.
    EXPECT_EQ(GetWindowTextW(hLabel, untouched, 0), 0);
    EXPECT_EQ(untouched[0], u'#');
}

TEST_F(ControlsDialog, ButtonsCheckByProgramSilentlyAndByUserWithNotification)
{
    HWND hCheck = Item(kCheck);
    EXPECT_EQ(SendMessageW(hCheck, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageW(hCheck, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageW(hCheck, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, kCheck), static_cast<UINT>(BST_CHECKED));
    CheckDlgButton(hDlg, kCheck, BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, kCheck), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(ctx.Count(kCheck, BN_CLICKED), 0) << "the program's changes notify nobody";

    // The user's click: the box already shows its new state when BN_CLICKED arrives.
    LRESULT stateAtClick = -1;
    // TestDlgProc calls this while the click is still being handled. The state has to be read at
    // that moment, because a look after the click could not tell whether the box changed before or
    // after BN_CLICKED was sent.
    ctx.on = [&](HWND h, UINT m, WPARAM wp, LPARAM) {
        if (m == WM_COMMAND && LOWORD(wp) == kCheck)
            stateAtClick = SendMessageW(GetDlgItem(h, kCheck), BM_GETCHECK, 0, 0);
        return false;
    };
    QWidget *box = Widget(hCheck);
    // The point lies near the left edge, where the check mark is drawn, since a check box need not
    // react across its whole width.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_EQ(ctx.Count(kCheck, BN_CLICKED), 1);
    EXPECT_EQ(stateAtClick, BST_CHECKED);
    SetFocus(hCheck);
    Key(Qt::Key_Space);
    EXPECT_EQ(ctx.Count(kCheck, BN_CLICKED), 2);
    EXPECT_EQ(IsDlgButtonChecked(hDlg, kCheck), static_cast<UINT>(BST_UNCHECKED));

    QTest::mouseClick(Widget(Item(kPush)), Qt::LeftButton);
    EXPECT_EQ(ctx.Count(kPush, BN_CLICKED), 1);
    ASSERT_FALSE(ctx.commands.empty());
    EXPECT_EQ(ctx.commands.back().from, Item(kPush));
}

TEST_F(ControlsDialog, FocusVisibilityAndEnabling)
{
    EXPECT_EQ(GetFocus(), Item(kList)) << "the first tab stop";
    EXPECT_EQ(SetFocus(Item(kCheck)), Item(kList)) << "SetFocus gives back the previous focus";
    EXPECT_EQ(GetFocus(), Item(kCheck));

    // WM_SETFOCUS sent to a button is a message to it alone: the focus stays.
    SendMessageW(Item(kPush), WM_SETFOCUS, 0, 0);
    EXPECT_EQ(GetFocus(), Item(kCheck));

    EXPECT_TRUE(IsWindowVisible(Item(kPush)));
    // ShowWindow reports whether the window was visible before, not whether the call worked, so
    // hiding a visible button gives nonzero and showing a hidden one gives FALSE.
    EXPECT_NE(ShowWindow(Item(kPush), SW_HIDE), FALSE) << "it was visible";
    EXPECT_FALSE(IsWindowVisible(Item(kPush)));
    EXPECT_EQ(ShowWindow(Item(kPush), SW_SHOW), FALSE) << "it was hidden";
    EXPECT_TRUE(IsWindowVisible(Item(kPush)));

    EXPECT_TRUE(IsWindowEnabled(Item(kList)));
    // EnableWindow answers whether the window was disabled before: FALSE for this first call on an
    // enabled list, nonzero for the one that enables it again.
    EXPECT_EQ(EnableWindow(Item(kList), FALSE), FALSE);
    EXPECT_FALSE(IsWindowEnabled(Item(kList)));
    EXPECT_FALSE(Widget(Item(kList))->isEnabled());
    EXPECT_NE(EnableWindow(Item(kList), TRUE), FALSE) << "it was disabled";
    EXPECT_TRUE(IsWindowEnabled(Item(kList)));
}

TEST_F(ControlsDialog, FontsSetAndGot)
{
    HWND hLabel = Item(kLabel);
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(hLabel, WM_GETFONT, 0, 0));
    EXPECT_NE(dialogFont, nullptr) << "a control without its own font has the dialog's";
    LOGFONTW lf{};
    lf.lfHeight = -32;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::u16string face = u"ＭＳＰゴシック";
    // The copy brings no terminator of its own; the zeros from lf{} after the seven characters end
    // the name.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT big = CreateFontIndirectW(&lf);
    ASSERT_NE(big, nullptr);
    SendMessageW(hLabel, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(hLabel, WM_GETFONT, 0, 0)), big);
    EXPECT_EQ(Widget(hLabel)->font().pixelSize(), 32);
    // Compares with the dialog's own font, to show that WM_SETFONT reached the label alone.
    EXPECT_EQ(Widget(Item(kPush))->font().pixelSize(), Widget(hDlg)->font().pixelSize()) << "the others keep theirs";
}

TEST_F(ControlsDialog, StaleAndForeignHandlesFailSafely)
{
    HWND hPush = Item(kPush);
    HWND hList = Item(kList);
    ASSERT_TRUE(IsWindow(hPush));
    ASSERT_TRUE(DestroyWindow(hPush));
    // Two kinds of dead handle: one whose window has just been destroyed, and one put together
    // from this process's id and a number that no creation call here returned. Both must fail in
    // the same way.
    HWND gone[] = {hPush, lb::WndMakeHandle(static_cast<uint32_t>(getpid()), 0x7FFFFFF0)};
    for (HWND h : gone) {
        EXPECT_FALSE(IsWindow(h));
        // The answer 0 is also BST_UNCHECKED, so only the error code tells a dead handle from an
        // unchecked button. Clearing it first makes sure that the code read below comes from this
        // SendMessageW.
        SetLastError(0);
        EXPECT_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        WCHAR buf[4] = u"xyz";
        EXPECT_EQ(GetWindowTextW(h, buf, 4), 0);
        EXPECT_FALSE(SetWindowTextW(h, u"a"));
        EXPECT_FALSE(ShowWindow(h, SW_SHOW));
        EXPECT_FALSE(EnableWindow(h, TRUE));
        EXPECT_FALSE(IsWindowVisible(h));
        EXPECT_EQ(GetParent(h), nullptr);
        EXPECT_FALSE(EndDialog(h, 1));
        EXPECT_FALSE(DestroyWindow(h));
    }
    EXPECT_EQ(GetDlgItem(hDlg, kPush), nullptr);
    EXPECT_TRUE(IsWindow(hList)) << "the others stay";

    // The timer has to be running before the dialog goes; otherwise the failing KillTimer below
    // would prove nothing about the timer ending with its window.
    ASSERT_EQ(SetTimer(hDlg, 5, 1000, nullptr), 5u);
    ASSERT_TRUE(DestroyWindow(hDlg));
    EXPECT_FALSE(IsWindow(hDlg));
    EXPECT_FALSE(KillTimer(hDlg, 5)) << "a window's timers end with it";
    EXPECT_EQ(SetTimer(hDlg, 6, 1000, nullptr), 0u);
    EXPECT_FALSE(IsWindow(hList)) << "a dialog's controls go with it";
    EXPECT_EQ(SendMessageW(hList, CB_GETCOUNT, 0, 0), 0);
    // TearDown destroys whatever hDlg still names, and this dialog is already gone.
    hDlg = nullptr;
}
