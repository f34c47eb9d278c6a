// Dialogs from templates: every control where its template puts it, in pixels from the
// dialog font's base units, with its text, kind, style and visibility.

#include "dlgbuild.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <unistd.h>

using namespace wndtest;

namespace {

// Checks that dialogs created from templates, whether built in memory or taken from the program's
// resources, become Qt widgets with the right class, text, place, size and focus. One table of
// rows both fills the builder and gives the expected results, so a row is the contract for one
// control. The tests reach a control through GetDlgItem or the children list of the window record,
// then turn its handle into a widget with Widget. TestDlgProc receives a DlgCtx through the
// creation parameter, and the messages recorded there are examined afterwards.
struct ItemCase {
    const char *name;
    Field cls;
    Field text;
    WORD id;
    DWORD style;
    short x, y, cx, cy;
    const char16_t *expectText; // the window text read back
    const char *kind;           // the Qt class standing for it
    bool visible;
};

// The order of the rows matters: the label must come first, because the test finds it as the
// dialog's first child, and 1005 must stay the first row with WS_TABSTOP, because it is expected
// to get the focus. "hidden" lacks WS_VISIBLE and shares its rectangle with "byname", which gives
// its class as a string instead of kButton.
const ItemCase kItems[] = {
    {"label", kStatic, u"&Waveﾌｧｲﾙ:", kNoId, SS_LEFT | WS_GROUP | WS_VISIBLE, 8, 12, 40, 8, u"&Waveﾌｧｲﾙ:", "QLabel", true},
    {"list", kComboBox, u"", 1005, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 51, 10, 71, 65,
     u"", "QComboBox", true},
    {"check", kButton, u"内蔵Beep音を使う(&B)", 1016, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 8, 28, 95, 10,
     u"内蔵Beep音を使う(&B)", "QCheckBox", true},
    {"hour", kComboBox, u"", 1006, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 37, 44, 24, 68, u"",
     "QComboBox", true},
    {"ok", kButton, u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 5, 101, 54, 15, u"OK", "QPushButton", true},
    {"hidden", kButton, u"停止(&T)", 1003, BS_PUSHBUTTON | WS_TABSTOP, 68, 101, 54, 15, u"停止(&T)", "QPushButton", false},
    {"byname", u"Button", u"ﾊﾞｰｼﾞｮﾝ情報(&A)...", 1019, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 68, 101, 54, 15,
     u"ﾊﾞｰｼﾞｮﾝ情報(&A)...", "QPushButton", true},
    {"multiline", kButton, u"6:30に目覚ましを鳴らす\n(5分間隔)", 1004, BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP | WS_VISIBLE,
     4, 74, 75, 24, u"6:30に目覚ましを鳴らす\n(5分間隔)", "QCheckBox", true},
};

int BaseX(const QFont &f)
{
    QFontMetrics fm(f);
    int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Average width of the 52 letters, rounded to the nearest pixel by adding half the divisor
    // first: a width of 340 gives 366 / 52 = 7, where plain division would give 6.
    return (w + 26) / 52;
}

} // namespace

