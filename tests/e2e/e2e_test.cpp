// The built program, end to end: under a private X server, driven with xdotool as a
// user would, its pending launch on the private user manager or atd that the test
// starts, its state read back from the registry file, the pending launch, the sound
// server and (through the window station) its own windows.

#include <gtest/gtest.h>

#include "platform/src/internal.h"
#include "support/clock.h"
#include "support/launchsvc.h"
#include "support/pulse.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include <QApplication>
#include <QTest>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint32_t kUserLevel = 0x6000; // the user's own sink level: 37.5 %
const char kTitle[] = "Tavi目覚まし時計";
const char16_t kTitleW[] = u"Tavi目覚まし時計";

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::vector<HWND> MainWindows() { return lbtest::MainWindows(); }
std::string ChildText(HWND hMain, int id) { return lbtest::ControlText(hMain, id); }

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lbtest::LaunchServiceMissing().empty())
            GTEST_SKIP() << lbtest::LaunchServiceMissing();
        if (WantedBackend() == "systemd" && !lbtest::BuildClosedToOthers().empty())
            GTEST_SKIP() << lbtest::BuildClosedToOthers();
        std::string why;
        ASSERT_TRUE(lbtest::UseLaunchService(manager, WantedBackend(), &backend, &why)) << why;
        RecordProperty("launch_backend", backend);
        // Started as the user the test now acts as, who may then stop it.
        x = std::make_unique<lbtest::XServer>();
        if (!x->Ok())
            GTEST_FAIL() << "no X server for the end-to-end run: " << x->Error();
        ASSERT_TRUE(pulse.Start(&why)) << why;
        ASSERT_TRUE(pulse.SetSinkVolume(kUserLevel, kUserLevel));
        setenv("DISPLAY", x->Display().c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        program = lbtest::ProgramPath().string();
        // The session's environment, as a desktop login gives it to the manager.
        if (manager.Running())
            manager.Systemctl("set-environment DISPLAY=" + x->Display() + " PULSE_SERVER=" + pulse.Server());
    }

    // The launch service the test wants; empty for whichever the machine gives.
    virtual std::string WantedBackend() { return ""; }

    void TearDown() override
    {
        // Every at job this run made goes, also when a check failed half-way.
        std::u16string path = lb::WideFromUtf8(program);
        CeRunAppAtTime(path.c_str(), nullptr);
    }

    std::unique_ptr<lbtest::Child> Start(const std::vector<std::string> &args = {},
                                         const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<lbtest::Child>(argv, env);
    }

    // The one main window, once it is there.
    HWND WaitMain(int ms = 15000)
    {
        HWND h = nullptr;
        lbtest::WaitFor(ms, [&] {
            std::vector<HWND> w = MainWindows();
            h = w.empty() ? nullptr : w.front();
            return h != nullptr;
        });
        return h;
    }

    std::string XWindow(const std::string &name)
    {
        return Trim(lbtest::Run("xdotool search --sync --onlyvisible --name " + lbtest::ShellQuote("^" + name + "$") +
                                " 2>/dev/null | head -n 1"));
    }

    void Keys(const std::string &window, const std::string &keys)
    {
        lbtest::Run("xdotool windowfocus --sync " + window + " key --delay 60 " + keys + " 2>/dev/null");
    }

    void Type(const std::string &window, const std::string &text)
    {
        lbtest::Run("xdotool windowfocus --sync " + window + " type --delay 60 " + lbtest::ShellQuote(text));
    }

    std::string RegValue(const char *name) { return lbtest::RegHex(name); }
    std::string RegText(const char *name) { return lbtest::RegString(name); }

    // Our launch jobs: those whose script names this device root.
    std::vector<std::string> Jobs()
    {
        std::vector<std::string> jobs;
        for (const lbtest::AtJob &j : lbtest::PendingLaunches())
            jobs.push_back(std::to_string(j.nJob));
        return jobs;
    }

    bool Sounding()
    {
        lbtest::Recording rec = pulse.Record(300);
        return rec.Frames() > 0 && rec.Peak(0, rec.Frames()) > 3000;
    }

    uint32_t SinkLeft()
    {
        uint32_t l = 0, r = 0;
        pulse.SinkVolume(l, r);
        return l;
    }

    lbtest::UserManager manager; // first made, last gone: it gives this process back its user
    std::unique_ptr<lbtest::XServer> x;
    lbtest::PulseServer pulse;
    std::string program;
    std::string backend;
};

