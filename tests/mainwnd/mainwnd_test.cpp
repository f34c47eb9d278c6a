// The main window and the alarm controller, on the real platform: the window layer on
// Qt's offscreen platform, the registry in this process's device root, a private
// PulseAudio daemon whose sink is the evidence of the sound and the volume, and the
// system's atd for the timed launch.

#include <gtest/gtest.h>

#include "core/controller.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/src/internal.h"
#include "platform/src/wnd_internal.h"
#include "platform/src/wnd_local.h"
#include "sound/alarmsound.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "support/xserver.h"
#include "ui/maindlg.h"
#include "ui/res/resource.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string U8(const std::u16string &s) { return lb::Utf8FromWide(s); }

const uint32_t kUserLevel = 0x6000; // the user's own sink level: 37.5 %

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(pulse.Start(&why)) << why;
        ASSERT_TRUE(pulse.SetSinkVolume(kUserLevel, kUserLevel));
        int st = 0;
        lbtest::Run("ps -C atd -o stat= | grep -qv '^Z'", &st);
        ASSERT_EQ(st, 0) << "atd is not running; the timed launch needs it (start it with /usr/sbin/atd)";

        // The program entry's start values, as WinMain leaves them.
        g_hInst = GetModuleHandleW(NULL);
        g_pszCmdLine = cmdLine.data();
        ZeroMemory(g_szWave, sizeof(g_szWave));
        lstrcpyW(g_szNext, u"設定されていません");
        g_atAlarm = AlarmTime{};
        g_atNext = AlarmTime{};
        g_nAlarmInterval = 5;
        g_nVolCtrl = 1;
        g_bAlarm = FALSE;
        g_bUseBeep = FALSE;
        WCHAR path[MAX_PATH];
        GetModuleFileNameW(g_hInst, path, MAX_PATH);
        exe = path;
    }

    void TearDown() override
    {
        if (hMain)
            DestroyWindow(hMain);
        StopAlarmSound();
        CeRunAppAtTime(exe.c_str(), nullptr); // no job of ours may outlive the test
    }

    static const DLGTEMPLATE *MainTemplate()
    {
        HRSRC hRsrc = FindResourceW(GetModuleHandleW(NULL), MAKEINTRESOURCE(IDD_MAIN), RT_DIALOG);
        return hRsrc ? static_cast<const DLGTEMPLATE *>(LockResource(LoadResource(GetModuleHandleW(NULL), hRsrc)))
                     : nullptr;
    }

    // Opens the main window modelessly, as the program would, with the given command line.
    void Open(const std::u16string &line = u"")
    {
        cmdLine = line;
        g_pszCmdLine = cmdLine.data();
        hMain = CreateDialogIndirectParamW(g_hInst, MainTemplate(), NULL, MainDlgProc, 0);
        ASSERT_NE(hMain, nullptr);
        QApplication::processEvents();
    }

    void Store(const char *name, DWORD value)
    {
        HKEY hKey;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Quorvane\\Lunabell\\Setting", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        std::u16string n = lb::WideFromUtf8(name);
        RegSetValueExW(hKey, n.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
        RegCloseKey(hKey);
    }

    void Forget(const char *name)
    {
        HKEY hKey;
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Quorvane\\Lunabell\\Setting", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &hKey, nullptr);
        std::u16string n = lb::WideFromUtf8(name);
        RegDeleteValueW(hKey, n.c_str());
        RegCloseKey(hKey);
    }

    DWORD Stored(const char *name)
    {
        HKEY hKey;
        DWORD value = 0xDEADBEEF, type, size = 4;
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Quorvane\\Lunabell\\Setting", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &hKey, nullptr);
        std::u16string n = lb::WideFromUtf8(name);
        RegQueryValueExW(hKey, n.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
        RegCloseKey(hKey);
        return value;
    }

    std::string Text(int id)
    {
        WCHAR buf[64] = {};
        GetWindowTextW(GetDlgItem(hMain, id), buf, 64);
        return lb::Utf8FromWide(buf);
    }

    // The label of a ring made between `since` and now (a minute may have begun meanwhile).
    static ::testing::AssertionResult ShowsRingSince(const std::string &shown, time_t since, int minutes)
    {
        if (shown == LabelForPlus(since, minutes) || shown == LabelForPlus(time(nullptr), minutes))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "shows \"" << shown << "\", not \"" << LabelForPlus(since, minutes)
                                             << "\"";
    }
    bool Visible(int id) { return IsWindowVisible(GetDlgItem(hMain, id)) != FALSE; }
    bool Checked() { return SendMessageW(GetDlgItem(hMain, IDC_ALARM), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void Click(int id)
    {
        SendMessageW(hMain, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(hMain, id));
    }
    void ClickAlarm(bool check)
    {
        SendMessageW(GetDlgItem(hMain, IDC_ALARM), BM_SETCHECK, check ? BST_CHECKED : BST_UNCHECKED, 0);
        Click(IDC_ALARM);
    }

    // Our pending launches, as atd's queue shows them.
    int Jobs() { return static_cast<int>(lbtest::PendingLaunches().size()); }

    uint32_t SinkLeft()
    {
        uint32_t l = 0, r = 0;
        pulse.SinkVolume(l, r);
        return l;
    }
    bool Sounding()
    {
        lbtest::Recording rec = pulse.Record(300);
        return rec.Frames() > 0 && rec.Peak(0, rec.Frames()) > 3000;
    }
    // Silent soon: what the server still held when the sound stopped may play out, and
    // a loaded machine (a sanitizer build) takes its time.
    bool Silenced()
    {
        return lbtest::WaitFor(3000, [&] { return !Sounding(); });
    }

    // The label of a ring registered at `at`: that time plus the interval.
    static std::string LabelForPlus(time_t at, int minutes)
    {
        time_t t = at + minutes * 60;
        struct tm tm;
        localtime_r(&t, &tm);
        WCHAR buf[64];
        wsprintfW(buf, u"次回: %d/%d/%d %d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
        return lb::Utf8FromWide(buf);
    }

    lbtest::PulseServer pulse;
    std::u16string cmdLine;
    std::u16string exe;
    HWND hMain = nullptr;
};

TEST_F(MainWindow, OpensWithTheStoredStateAndReplacesEveryPlaceholder)
{
    Open();
    EXPECT_EQ(Text(IDC_NEXT), "設定されていません");
    EXPECT_EQ(Text(IDC_ALARM), "0:00に鳴らす\n(5分後に繰り返し)");
    EXPECT_FALSE(Checked());
    EXPECT_TRUE(Visible(IDC_SETTING));
    EXPECT_FALSE(Visible(IDC_STOP));
    for (int id : {IDC_DATE, IDC_TIME}) {
        std::string t = Text(id);
        EXPECT_FALSE(t.empty() || t == "YYYY/MM/DD" || t == "HH:MM:SS") << "control " << id << ": " << t;
    }
    // The load made the key; the clock timer keeps the date and time fresh.
    SetWindowTextW(GetDlgItem(hMain, IDC_TIME), u"x");
    QTest::qWait(700);
    EXPECT_NE(Text(IDC_TIME), "x");
    DestroyWindow(hMain);

    Store("bAlarm", 1);
    Store("nHour", 7);
    Store("nMinute", 5);
    Store("nAlarmInterval", 10);
    Open();
    EXPECT_TRUE(Checked());
    EXPECT_FALSE(Visible(IDC_SETTING));
    EXPECT_FALSE(Visible(IDC_STOP));
    EXPECT_EQ(Text(IDC_ALARM), "7:05に鳴らす\n(10分後に繰り返し)");
}

TEST_F(MainWindow, RingsAtOpeningOnlyForATimedStartOfAnArmedAlarm)
{
    struct Case {
        std::u16string line;
        DWORD armed;
        bool rings;
    } cases[] = {
        {u"AppRunAtTime", 1, true},
        {u"AppRunAtTime and more", 1, true},
        {u"apprunattime", 1, false},
        {u"", 1, false},
        {u"AppRunAtTim", 1, false},
        {u"AppRunAtTime", 0, false},
    };
    for (const Case &c : cases) {
        Store("bAlarm", c.armed);
        Forget("strNext"); // an earlier case's ring saved its label
        lstrcpyW(g_szNext, u"設定されていません");
        const time_t opened = time(nullptr);
        Open(c.line);
        SCOPED_TRACE("command line \"" + U8(c.line) + "\", armed " + std::to_string(c.armed));
        EXPECT_EQ(Visible(IDC_STOP), c.rings);
        EXPECT_EQ(Sounding(), c.rings);
        if (c.rings) {
            EXPECT_TRUE(ShowsRingSince(Text(IDC_NEXT), opened, 5)) << "the label shows the ring's new registration";
            EXPECT_EQ(Jobs(), 1);
        } else {
            EXPECT_EQ(Text(IDC_NEXT), "設定されていません");
        }
        DestroyWindow(hMain);
        hMain = nullptr;
        StopAlarmSound();
        CeRunAppAtTime(exe.c_str(), nullptr);
    }
}

TEST_F(MainWindow, ControllerWalksThroughItsStates)
{
    Open();
    // A ring while disarmed changes nothing.
    SendMessageW(hMain, WM_RINGALARM, 0, 0);
    EXPECT_FALSE(Visible(IDC_STOP));
    EXPECT_TRUE(Visible(IDC_SETTING));
    EXPECT_EQ(Text(IDC_NEXT), "設定されていません");
    EXPECT_EQ(Jobs(), 0);

    // Disarmed -> Armed: the set time goes to the next occurrence (0:00 tomorrow, unless
    // the test runs in the first minute of the day).
    ClickAlarm(true);
    EXPECT_TRUE(g_bAlarm);
    EXPECT_EQ(Stored("bAlarm"), 1u);
    EXPECT_FALSE(Visible(IDC_SETTING));
    EXPECT_FALSE(Visible(IDC_STOP));
    EXPECT_EQ(Text(IDC_NEXT).rfind("次回: ", 0), 0u) << Text(IDC_NEXT);
    EXPECT_EQ(Text(IDC_NEXT).substr(Text(IDC_NEXT).size() - 5), " 0:00");
    EXPECT_EQ(Jobs(), 1);
    EXPECT_EQ(SinkLeft(), kUserLevel);

    // Armed -> Ringing: re-registered at now + interval, Stop shown, full volume, sound.
    const time_t rang = time(nullptr);
    SendMessageW(hMain, WM_RINGALARM, 0, 0);
    EXPECT_TRUE(Visible(IDC_STOP));
    EXPECT_FALSE(Visible(IDC_SETTING));
    EXPECT_TRUE(ShowsRingSince(Text(IDC_NEXT), rang, 5));
    EXPECT_EQ(U8(g_szNext), Text(IDC_NEXT));
    EXPECT_EQ(Jobs(), 1);
    EXPECT_EQ(SinkLeft(), 0x10000u);
    EXPECT_TRUE(Sounding());
    EXPECT_NE(GetFocus(), GetDlgItem(hMain, IDC_STOP)) << "the ring does not move the keyboard focus";

    // Ringing -> ring again: still ringing; the raised level is not taken for the user's.
    SendMessageW(hMain, WM_RINGALARM, 0, 0);
    EXPECT_TRUE(Visible(IDC_STOP));
    EXPECT_EQ(Jobs(), 1);

    // Ringing -> Stop: armed and silent, the user's level back, the launch still pending.
    Click(IDC_STOP);
    EXPECT_FALSE(Visible(IDC_STOP));
    EXPECT_FALSE(Visible(IDC_SETTING));
    EXPECT_TRUE(Checked());
    EXPECT_TRUE(g_bAlarm);
    EXPECT_TRUE(Silenced());
    EXPECT_EQ(SinkLeft(), kUserLevel);
    EXPECT_EQ(Jobs(), 1);

    // Ringing -> box cleared: Stop hidden, silent, registration cleared, Settings shown.
    SendMessageW(hMain, WM_RINGALARM, 0, 0);
    ASSERT_TRUE(Visible(IDC_STOP));
    ClickAlarm(false);
    EXPECT_FALSE(Visible(IDC_STOP));
    EXPECT_TRUE(Visible(IDC_SETTING));
    EXPECT_TRUE(Silenced());
    EXPECT_EQ(SinkLeft(), kUserLevel);
    EXPECT_EQ(Jobs(), 0);
    EXPECT_EQ(Text(IDC_NEXT), "設定されていません");
    EXPECT_EQ(Stored("bAlarm"), 0u);
}

TEST_F(MainWindow, OnlyClicksFromItsOwnControlsCount)
{
    Open();
    SendMessageW(GetDlgItem(hMain, IDC_ALARM), BM_SETCHECK, BST_CHECKED, 0);
    // A notification other than a click, and a click that names another window.
    SendMessageW(hMain, WM_COMMAND, MAKEWPARAM(IDC_ALARM, 5), (LPARAM)GetDlgItem(hMain, IDC_ALARM));
    SendMessageW(hMain, WM_COMMAND, MAKEWPARAM(IDC_ALARM, BN_CLICKED), (LPARAM)GetDlgItem(hMain, IDC_NEXT));
    EXPECT_FALSE(g_bAlarm);
    EXPECT_EQ(Jobs(), 0);
    // Any timer identifier refreshes the clock.
    SetWindowTextW(GetDlgItem(hMain, IDC_DATE), u"x");
    SendMessageW(hMain, WM_TIMER, 77, 0);
    EXPECT_NE(Text(IDC_DATE), "x");
}

// Runs the main window modally, as WinMain does, with script run from inside its loop.
INT_PTR RunModal(std::function<void(HWND)> script)
{
    static std::function<void(HWND)> s_script;
    s_script = std::move(script);
    lb::QtApp(); // the script's timer needs the application that the dialog will run in
    QTimer::singleShot(300, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QString::fromUtf8("Tavi目覚まし時計")) {
                HWND h = nullptr;
                EnumWindows(
                    [](HWND hw, LPARAM lp) -> BOOL {
                        WCHAR t[32] = {};
                        GetWindowTextW(hw, t, 32);
                        if (lstrcmpW(t, u"Tavi目覚まし時計") == 0) {
                            *reinterpret_cast<HWND *>(lp) = hw;
                            return FALSE;
                        }
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&h));
                s_script(h);
                return;
            }
    });
    HRSRC hRsrc = FindResourceW(g_hInst, MAKEINTRESOURCE(IDD_MAIN), RT_DIALOG);
    return DialogBoxIndirectParamW(g_hInst, (LPCDLGTEMPLATEW)LoadResource(g_hInst, hRsrc), NULL, MainDlgProc, 0);
}

TEST_F(MainWindow, EnterAndTheCloseBoxSaveSilenceAndEndTheLoop)
{
    for (bool byEnter : {true, false}) {
        SCOPED_TRACE(byEnter ? "Enter" : "close box");
        Store("bAlarm", 1);
        cmdLine = u"AppRunAtTime";
        g_pszCmdLine = cmdLine.data();
        bool rang = false;
        RunModal([&](HWND h) {
            rang = IsWindowVisible(GetDlgItem(h, IDC_STOP)) && SinkLeft() == 0x10000u;
            g_nAlarmInterval = 12; // changed in memory only: the close must save it
            QWidget *w = QApplication::activeWindow();
            if (byEnter && w)
                QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return);
            else
                SendMessageW(h, WM_CLOSE, 0, 0);
        });
        EXPECT_TRUE(rang);
        EXPECT_EQ(Stored("nAlarmInterval"), 12u);
        EXPECT_TRUE(Silenced());
        EXPECT_EQ(SinkLeft(), kUserLevel);
        EXPECT_EQ(Jobs(), 1) << "the next ring stays registered after closing";
        CeRunAppAtTime(exe.c_str(), nullptr);
        g_nAlarmInterval = 5;
    }
}

TEST_F(MainWindow, ConfirmedSettingsArmWithTheNewTimeAndCancelChangesNothing)
{
    Open(); // the application exists from here on, for the timers below
    // Cancel (Escape) first: nothing changes.
    QTimer::singleShot(300, [] {
        if (QWidget *dlg = QApplication::activeModalWidget())
            QTest::keyClick(dlg->focusWidget() ? dlg->focusWidget() : dlg, Qt::Key_Escape);
    });
    Click(IDC_SETTING);
    EXPECT_FALSE(g_bAlarm);
    EXPECT_TRUE(Visible(IDC_SETTING));
    EXPECT_EQ(Jobs(), 0);

    // Then OK with a new time typed into the hour box.
    g_atAlarm.nHour = 6;
    g_atAlarm.nMinute = 30;
    QTimer::singleShot(300, [] {
        if (QWidget *dlg = QApplication::activeModalWidget())
            QTest::keyClick(dlg->focusWidget() ? dlg->focusWidget() : dlg, Qt::Key_Return);
    });
    Click(IDC_SETTING);
    EXPECT_TRUE(g_bAlarm);
    EXPECT_TRUE(Checked());
    EXPECT_FALSE(Visible(IDC_SETTING));
    EXPECT_EQ(Text(IDC_ALARM), "6:30に鳴らす\n(5分後に繰り返し)");
    EXPECT_EQ(Text(IDC_NEXT).substr(Text(IDC_NEXT).size() - 5), " 6:30");
    EXPECT_EQ(Jobs(), 1);
    EXPECT_EQ(Stored("nHour"), 6u);
    EXPECT_EQ(Stored("bAlarm"), 1u);
}

TEST_F(MainWindow, TabAndEnterReachTheButtonsAndStopPassesTheFocusBack)
{
    Open();
    auto key = [](Qt::Key k) {
        QWidget *w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr) << "nothing has the keyboard focus";
        QTest::keyClick(w, k);
        QApplication::processEvents();
    };
    auto looksDefault = [&](int id) { return static_cast<QPushButton *>(lb::WndWidget(GetDlgItem(hMain, id)))->isDefault(); };
    EXPECT_EQ(GetFocus(), GetDlgItem(hMain, IDC_ALARM)) << "the first tab stop";
    EXPECT_FALSE(looksDefault(IDC_SETTING)) << "the window has no default button";
    key(Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), GetDlgItem(hMain, IDC_SETTING));
    EXPECT_TRUE(looksDefault(IDC_SETTING)) << "the focused push button looks default";
    // Enter presses Settings: the settings dialog opens (and is cancelled).
    bool opened = false;
    QTimer::singleShot(300, [&] {
        if (QWidget *dlg = QApplication::activeModalWidget()) {
            opened = dlg->windowTitle() == QString::fromUtf16(u"設定");
            QTest::keyClick(dlg->focusWidget() ? dlg->focusWidget() : dlg, Qt::Key_Escape);
        }
    });
    key(Qt::Key_Return);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(IsWindow(hMain)) << "Enter on Settings must not close the program";
    key(Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), GetDlgItem(hMain, IDC_ALARM)) << "round to the check box";
    EXPECT_FALSE(looksDefault(IDC_SETTING));

    // Ringing: Tab reaches Stop, Enter presses it, and the focus comes back to the box.
    ClickAlarm(true);
    SendMessageW(hMain, WM_RINGALARM, 0, 0);
    ASSERT_TRUE(Visible(IDC_STOP));
    SetFocus(GetDlgItem(hMain, IDC_ALARM));
    key(Qt::Key_Tab);
    ASSERT_EQ(GetFocus(), GetDlgItem(hMain, IDC_STOP));
    EXPECT_TRUE(looksDefault(IDC_STOP));
    key(Qt::Key_Return);
    EXPECT_FALSE(Visible(IDC_STOP));
    EXPECT_FALSE(Sounding());
    EXPECT_TRUE(IsWindow(hMain));
    EXPECT_EQ(GetFocus(), GetDlgItem(hMain, IDC_ALARM)) << "the focus left the hidden Stop button";
}

TEST(ClockFont, HeightFollowsTheScreenResolutionTruncated)
{
    // h = dpi * 240 / 720, truncated, negative: the character height.
    HDC hDC = GetDC(NULL);
    int dpi = GetDeviceCaps(hDC, LOGPIXELSY);
    ReleaseDC(NULL, hDC);
    ASSERT_GT(dpi, 0);
    HFONT hFont = CreateClockFont(240, u"ＭＳＰゴシック");
    ASSERT_NE(hFont, nullptr);
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(hFont, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
    EXPECT_EQ(lf.lfHeight, -(dpi * 240 / 720));
    EXPECT_EQ(lb::Utf8FromWide(lf.lfFaceName), "ＭＳＰゴシック");
    EXPECT_EQ(lf.lfWeight, 0);
    EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
}

} // namespace
