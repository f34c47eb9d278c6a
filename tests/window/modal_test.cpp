// Modal loops: EndDialog's result, the close request becoming IDCANCEL, the quit request
// ending nested loops, message boxes answered by the user while the owner's timer ticks.

#include "dlgbuild.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

using namespace wndtest;

namespace {

// Posted, not sent, so the step runs from the dialog's own modal loop after WM_INITDIALOG has
// returned; a step taken during creation would not show what a running loop does.
constexpr UINT kStep = WM_USER + 1; // "go on with the test", posted from WM_INITDIALOG

LPCDLGTEMPLATEW SimpleTemplate(DlgBuilder &b, bool withCancel = false)
{
    // Every template gets a default OK button. Cancel is added only on request, for the test that
    // compares its handle with a message's lParam.
    b.Item(kStatic, u"text", 100, SS_LEFT | WS_VISIBLE, 5, 5, 60, 8)
        .Item(kButton, u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 5, 20, 40, 14);
    if (withCancel)
        b.Item(kButton, u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 50, 20, 40, 14);
    return b.Get();
}

// Runs fn inside the loop of whatever runs next, once it is running.
void Soon(std::function<void()> fn) { QTimer::singleShot(0, lb::QtApp(), std::move(fn)); }

// Answers the next message box by pressing a key on it, as the user would, once ready()
// says so (a bounded number of polls, so that a box that never gets ready still ends).
void AnswerBoxWith(int key, std::function<void(QMessageBox *)> check = nullptr,
                   std::function<bool()> ready = nullptr)
{
    // The application object owns the timer, because this function returns before the box exists;
    // the caller opens the box afterwards and blocks there.
    auto *poll = new QTimer(lb::QtApp());
    // Shared because the lambda's own captures are const; the count lives on the heap and is freed
    // with the connection.
    auto polls = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, key, check, ready, polls] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Until a box is up the poll just waits, and those rounds do not count towards the limit
        // below.
        if (!box || !box->isVisible())
            return;
        // The count rises only while a visible box is not ready. At 5 ms a round, 2000 rounds are
        // at least 10 seconds; the 2000th makes the comparison false, the key is pressed anyway,
        // and the caller's expectations fail instead of the test hanging.
        if (ready && !ready() && ++*polls < 2000)
            return;
        // Stopped before check and the key press, since both can process events and a timer still
        // running could then answer a second time. The delete is deferred because this lambda runs
        // from the timer's own signal.
        poll->stop();
        poll->deleteLater();
        if (check)
            check(box);
        // Last, because the key closes the box and check has to see it still open.
        QTest::keyClick(box, static_cast<Qt::Key>(key));
    });
    poll->start(5);
}

} // namespace

TEST(ModalDialog, EndDialogGivesItsResultAfterTheCurrentMessage)
{
    DlgBuilder b(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 100, 50, u"modal");
    DlgCtx ctx;
    bool returnedToProc = false;
    ctx.on = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (m == WM_INITDIALOG)
            PostMessageW(h, kStep, 0, 0);
        if (m == kStep) {
            EXPECT_TRUE(EndDialog(h, 42));
            returnedToProc = true; // EndDialog returns: the loop ends after this message
            EXPECT_TRUE(IsWindow(h));
            return true;
        }
        return false;
    };
    // Blocks until the dialog has ended, so the locals that the handler captures by reference
    // outlive every message it gets.
    INT_PTR r = DialogBoxIndirectParamW(nullptr, SimpleTemplate(b), nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&ctx));
    EXPECT_EQ(r, 42);
    EXPECT_TRUE(returnedToProc);
    EXPECT_EQ(std::count(ctx.messages.begin(), ctx.messages.end(), static_cast<UINT>(WM_DESTROY)), 1)
        << "the dialog is destroyed when its loop ends";

    // EndDialog inside WM_INITDIALOG: the loop never waits.
    DlgCtx now;
    // The result is set before the loop would take its first message; 7 must still come back,
    // though no later message ends this dialog.
    now.onInit = [](HWND h) { EndDialog(h, 7); };
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, SimpleTemplate(b), nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&now)), 7);
}