TEST_F(EndToEnd, ArmEditCloseRestartAndHandOver)
{
    auto first = Start();
    HWND hMain = WaitMain();
    ASSERT_NE(hMain, nullptr) << "the main window did not appear";
    std::string win = XWindow(kTitle);
    ASSERT_FALSE(win.empty());
    EXPECT_EQ(ChildText(hMain, 1017), "設定されていません");
    EXPECT_TRUE(Jobs().empty());

    // The alarm box has the focus: Space arms it for 0:00, the stored time.
    Keys(win, "space");
    ASSERT_TRUE(lbtest::WaitFor(5000, [&] { return ChildText(hMain, 1017).rfind("次回: ", 0) == 0; }))
        << ChildText(hMain, 1017);
    EXPECT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(RegValue("bAlarm"), "01000000");
    EXPECT_EQ(RegText("strNext"), ChildText(hMain, 1017));

    // Clearing it removes the job; then Settings (Alt+S) edits and arms.
    Keys(win, "space");
    ASSERT_TRUE(lbtest::WaitFor(5000, [&] { return ChildText(hMain, 1017) == "設定されていません"; }));
    EXPECT_TRUE(Jobs().empty());
    Keys(win, "alt+s");
    std::string dlg = XWindow("設定");
    ASSERT_FALSE(dlg.empty()) << "the settings dialog did not open";
    // Focus order: the beep box (the wave list is disabled), hour, minute, interval.
    Keys(dlg, "Tab");
    Type(dlg, "6");
    Keys(dlg, "Tab");
    Type(dlg, "30");
    Keys(dlg, "Tab");
    Type(dlg, "10");
    Keys(dlg, "Return");
    ASSERT_TRUE(lbtest::WaitFor(5000, [&] { return ChildText(hMain, 1017).find(" 6:30") != std::string::npos; }))
        << ChildText(hMain, 1017);
    EXPECT_EQ(ChildText(hMain, 1004), "6:30に鳴らす\n(10分後に繰り返し)");
    EXPECT_EQ(SendMessageW(GetDlgItem(hMain, 1004), BM_GETCHECK, 0, 0), BST_CHECKED);
    std::vector<std::string> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    std::string label = ChildText(hMain, 1017);

    // Enter (no push button has the focus) closes and saves.
    Keys(win, "Return");
    EXPECT_EQ(first->Wait(10000), 0);
    EXPECT_EQ(RegValue("nHour"), "06000000");
    EXPECT_EQ(RegValue("nMinute"), "1E000000");
    EXPECT_EQ(RegValue("nAlarmInterval"), "0A000000");
    EXPECT_EQ(RegText("strNext"), label);
    EXPECT_EQ(Jobs(), jobs) << "the pending launch outlives the program";

    // A restart shows the saved label and the armed box.
    auto second = Start();
    hMain = WaitMain();
    ASSERT_NE(hMain, nullptr);
    win = XWindow(kTitle);
    EXPECT_EQ(ChildText(hMain, 1017), label);
    EXPECT_EQ(SendMessageW(GetDlgItem(hMain, 1004), BM_GETCHECK, 0, 0), BST_CHECKED);

    // A plain second start raises the first and ends; nothing rings.
    auto plain = Start();
    EXPECT_EQ(plain->Wait(10000), 0);
    EXPECT_EQ(Trim(lbtest::Run("xdotool getwindowfocus")), win);
    EXPECT_FALSE(Sounding());
    EXPECT_EQ(MainWindows().size(), 1u);

    // A timed start makes the armed one ring, and ends after the ring was handled.
    auto timed = Start({"AppRunAtTime"});
    EXPECT_EQ(timed->Wait(10000), 0);
    EXPECT_TRUE(lbtest::WaitFor(3000, [&] { return Sounding(); })) << "no sound after the hand-off";
    EXPECT_NE(ChildText(hMain, 1017), label) << "the next ring was not registered anew";
    EXPECT_EQ(RegText("strNext"), ChildText(hMain, 1017));
    EXPECT_EQ(SinkLeft(), 0x10000u) << "full volume while ringing";

    // Closing while it rings silences it and gives the volume back.
    Keys(win, "Return");
    EXPECT_EQ(second->Wait(10000), 0);
    EXPECT_FALSE(Sounding());
    EXPECT_EQ(SinkLeft(), kUserLevel);
    EXPECT_EQ(Jobs().size(), 1u);
}

namespace {

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

class TimedRing : public EndToEnd, public ::testing::WithParamInterface<const char *> {
protected:
    std::string WantedBackend() override { return GetParam(); }
};

} // namespace