TEST(DialogTemplate, ControlsStandWhereTheTemplatePutsThem)
{
    DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 127, 121, u"設定");
    for (const ItemCase &c : kItems)
        b.Item(c.cls, c.text, c.id, c.style, c.x, c.y, c.cx, c.cy);
    DlgCtx ctx;
    HWND hDlg = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), b.Get(), nullptr, TestDlgProc,
                                           reinterpret_cast<LPARAM>(&ctx));
    ASSERT_NE(hDlg, nullptr) << "error " << GetLastError();
    QWidget *dlg = Widget(hDlg);
    ASSERT_NE(dlg, nullptr);

    // The dialog font: the Gothic face standing for "ＭＳ Ｐゴシック", 9 points at the screen's resolution.
    const QFont font = dlg->font();
    const int dpi = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic"));
    // A point is 1/72 inch, so 9 points at 96 dots per inch make 12 pixels.
    EXPECT_EQ(font.pixelSize(), MulDiv(9, dpi, 72));
    const int bx = BaseX(font), by = QFontMetrics(font).height();
    ASSERT_GT(bx, 0);

    EXPECT_EQ(Utf8(Text(hDlg)), Utf8(u"設定"));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral(u"設定"));
    // A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the
    // font height. MulDiv rounds to the nearest pixel: with bx 6 and by 12 the expected size is
    // 191 x 182, from 190.5 and 181.5. QWidget::size leaves the window frame out.
    EXPECT_EQ(dlg->size(), QSize(MulDiv(127, bx, 4), MulDiv(121, by, 8)));
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowCloseButtonHint) << "WS_SYSMENU gives a close box";
    QRect screen = dlg->screen()->availableGeometry();
    // The whole frame has to be centred, not the client area; two pixels of slack absorb the
    // rounding of odd sizes.
    EXPECT_LE(std::abs(dlg->frameGeometry().center().x() - screen.center().x()), 2) << "DS_CENTER";
    EXPECT_LE(std::abs(dlg->frameGeometry().center().y() - screen.center().y()), 2) << "DS_CENTER";

    std::map<WORD, int> seen;
    HWND prevByOrder = nullptr;
    for (const ItemCase &c : kItems) {
        SCOPED_TRACE(c.name);
        // kNoId cannot serve as a lookup key, so that row takes the first child instead, which
        // works only while a single kNoId row stands at the head of kItems.
        HWND h = c.id == kNoId ? nullptr : GetDlgItem(hDlg, c.id);
        if (c.id == kNoId) {
            // Statics without an identifier: the control made right after the previous one.
            h = lb::WndFind(hDlg)->children.front();
        }
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h, prevByOrder);
        prevByOrder = h;
        QWidget *w = Widget(h);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        EXPECT_EQ(GetDlgCtrlID(h), c.id);
        EXPECT_EQ(GetParent(h), hDlg);
        EXPECT_EQ(Utf8(Text(h)), Utf8(c.expectText));
        EXPECT_EQ(IsWindowVisible(h) != FALSE, c.visible);
        const QRect expect(MulDiv(c.x, bx, 4), MulDiv(c.y, by, 8), MulDiv(c.cx, bx, 4), MulDiv(c.cy, by, 8));
        EXPECT_EQ(w->pos(), expect.topLeft());
        EXPECT_EQ(w->width(), expect.width());
        if (std::string(c.kind) == "QComboBox") {
            // The template's height holds the list too; the closed box is the field alone.
            EXPECT_LT(w->height(), expect.height());
            EXPECT_GT(w->height(), by);
            auto *cb = static_cast<QComboBox *>(w);
            // The low two bits hold the combo box type: 2 (CBS_DROPDOWN) has an edit field, 3
            // (CBS_DROPDOWNLIST) has none, so 1006 must be editable and 1005 must not.
            EXPECT_EQ(cb->isEditable(), (c.style & 3) == CBS_DROPDOWN);
        } else {
            EXPECT_EQ(w->height(), expect.height());
        }
    }

    // What the user sees: mnemonic signs are not shown as text, line feeds break lines.
    auto *label = qobject_cast<QLabel *>(Widget(lb::WndFind(hDlg)->children.front()));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral(u"<u>W</u>aveﾌｧｲﾙ:")) << "the mnemonic letter underlined";
    auto *multi = qobject_cast<QCheckBox *>(Widget(GetDlgItem(hDlg, 1004)));
    ASSERT_NE(multi, nullptr);
    EXPECT_TRUE(multi->text().contains(QChar(u'\n')));
    auto *ok = qobject_cast<QPushButton *>(Widget(GetDlgItem(hDlg, IDOK)));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_TRUE(ok->shortcut().isEmpty()) << "mnemonics are the dialog's, not Qt shortcuts";

    // The first tab stop has the focus after WM_INITDIALOG returned TRUE.
    EXPECT_EQ(GetFocus(), GetDlgItem(hDlg, 1005));
    ASSERT_GE(ctx.messages.size(), 1u);
    EXPECT_EQ(ctx.messages.front(), static_cast<UINT>(WM_INITDIALOG));
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST(DialogTemplate, IconStaticShowsTheProgramIconWithTransparency)
{
    // IDI_SPEAKER (135) of the program's resources: a 16 x 16 picture in a 32 x 32 image.
    if (!FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(135), RT_GROUP_ICON))
        GTEST_SKIP() << "the program's resources (icon 135) are not linked into this build";
    DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 100, 60, u"icon");
    // The text field carries the number 135 instead of a string, which for an SS_ICON static names
    // the icon resource to show.
    b.Item(kStatic, WORD(135), kNoId, SS_ICON | WS_VISIBLE, 4, 59 - 50, 20, 20);
    DlgCtx ctx;
    HWND hDlg = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), b.Get(), nullptr, TestDlgProc,
                                           reinterpret_cast<LPARAM>(&ctx));
    ASSERT_NE(hDlg, nullptr);
    auto *l = qobject_cast<QLabel *>(Widget(lb::WndFind(hDlg)->children.front()));
    ASSERT_NE(l, nullptr);
    QPixmap pm = l->pixmap();
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.size(), QSize(32, 32));
    // The template's 20 x 20 units do not count here: an icon static takes the size of its image.
    EXPECT_EQ(l->size(), QSize(32, 32));
    QImage img = pm.toImage();
    EXPECT_EQ(qAlpha(img.pixel(31, 31)), 0) << "outside the picture the AND mask makes it transparent";
    // Each comparison below adds 1 or 0, so this counts the fully opaque pixels among the 256 in
    // the top left quarter, where the picture lies.
    int opaque = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            opaque += qAlpha(img.pixel(x, y)) == 255;
    EXPECT_GT(opaque, 16) << "the picture itself is drawn";
    DestroyWindow(hDlg);
}