TEST(ModalDialog, CloseRequestBecomesCancelAndDoesNotEndTheDialogByItself)
{
    DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 100, 50, u"close");
    LPCDLGTEMPLATEW t = SimpleTemplate(b, true);
    // Three routes to the same request: the message itself, the widget's close, and the Escape
    // key. Each has to arrive as one IDCANCEL command.
    struct Case {
        const char *name;
        std::function<void(HWND)> close;
    } cases[] = {
        {"WM_CLOSE", [](HWND h) { SendMessageW(h, WM_CLOSE, 0, 0); }},
        {"close box", [](HWND h) { Widget(h)->close(); }},
        {"Escape", [](HWND) { Key(Qt::Key_Escape); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DlgCtx ctx;
        // Neither null nor a real handle, so a command that never came differs from one that came
        // with a null lParam.
        HWND seenCancelFrom = reinterpret_cast<HWND>(1);
        bool aliveAfter = false;
        ctx.on = [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
            if (m == WM_INITDIALOG)
                PostMessageW(h, kStep, 0, 0);
            if (m == kStep) {
                // The check right after this relies on the request having been handled by the time
                // close returns.
                c.close(h);
                // IDCANCEL was left to the default handling, which does not end the dialog.
                aliveAfter = IsWindow(h) && IsWindowVisible(h);
                // 99 is not IDCANCEL, which is 2, so getting 99 back shows that the result came
                // from here and not from the close request.
                EndDialog(h, 99);
                return true;
            }
            if (m == WM_COMMAND && LOWORD(wp) == IDCANCEL)
                seenCancelFrom = reinterpret_cast<HWND>(lp);
            return false;
        };
        HWND cancel = nullptr;
        // Taken while the dialog exists; after the loop only the handle's value is compared.
        ctx.onInit = [&](HWND h) { cancel = GetDlgItem(h, IDCANCEL); };
        EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t, nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&ctx)), 99);
        // Exactly one: a route that reported the cancel twice would give 2 here.
        EXPECT_EQ(ctx.Count(IDCANCEL, BN_CLICKED), 1);
        EXPECT_EQ(seenCancelFrom, cancel) << "lParam is the Cancel button";
        EXPECT_TRUE(aliveAfter);
    }
}

TEST(ModalDialog, QuitRequestEndsNestedLoopsAndIsTakenByTheOutermost)
{
    DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 100, 50, u"outer");
    LPCDLGTEMPLATEW t = SimpleTemplate(b);
    DlgCtx outer, inner;
    // A value that no path returns, so the 0 expected below can only come from the inner call
    // having returned.
    INT_PTR innerResult = -5;
    bool outerGoesOn = false;
    HWND hOuter = nullptr;
    outer.on = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (m == WM_INITDIALOG) {
            hOuter = h;
            PostMessageW(h, kStep, 0, 0);
        }
        if (m == kStep) {
            // The inner loop runs inside the outer dialog's handling of this message, so the outer
            // handler stays on the stack until the inner dialog is gone.
            innerResult = DialogBoxIndirectParamW(nullptr, t, h, TestDlgProc, reinterpret_cast<LPARAM>(&inner));
            outerGoesOn = true;
            return true;
        }
        // The main window's way: WM_DESTROY posts the quit request.
        if (m == WM_DESTROY)
            PostQuitMessage(0);
        return false;
    };
    bool ownerDisabled = false;
    inner.on = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (m == WM_INITDIALOG)
            PostMessageW(h, kStep, 0, 0);
        if (m == kStep) {
            // Read while the inner dialog is up, the only time the owner is expected to be
            // disabled.
            ownerDisabled = !IsWindowEnabled(hOuter);
            // Sending the message runs the outer handler, which posts the quit request while both
            // dialogs are still open. Neither handler calls EndDialog, so nothing else in this
            // test ends the two loops.
            SendMessageW(hOuter, WM_DESTROY, 0, 0);
            return true;
        }
        return false;
    };
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t, nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&outer)), 0);
    EXPECT_EQ(innerResult, 0) << "the inner loop ended by the quit request";
    EXPECT_TRUE(outerGoesOn) << "the outer message finished before its loop ended";
    EXPECT_TRUE(ownerDisabled) << "the owner takes no input while the inner dialog runs";
    EXPECT_FALSE(IsWindow(hOuter));

    // The outermost loop took the request: the next dialog runs normally.
    DlgCtx next;
    // A quit request left over from above would end this loop with 0 before the step could set 3.
    next.on = [](HWND h, UINT m, WPARAM, LPARAM) {
        if (m == WM_INITDIALOG)
            PostMessageW(h, kStep, 0, 0);
        if (m == kStep)
            EndDialog(h, 3);
        return m == kStep;
    };
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t, nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&next)), 3);
}