TEST_P(TimedRing, StartAtTheMinuteRingsFromSecondZero)
{
    auto first = Start();
    HWND hMain = WaitMain();
    ASSERT_NE(hMain, nullptr);
    std::string win = XWindow(kTitle);

    // The alarm two minutes on (three when this one is nearly over), so that the launch,
    // which starts the program ahead of the minute, is still pending when looked at.
    time_t now = time(nullptr);
    time_t ring = now - now % 60 + (now % 60 > 45 ? 180 : 120);
    struct tm rt;
    localtime_r(&ring, &rt);
    Keys(win, "alt+s");
    std::string dlg = XWindow("設定");
    ASSERT_FALSE(dlg.empty());
    Keys(dlg, "Tab");
    Type(dlg, std::to_string(rt.tm_hour));
    Keys(dlg, "Tab");
    Type(dlg, std::to_string(rt.tm_min));
    Keys(dlg, "Return");
    ASSERT_TRUE(lbtest::WaitFor(5000, [&] { return Jobs().size() == 1; })) << ChildText(hMain, 1017);
    Keys(win, "Return");
    ASSERT_EQ(first->Wait(10000), 0);
    EXPECT_TRUE(MainWindows().empty());

    // Started ahead of the minute, the program waits for its second 0: no window before.
    bool early = false;
    while (Now() < ring - 0.2) {
        if (Now() > ring - 1.5 && !MainWindows().empty())
            early = true;
        usleep(100000);
    }
    EXPECT_FALSE(early) << "the program opened before second 0 of its minute";
    HWND hRung = WaitMain(60000);
    ASSERT_NE(hRung, nullptr) << "the " << backend << " did not start the program for the ring";
    EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return Sounding(); })) << "the started program did not ring";
    EXPECT_EQ(Jobs().size(), 1u) << "the ring registers the next one";
    SendMessageW(hRung, WM_CLOSE, 0, 0);
    EXPECT_TRUE(lbtest::WaitFor(10000, [&] { return MainWindows().empty(); }));
    EXPECT_FALSE(Sounding());
}

INSTANTIATE_TEST_SUITE_P(Backends, TimedRing, ::testing::Values("systemd", "at"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param) == "at" ? "Atd" : "UserManager";
                         });

TEST_F(EndToEnd, TwentySimultaneousStartsLeaveOneWindow)
{
    std::vector<std::unique_ptr<lbtest::Child>> starts;
    for (int i = 0; i < 20; ++i)
        starts.push_back(Start());
    ASSERT_NE(WaitMain(), nullptr);
    int exited = 0;
    for (auto &c : starts)
        if (c->Wait(15000) == 0)
            ++exited;
    EXPECT_EQ(exited, 19);
    EXPECT_EQ(MainWindows().size(), 1u);
    for (HWND h : MainWindows())
        SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_TRUE(lbtest::WaitFor(10000, [&] { return MainWindows().empty(); }));
}

TEST_F(EndToEnd, TerminationSavesAndGivesTheVolumeBack)
{
    auto first = Start({"AppRunAtTime"});
    HWND hMain = WaitMain();
    ASSERT_NE(hMain, nullptr);
    // Not armed: a timed start opens normally and rings nothing.
    EXPECT_FALSE(Sounding());
    std::string win = XWindow(kTitle);
    Keys(win, "space");
    ASSERT_TRUE(lbtest::WaitFor(5000, [&] { return Jobs().size() == 1; }));
    SendMessageW(hMain, 1124 /* the ring message */, 0, 0);
    ASSERT_TRUE(lbtest::WaitFor(3000, [&] { return Sounding(); }));
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(10000), 0);
    EXPECT_FALSE(Sounding());
    EXPECT_EQ(SinkLeft(), kUserLevel);
    EXPECT_EQ(RegValue("bAlarm"), "01000000");
}

} // namespace

namespace {

// A stand-in for a first instance: it holds the program's mutex and, once it is "open",
// a window with the main window's caption whose procedure counts the rings it gets.
int g_nRings;

BOOL CALLBACK RingCountProc(HWND, UINT uMsg, WPARAM, LPARAM)
{
    if (uMsg == 1124) { // the ring message
        ++g_nRings;
        return TRUE;
    }
    return uMsg == WM_INITDIALOG;
}

std::vector<WORD> CaptionOnlyTemplate()
{
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / 2, 0);
    auto *d = reinterpret_cast<DLGTEMPLATE *>(t.data());
    d->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    d->cx = 60;
    d->cy = 30;
    t.push_back(0); // no menu
    t.push_back(0); // the standard dialog class
    for (const char16_t *p = kTitleW; *p; ++p)
        t.push_back(*p);
    t.push_back(0);
    return t;
}

