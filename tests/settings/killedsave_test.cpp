// A save killed at any moment (SIGKILL, as a crash or a power cut of the process does)
// leaves every old value or every new one, never a mix: an alarm time the user never set
// cannot come out of it. The store stays sound and the clock starts normally on it.

#include <gtest/gtest.h>

#include "support/testenv.h"
#include "support/xserver.h"

#include "core/settings.h"
#include "platform/src/internal.h"
#include "ui/res/resource.h"

#include <csignal>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct State {
    int nHour, nMinute, nInterval, nVolCtrl;
    BOOL bAlarm, bUseBeep;
    const WCHAR *pszWave, *pszNext;
};

const State kStates[] = {
    {6, 30, 5, 1, 1, 1, u"Bell", u"次回: 2000/12/3 6:30"},
    {17, 45, 10, 3, 0, 0, u"Digital", u"設定されていません"},
};

void Apply(const State &s)
{
    g_atAlarm.nHour = s.nHour;
    g_atAlarm.nMinute = s.nMinute;
    g_nAlarmInterval = s.nInterval;
    g_nVolCtrl = s.nVolCtrl;
    g_bAlarm = s.bAlarm;
    g_bUseBeep = s.bUseBeep;
    lstrcpyW(g_szWave, s.pszWave);
    lstrcpyW(g_szNext, s.pszNext);
}

std::string Sqlite3(const std::string &sql)
{
    return lbtest::Run("sqlite3 " + lbtest::ShellQuote((lbtest::Root() / "registry.db").string()) + " " +
                       lbtest::ShellQuote(sql) + " 2>&1");
}

std::string StoredRows() { return Sqlite3("SELECT name, hex(data) FROM reg_values ORDER BY name"); }

// The rows a whole save of s leaves, as sqlite3 shows them.
std::string RowsOf(const State &s)
{
    pid_t pid = fork();
    if (pid == 0) {
        Apply(s);
        _exit(SaveSettings() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return StoredRows();
}

// A process that saves the two states in turn, without end, until it is killed.
pid_t StartSaving(int first)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = first;; i ^= 1) {
            Apply(kStates[i]);
            SaveSettings();
        }
    }
    return pid;
}

TEST(KilledSave, LeavesAllOldOrAllNewValues)
{
    // This process never opens the store itself: each save runs in a process of its own.
    const std::string rows[] = {RowsOf(kStates[0]), RowsOf(kStates[1])};
    ASSERT_NE(rows[0], rows[1]);
    ASSERT_NE(rows[0].find("nHour|06000000"), std::string::npos) << rows[0];

    std::mt19937 rng(20001203);
    int seen[2] = {0, 0};
    for (int round = 0; round < 150; ++round) {
        pid_t pid = StartSaving(round & 1);
        usleep(2000 + rng() % 25000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::string now = StoredRows();
        bool old = now == rows[0], fresh = now == rows[1];
        ASSERT_TRUE(old || fresh) << "round " << round << " left a mix:\n" << now;
        ++seen[fresh];
        ASSERT_EQ(Sqlite3("PRAGMA integrity_check"), "ok\n") << "round " << round;
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);

    // The clock starts on the store as it was left and shows what it holds.
    const std::string last = StoredRows();
    const State &s = kStates[last == rows[0] ? 0 : 1];
    WCHAR szCaption[64];
    FormatAlarmCaption(s.nHour, s.nMinute, s.nInterval, szCaption);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    lbtest::Child clock({lbtest::ProgramPath().string()});
    HWND hMain = nullptr;
    ASSERT_TRUE(lbtest::WaitFor(15000, [&] {
        EnumWindows(
            [](HWND h, LPARAM lp) -> BOOL {
                WCHAR text[32] = {};
                GetWindowTextW(h, text, 32);
                if (lstrcmpW(text, u"Tavi目覚まし時計") != 0)
                    return TRUE;
                *reinterpret_cast<HWND *>(lp) = h;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&hMain));
        return hMain != nullptr;
    })) << "the clock did not start";
    WCHAR szShown[64] = {};
    GetWindowTextW(GetDlgItem(hMain, IDC_ALARM), szShown, 64);
    EXPECT_EQ(lb::Utf8FromWide(szShown), lb::Utf8FromWide(szCaption));
    clock.Signal(SIGTERM);
    EXPECT_EQ(clock.Wait(10000), 0);
    EXPECT_EQ(StoredRows(), last) << "the clock's own save on closing changed the values";
}

} // namespace