TEST(ModalDialog, MessageBoxKeepsTheOwnersTimerTickingAndReturnsTheAnswer)
{
    DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 100, 50, u"owner");
    DlgCtx ctx;
    int ticks = 0, ticksAtOpen = -1, ticksWhileOpen = 0;
    int answer = -1;
    bool ownerDisabled = false, ownerEnabledAfter = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ctx.on = [&](HWND h, UINT m, WPARAM wp, LPARAM) {
        switch (m) {
        case WM_INITDIALOG:
            SetTimer(h, 1, 10, nullptr);
            PostMessageW(h, kStep, 0, 0);
            return false;
        case WM_TIMER:
            EXPECT_EQ(wp, 1u);
            ++ticks;
            return true;
        case kStep:
            // Set up before MessageBoxW, which does not return until the box is answered. No event
            // is processed between here and that call, so ticksAtOpen is set before the first poll
            // reads it.
            AnswerBoxWith(
                Qt::Key_Return,
                [&, h](QMessageBox *box) {
                    // Noted from inside the box's loop; the matching check that the owner is
                    // enabled again comes after MessageBoxW returns and before the owner ends.
                    ownerDisabled = !IsWindowEnabled(h);
                    title = box->windowTitle();
                    text = box->text();
                    icon = box->icon();
                },
                [&] { return ticks - ticksAtOpen >= 3; });
            // Answer only after the timer ticked while the box was up.
            ticksAtOpen = ticks;
            answer = MessageBoxW(h, u"時を入力してください。", nullptr, MB_ICONEXCLAMATION | MB_OK);
            // If the box opened at tick 0, it is answered once ticks reaches 3 and this gives at
            // least 3. Had the poll limit run out instead, the figure would be lower and the last
            // expectation would fail.
            ticksWhileOpen = ticks - ticksAtOpen;
            ownerEnabledAfter = IsWindowEnabled(h);
            EndDialog(h, 1);
            return true;
        }
        return false;
    };
    ASSERT_EQ(DialogBoxIndirectParamW(nullptr, SimpleTemplate(b), nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&ctx)), 1);
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(title, QStringLiteral(u"エラー")) << "the default caption of a box without one";
    EXPECT_EQ(text, QStringLiteral(u"時を入力してください。"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(ownerEnabledAfter);
    EXPECT_GE(ticksWhileOpen, 3) << "the owner's WM_TIMER arrives inside the box's loop";
}

TEST(ModalDialog, MessageBoxButtonsIconsAndCaptions)
{
    // A null caption must give the default title. Escape on a box with only OK gives IDOK, while
    // with a Cancel button it gives IDCANCEL; Return presses the default button, so MB_DEFBUTTON2
    // on Yes/No gives IDNO.
    struct Case {
        const char *name;
        UINT type;
        const char16_t *caption;
        int key;
        int expect;
        QMessageBox::Icon icon;
        const char16_t *title;
    } cases[] = {
        {"OK by Enter", MB_OK | MB_ICONINFORMATION, u"Quorvane presents", Qt::Key_Return, IDOK,
         QMessageBox::Information, u"Quorvane presents"},
        {"OK by Escape", MB_OK | MB_ICONEXCLAMATION, nullptr, Qt::Key_Escape, IDOK, QMessageBox::Warning, u"エラー"},
        {"OK/Cancel by Escape", MB_OKCANCEL | MB_ICONQUESTION, u"q", Qt::Key_Escape, IDCANCEL, QMessageBox::Question,
         u"q"},
        {"Yes/No, default No", MB_YESNO | MB_ICONHAND | MB_DEFBUTTON2, nullptr, Qt::Key_Return, IDNO,
         QMessageBox::Critical, u"エラー"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Capturing the loop's locals by reference works because the MessageBoxW call below holds
        // this scope open until the box has been answered.
        AnswerBoxWith(c.key, [&](QMessageBox *box) {
            title = box->windowTitle();
            icon = box->icon();
        });
        EXPECT_EQ(MessageBoxW(nullptr, u"text", c.caption, c.type), c.expect);
        EXPECT_EQ(title, QString::fromUtf16(c.title));
        EXPECT_EQ(icon, c.icon);
    }
}

TEST(ModalDialog, MessageBoxShowsItsIconTheTextAndTheButtonsCentredBelow)
{
    struct Case {
        const char *name;
        UINT type;
        std::vector<QString> texts; // the buttons, left to right
        size_t def;                 // the one that looks default and has the focus
    } cases[] = {
        {"exclamation, OK", MB_OK | MB_ICONEXCLAMATION, {QStringLiteral("OK")}, 0},
        {"information, OK", MB_OK | MB_ICONINFORMATION, {QStringLiteral("OK")}, 0},
        {"question, yes/no/cancel, second default", MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2,
         {QString::fromUtf16(u"はい(&Y)"), QString::fromUtf16(u"いいえ(&N)"), QString::fromUtf16(u"キャンセル")}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expectations sit in a callback; without this flag a box that closed before it ran
        // would pass unchecked.
        bool checked = false;
        AnswerBoxWith(Qt::Key_Escape, [&](QMessageBox *box) {
            checked = true;
            // Lets pending layout work finish so that the positions read below are final. The poll
            // timer is already stopped, so this cannot start a second answer.
            QApplication::processEvents();
            // These are the object names Qt gives the labels inside its message box; the lookup
            // returns null if no child has the name.
            auto *icon = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
            auto *text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            // A failed ASSERT returns from this callback only, so the key is still pressed
            // afterwards and the box does not stay open.
            ASSERT_TRUE(icon && text);
            EXPECT_FALSE(icon->pixmap().isNull()) << "the box's own icon";
            EXPECT_LT(icon->geometry().right(), text->geometry().left()) << "icon left of the text";
            std::vector<QPushButton *> buttons;
            for (QAbstractButton *b : box->buttons())
                buttons.push_back(static_cast<QPushButton *>(b));
            // The list's order need not be the order on screen, so the buttons are sorted by x to
            // match the left-to-right texts and the default's index.
            std::sort(buttons.begin(), buttons.end(), [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
            ASSERT_EQ(buttons.size(), c.texts.size());
            QRect row;
            for (size_t i = 0; i < buttons.size(); ++i) {
                // The buttons may sit in a nested widget, so their positions are mapped to the box
                // before being compared with the text and the box's width.
                const QRect g(buttons[i]->mapTo(box, QPoint(0, 0)), buttons[i]->size());
                row |= g;
                EXPECT_EQ(buttons[i]->text(), c.texts[i]);
                EXPECT_TRUE(buttons[i]->icon().isNull()) << "a plain text button";
                // The mapped point is one past the label's last row: a label at y 20 with height
                // 30 gives 50, less 1 is 49, so a button may start at 50 at the earliest.
                EXPECT_GT(g.top(), text->mapTo(box, QPoint(0, text->height())).y() - 1) << "below the text";
                EXPECT_EQ(buttons[i]->isDefault(), i == c.def) << "button " << i;
            }
            // QRect's right is left + width - 1, so a centred row has left + right equal to the
            // box's width - 1. A row 80 wide in a box of 200 spans 60..139, and the sum is 199. A
            // difference of 2 in the sum is one pixel off centre.
            EXPECT_LE(std::abs((row.left() + row.right()) - (box->width() - 1)), 2)
                << "buttons " << row.left() << ".." << row.right() << " in a box " << box->width() << " wide";
            EXPECT_TRUE(buttons[c.def]->hasFocus());
        });
        MessageBoxW(nullptr, u"時刻設定に誤りがあります。", nullptr, c.type);
        EXPECT_TRUE(checked);
    }
}

TEST(ModalDialog, QuitRequestEndsAMessageBox)
{
    // Queued first because MessageBoxW blocks; the box's own loop then starts the poll.
    // AnswerBoxWith would not do here, since it always presses a key.
    Soon([] {
        auto *poll = new QTimer(lb::QtApp());
        QObject::connect(poll, &QTimer::timeout, poll, [poll] {
            if (!qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                return;
            poll->deleteLater();
            // Stopped so that the quit request is posted once; a second could be left for a later
            // loop to take.
            poll->stop();
            PostQuitMessage(0);
        });
        poll->start(5);
    });
    // 0 is no button's ID, so it tells the quit request apart from an answer of IDOK, which is 1.
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OK), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ModalDialog, BringingTheOwnerForwardBringsItsModalDialog)
{
    DlgBuilder b(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER, 0, 0, 100, 50, u"owner");
    LPCDLGTEMPLATEW t = SimpleTemplate(b);
    DlgCtx outer, inner;
    QWidget *activeAfter = nullptr, *innerWidget = nullptr;
    HWND hOuter = nullptr;
    outer.on = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (m == WM_INITDIALOG) {
            hOuter = h;
            PostMessageW(h, kStep, 0, 0);
        }
        if (m == kStep) {
            DialogBoxIndirectParamW(nullptr, t, h, TestDlgProc, reinterpret_cast<LPARAM>(&inner));
            EndDialog(h, 1);
        }
        return m == kStep;
    };
    inner.on = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (m == WM_INITDIALOG)
            PostMessageW(h, kStep, 0, 0);
        if (m == kStep) {
            innerWidget = Widget(h);
            // Asks for the outer window while the inner dialog blocks it. The active window is
            // read before EndDialog, as the inner dialog has to be open for the comparison to mean
            // anything.
            EXPECT_TRUE(lb::WndLocalSetForeground(hOuter));
            activeAfter = QApplication::activeWindow();
            EndDialog(h, 1);
        }
        return m == kStep;
    };
    ASSERT_EQ(DialogBoxIndirectParamW(nullptr, t, nullptr, TestDlgProc, reinterpret_cast<LPARAM>(&outer)), 1);
    // Without this, two null pointers would pass the comparison below. The widget itself is gone
    // by now, and only its address is compared.
    ASSERT_NE(innerWidget, nullptr);
    EXPECT_EQ(activeAfter, innerWidget) << "the modal dialog keeps the input";
}