// Serves this process's windows while waiting for a child to end.
int WaitServing(lbtest::Child &c, int ms)
{
    lbtest::WaitFor(ms, [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        return !c.Running();
    });
    return c.Wait(0);
}

class StartRaces : public EndToEnd {
protected:
    void Arm()
    {
        // Armed for a ring, as a saved session leaves it.
        HKEY hKey;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Quorvane\\Lunabell\\Setting", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        DWORD one = 1;
        RegSetValueExW(hKey, u"bAlarm", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4);
        RegCloseKey(hKey);
    }
};

TEST_F(StartRaces, TimedStartWaitsForAnInstanceStillOpening)
{
    Arm();
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, u"Harwenick");
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    // A plain start that finds the mutex but no window gives up at once.
    auto plain = Start();
    EXPECT_EQ(WaitServing(*plain, 3000), 0);

    // A timed start waits; the window that appears a second later gets the ring.
    g_nRings = 0;
    auto timed = Start({"AppRunAtTime"});
    QTest::qWait(1000);
    EXPECT_TRUE(timed->Running()) << "the timed start gave up while the first instance was opening";
    std::vector<WORD> tmpl = CaptionOnlyTemplate();
    HWND hFirst = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), nullptr,
                                             RingCountProc, 0);
    ASSERT_NE(hFirst, nullptr);
    EXPECT_EQ(WaitServing(*timed, 10000), 0);
    EXPECT_EQ(g_nRings, 1);
    EXPECT_EQ(MainWindows().size(), 1u) << "the timed start must not open a window of its own";
    DestroyWindow(hFirst);
    CloseHandle(hMutex);
}

TEST_F(StartRaces, TimedStartWaitsForItsSecondUnlessItsLaunchWentMeanwhile)
{
    Arm();
    // What a launch leaves for the start it makes: its note, holding its token.
    std::filesystem::path kept = lbtest::Root() / "kept.note";
    std::filesystem::path gone = lbtest::Root() / "gone.note";
    std::ofstream(kept) << "1 tok-kept\n";
    std::ofstream(gone) << "1 tok-gone\n";
    long long due = static_cast<long long>(Now()) + 4;
    auto timed = Start({"AppRunAtTime"}, {"LUNABELL_RING_AT=" + std::to_string(due) + " tok-kept " + kept.string()});
    auto cleared = Start({"AppRunAtTime"}, {"LUNABELL_RING_AT=" + std::to_string(due) + " tok-gone " + gone.string()});
    QTest::qWait(1000);
    // Disarmed (or moved to another minute) while that start waits.
    std::ofstream(gone) << "none\n";

    bool early = false;
    while (Now() < due - 0.2) {
        early = early || !MainWindows().empty();
        usleep(50000);
    }
    EXPECT_FALSE(early) << "a start made early opened before its second";
    EXPECT_TRUE(timed->Running()) << "the start did not wait for its second";
    HWND hMain = WaitMain();
    ASSERT_NE(hMain, nullptr);
    EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return Sounding(); })) << "it opened but did not ring";
    EXPECT_EQ(cleared->Wait(5000), 0) << "the start of a launch that went must end";
    EXPECT_EQ(MainWindows().size(), 1u);
    SendMessageW(hMain, WM_CLOSE, 0, 0);
    EXPECT_EQ(timed->Wait(10000), 0);
}

TEST_F(StartRaces, TimedStartRingsItselfWhenTheClosingInstanceEnds)
{
    Arm();
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, u"Harwenick");
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto timed = Start({"AppRunAtTime"});
    QTest::qWait(1000);
    ASSERT_TRUE(timed->Running());
    // The other instance ends without its window ever being found: the timed start
    // becomes the only instance and rings.
    CloseHandle(hMutex);
    HWND hMain = WaitMain();
    ASSERT_NE(hMain, nullptr) << "the timed start did not carry on as the only instance";
    EXPECT_TRUE(lbtest::WaitFor(5000, [&] { return Sounding(); })) << "it opened but did not ring";
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(hMain, 1003))) << "Stop is shown while it rings";
    EXPECT_EQ(Jobs().size(), 1u);
    SendMessageW(hMain, WM_CLOSE, 0, 0);
    EXPECT_EQ(timed->Wait(10000), 0) << (MainWindows().empty() ? "its window closed but the process did not end"
                                                               : "its window is still open");
}

} // namespace