TEST(DialogTemplate, BadTemplateOrOwnerFails)
{
    DlgCtx ctx;
    SetLastError(0);
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, TestDlgProc, 0), -1);
    DlgBuilder b(WS_POPUP | WS_CAPTION, 0, 0, 50, 50, u"x");
    // The handle carries this process's id but a number that no window here is expected to have,
    // so the owner names nothing.
    HWND stale = lb::WndMakeHandle(static_cast<uint32_t>(getpid()), 0x7FFFFFF0);
    SetLastError(0);
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, b.Get(), stale, TestDlgProc, reinterpret_cast<LPARAM>(&ctx)), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // The failure has to come before the dialog procedure is called even once.
    EXPECT_TRUE(ctx.messages.empty());
}

namespace {

// Both dialogs of the program, from its own resources as the program finds them.
struct ResourceCase {
    WORD id;
    const char16_t *caption;
    size_t controls;
};
const ResourceCase kResourceDialogs[] = {{102, u"Tavi目覚まし時計", 8}, {130, u"設定", 13}};

// LockResource gives a pointer into the loaded module, so the caller has nothing to free. Null
// means the template was not found, which the test turns into a skip.
LPCDLGTEMPLATEW ResourceTemplate(WORD id)
{
    HMODULE m = GetModuleHandleW(nullptr);
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), RT_DIALOG);
    return r ? static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(m, r))) : nullptr;
}

} // namespace

TEST(DialogTemplate, ProgramDialogsShowEveryTextWhole)
{
    for (const ResourceCase &c : kResourceDialogs) {
        SCOPED_TRACE(c.id);
        LPCDLGTEMPLATEW t = ResourceTemplate(c.id);
        // GTEST_SKIP leaves the whole test, not just this round, so a missing first template also
        // keeps the second from being checked.
        if (!t)
            GTEST_SKIP() << "the program's dialog templates are not linked into this build";
        DlgCtx ctx;
        HWND hDlg = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t, nullptr, TestDlgProc,
                                               reinterpret_cast<LPARAM>(&ctx));
        ASSERT_NE(hDlg, nullptr);
        EXPECT_EQ(Utf8(Text(hDlg)), Utf8(c.caption));
        const lb::WndRec *dlg = lb::WndFind(hDlg);
        ASSERT_EQ(dlg->children.size(), c.controls);
        const QRect client = Widget(hDlg)->rect();
        if (c.id == 102) {
            // The placeholders are replaced at opening; the widest texts the window shows.
            SetWindowTextW(GetDlgItem(hDlg, 1004), u"23:59に鳴らす\n(15分後に繰り返し)");
            SetWindowTextW(GetDlgItem(hDlg, 1017), u"次回: 2000/12/31 23:59");
        }
        for (HWND h : dlg->children) {
            QWidget *w = Widget(h);
            SCOPED_TRACE(Utf8(Text(h)));
            EXPECT_TRUE(client.contains(w->geometry())) << "inside the dialog";
            // A one-line text fits its control: nothing is cut off.
            QFontMetrics fm(w->font());
            if (auto *l = qobject_cast<QLabel *>(w); l && l->pixmap().isNull()) {
                // The text comes from the window rather than from l->text(), which can hold
                // underline markup for the mnemonic and would measure too wide. Labels with a
                // pixmap show no text and are passed over.
                QString shown = QString::fromStdString(Utf8(lb::WndStripMnemonic(Text(h))));
                EXPECT_LE(fm.horizontalAdvance(shown), w->width());
            }
            if (auto *b = qobject_cast<QPushButton *>(w)) {
                EXPECT_LE(fm.horizontalAdvance(b->text().remove(u'&')), w->width() - 4);
            }
            if (auto *b = qobject_cast<QCheckBox *>(w)) {
                for (const QString &line : b->text().remove(u'&').split(u'\n'))
                    EXPECT_LE(fm.horizontalAdvance(line) + 16, w->width()) << line.toStdString();
            }
        }
        if (c.id == 102) {
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(hDlg, 1003))) << "Stop starts hidden";
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(hDlg, 1002)));
            EXPECT_EQ(GetFocus(), GetDlgItem(hDlg, 1004)) << "the check box is the first tab stop";
        } else {
            EXPECT_EQ(GetFocus(), GetDlgItem(hDlg, 1005));
        }
        DestroyWindow(hDlg);
    }
}
