// Timed launch on a real systemd user manager that the test starts for a user of its
// own (tests/support/launchsvc.h). The units are read back from the unit folder and
// from the manager itself; the launched program is a recorder of how it was started.

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "platform/src/internal.h"
#include "support/launchsvc.h"
#include "support/testenv.h"
#include "support/xserver.h"
#include "timedlaunch/recorder.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using tltest::Field;
using tltest::LocalMinute;
using tltest::MakeRecorder;
using tltest::ReadFile;
using tltest::kFirst;
using tltest::kSecond;

// The files of our units in the unit folder (timers.target.wants included).
std::vector<std::string> OurFiles(const std::string &dir)
{
    std::vector<std::string> files;
    for (const std::string &d : {dir, dir + "/timers.target.wants"}) {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(d, ec))
            if (e.path().filename().string().rfind("lunabell-", 0) == 0)
                files.push_back(e.path().string());
    }
    return files;
}

std::string Describe(const std::vector<lbtest::AtJob> &jobs)
{
    std::string s = std::to_string(jobs.size()) + " launch(es):";
    for (const lbtest::AtJob &j : jobs)
        s += " [" + j.unit + " for " + j.when + ", fires " + j.fires + "]";
    return s;
}

class UserManagerLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lbtest::LaunchServiceMissing().empty())
            GTEST_SKIP() << lbtest::LaunchServiceMissing();
        std::string why;
        ASSERT_TRUE(m_manager.Start(&why, Env())) << why;
        m_log = lbtest::Root() / "argv.log";
        m_exe = MakeRecorder("lunabell", m_log);
        m_path = lb::WideFromUtf8(m_exe.string());
    }

    virtual std::vector<std::string> Env() { return {}; }

    LPCWSTR Path() const { return m_path.c_str(); }

    // Waits for the recorder's log, up to ms.
    std::string WaitLog(int ms)
    {
        lbtest::WaitFor(ms, [&] { return std::filesystem::exists(m_log); });
        return ReadFile(m_log.string());
    }

    lbtest::UserManager m_manager;
    std::filesystem::path m_log;
    std::filesystem::path m_exe;
    std::u16string m_path;
};

} // namespace

TEST_F(UserManagerLaunch, RegisterReplaceAndClearKeepOneTimerPerPath)
{
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError() << "\n" << ReadFile(m_manager.Log());
    std::vector<lbtest::AtJob> jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, "Wed Jan 2 03:04:00 2030");
    std::string first = jobs[0].unit;
    EXPECT_NE(m_manager.Systemctl("list-timers --all").find(first + ".timer"), std::string::npos)
        << m_manager.Systemctl("list-timers --all");
    EXPECT_EQ(OurFiles(m_manager.UnitDir()).size(), 3u) << "timer, service and the enabling link";

    ASSERT_TRUE(CeRunAppAtTime(Path(), &kSecond)) << "error " << GetLastError();
    jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, "Tue Jul 15 21:45:00 2031");
    EXPECT_NE(jobs[0].unit, first) << "every registration is a unit of a new name";
    EXPECT_EQ(OurFiles(m_manager.UnitDir()).size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(m_manager.Home() + "/.local/share/systemd/timers/stamp-" + first + ".timer"));

    // Another program on the same device keeps its own timer.
    std::u16string other = lb::WideFromUtf8(MakeRecorder("other", lbtest::Root() / "other.log").string());
    ASSERT_TRUE(CeRunAppAtTime(other.c_str(), &kFirst));
    EXPECT_EQ(lbtest::PendingLaunches().size(), 2u);

    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    jobs = lbtest::PendingLaunches("other");
    EXPECT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(lbtest::PendingLaunches().size(), 1u);
    EXPECT_TRUE(CeRunAppAtTime(other.c_str(), nullptr));
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr)) << "nothing pending is no failure";
    EXPECT_TRUE(OurFiles(m_manager.UnitDir()).empty());
    EXPECT_EQ(m_manager.Systemctl("list-timers --all").find("lunabell-"), std::string::npos);
    EXPECT_EQ(m_manager.Systemctl("list-units --failed --all --plain --no-legend").find("lunabell-"),
              std::string::npos)
        << m_manager.Systemctl("list-units --failed --all");
}

TEST_F(UserManagerLaunch, UnitTextVerifiesAndTheRefusedWakeFallsBack)
{
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError();
    std::vector<lbtest::AtJob> jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    std::string timer = m_manager.UnitDir() + "/" + jobs[0].unit + ".timer";
    std::string service = m_manager.UnitDir() + "/" + jobs[0].unit + ".service";
    int status = -1;
    std::string verify = lbtest::Run("systemd-analyze --user verify " + lbtest::ShellQuote(timer) + " " +
                                         lbtest::ShellQuote(service) + " 2>&1",
                                     &status);
    EXPECT_EQ(status, 0) << verify;
    EXPECT_EQ(verify.find(jobs[0].unit), std::string::npos) << verify;

    std::string text = ReadFile(timer);
    EXPECT_NE(text.find("Persistent=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AccuracySec=1ms\n"), std::string::npos) << text;
    // No CAP_WAKE_ALARM here: the wake is refused and the timer armed without it.
    EXPECT_NE(text.find("WakeSystem=false\n"), std::string::npos) << text;
    EXPECT_EQ(m_manager.Systemctl("is-active " + jobs[0].unit + ".timer"), "active\n");
    EXPECT_EQ(m_manager.Systemctl("list-units --failed --all --plain --no-legend").find("lunabell-"),
              std::string::npos)
        << m_manager.Systemctl("list-units --failed --all");

    // Known refused for this manager, the next registration goes straight to the timer
    // without the wake.
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kSecond)) << "error " << GetLastError();
    jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_NE(ReadFile(m_manager.UnitDir() + "/" + jobs[0].unit + ".timer").find("WakeSystem=false\n"),
              std::string::npos);
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError();
    jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);

    // The manager elapses it two seconds before the minute, whatever zone it runs in.
    std::string next = m_manager.Systemctl("show -p NextElapseUSecRealtime --value " + jobs[0].unit + ".timer");
    EXPECT_NE(next.find("2030-01-02 03:03:58"), std::string::npos) << next << text;
}

namespace {

// The manager in New York, the program in Tokyo: the minute is Tokyo's.
class UserManagerZone : public UserManagerLaunch {
protected:
    std::vector<std::string> Env() override { return {"TZ=America/New_York"}; }
};

} // namespace

TEST_F(UserManagerZone, CalendarNamesTheZoneOfTheRegistration)
{
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError();
    std::vector<lbtest::AtJob> jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    std::string text = ReadFile(m_manager.UnitDir() + "/" + jobs[0].unit + ".timer");
    EXPECT_NE(text.find("OnCalendar=2030-01-02 03:03:58 Asia/Tokyo\n"), std::string::npos) << text;
    // 03:03:58 in Tokyo is 18:03:58 UTC the day before.
    std::string next = lbtest::Run("TZ=UTC systemctl --user show -p NextElapseUSecRealtime --value " + jobs[0].unit +
                                   ".timer");
    EXPECT_NE(next.find("2030-01-01 18:03:58"), std::string::npos) << next;
}

TEST_F(UserManagerLaunch, PathFullOfShellCharactersStartsAsOneArgument)
{
    std::string name = "it's \"q\" $HOME ${HOME} %h %% `x` ; \\ &|<>*? \xe7\x9b\xae\tend";
    std::string bytes = "\xff\xfe raw";
    // Bytes that are no UTF-8 come through when the text conversion carries them.
    if (lb::Utf8FromWide(lb::WideFromUtf8(bytes)) == bytes)
        name += bytes;
    std::filesystem::path log = lbtest::Root() / "odd.log";
    std::filesystem::path exe = MakeRecorder(name, log);
    std::u16string path = lb::WideFromUtf8(exe.string());
    ASSERT_TRUE(CeRunAppAtTime(path.c_str(), &kFirst)) << "error " << GetLastError();
    std::vector<lbtest::AtJob> jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);

    // Start the service at once, as the timer would.
    m_manager.Systemctl("start " + jobs[0].unit + ".service");
    lbtest::WaitFor(10000, [&] { return std::filesystem::exists(log); });
    std::string run = ReadFile(log.string());
    EXPECT_EQ(Field(run, "0"), exe.string()) << run;
    EXPECT_EQ(Field(run, "#"), "1");
    EXPECT_EQ(Field(run, "arg"), "[AppRunAtTime]");
    EXPECT_EQ(Field(run, "LUNABELL_ROOT"), lbtest::Root().string());
    EXPECT_TRUE(CeRunAppAtTime(path.c_str(), nullptr));
    EXPECT_TRUE(OurFiles(m_manager.UnitDir()).empty());
}

TEST_F(UserManagerLaunch, RefusesWhatIsNoProgram)
{
    std::filesystem::path dir = lbtest::Root() / "dir";
    std::filesystem::path plain = lbtest::Root() / "plain.txt";
    std::filesystem::path fifo = lbtest::Root() / "fifo";
    std::filesystem::create_directories(dir);
    std::ofstream(plain) << "not a program\n";
    mkfifo(fifo.c_str(), 0755);
    struct {
        const char *what;
        std::filesystem::path path;
        DWORD error;
    } cases[] = {
        {"missing", lbtest::Root() / "missing", ERROR_FILE_NOT_FOUND},
        {"below a file", plain / "x", ERROR_PATH_NOT_FOUND},
        {"a folder", dir, ERROR_ACCESS_DENIED},
        {"not executable", plain, ERROR_ACCESS_DENIED},
        {"a fifo", fifo, ERROR_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string p = lb::WideFromUtf8(c.path.string());
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CeRunAppAtTime(p.c_str(), &kFirst));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(CeRunAppAtTime(p.c_str(), nullptr)) << "clearing needs no program";
    }
    EXPECT_TRUE(OurFiles(m_manager.UnitDir()).empty());
}

TEST_F(UserManagerLaunch, FiresBeforeTheMinuteInTheManagersEnvironmentOfThatMoment)
{
    // The next minute (the one after, when this one is nearly over).
    time_t now = time(nullptr);
    time_t ring = now - now % 60 + (now % 60 > 50 ? 120 : 60);
    SYSTEMTIME st = LocalMinute(ring);
    m_manager.Systemctl("set-environment DISPLAY=:armed");
    ASSERT_TRUE(CeRunAppAtTime(Path(), &st)) << "error " << GetLastError();
    // A new login between arming and the ring: the session's display changes.
    m_manager.Systemctl("set-environment DISPLAY=:current");

    std::string run = WaitLog(static_cast<int>(ring - time(nullptr) + 30) * 1000);
    ASSERT_FALSE(run.empty()) << "the timer did not start the program\n" << ReadFile(m_manager.Log());
    EXPECT_EQ(Field(run, "arg"), "[AppRunAtTime]");
    EXPECT_EQ(Field(run, "LUNABELL_ROOT"), lbtest::Root().string());
    EXPECT_EQ(Field(run, "DISPLAY"), ":current");
    std::string ringAt = Field(run, "LUNABELL_RING_AT");
    EXPECT_EQ(std::atoll(ringAt.c_str()), static_cast<long long>(ring)) << ringAt;
    // Started ahead of second 0, so that the program is ready when it comes; never
    // earlier than the lead.
    double at = std::atof(Field(run, "at").c_str());
    EXPECT_GE(at, ring - 2.0) << "started " << ring - at << " s before the minute";
    RecordProperty("started_before_the_minute_s", std::to_string(ring - at));
}

TEST_F(UserManagerLaunch, RingMissedWhileTheManagerWasDownComesAtItsReturn)
{
    time_t now = time(nullptr);
    time_t ring = now - now % 60 + (now % 60 > 50 ? 120 : 60);
    SYSTEMTIME st = LocalMinute(ring);
    ASSERT_TRUE(CeRunAppAtTime(Path(), &st)) << "error " << GetLastError();

    // Logged out (or switched off) over the minute, back after it: the enabled timer
    // is started again with the session and, being persistent, fires at once.
    m_manager.Stop();
    lbtest::WaitFor(static_cast<int>(ring - time(nullptr) + 5) * 1000, [&] { return time(nullptr) > ring + 1; });
    EXPECT_FALSE(std::filesystem::exists(m_log)) << "ran while the manager was down";
    time_t back = time(nullptr);
    std::string why;
    ASSERT_TRUE(m_manager.Restart(&why)) << why;
    std::string run = WaitLog(30000);
    ASSERT_FALSE(run.empty()) << "the missed ring did not come\n" << ReadFile(m_manager.Log());
    EXPECT_GE(std::atof(Field(run, "at").c_str()), back);
    EXPECT_EQ(std::atoll(Field(run, "LUNABELL_RING_AT").c_str()), static_cast<long long>(ring))
        << "the program is told the due time, which has passed: it rings at once";
}

TEST_F(UserManagerLaunch, RegisteringOnOneBackendRemovesTheLaunchOnTheOther)
{
    // No manager answers (a session without one): the launch goes to atd.
    m_manager.Stop();
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError();
    std::vector<lbtest::AtJob> jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_TRUE(jobs[0].unit.empty()) << Describe(jobs);

    // The manager is back: the launch moves to a timer, and the at job goes.
    std::string why;
    ASSERT_TRUE(m_manager.Restart(&why)) << why;
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kSecond)) << "error " << GetLastError();
    jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_FALSE(jobs[0].unit.empty()) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, "Tue Jul 15 21:45:00 2031");

    // And back to atd: the unit's files go with it, though no manager can be asked.
    m_manager.Stop();
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError();
    EXPECT_TRUE(OurFiles(m_manager.UnitDir()).empty());
    ASSERT_TRUE(m_manager.Restart(&why)) << why;
    jobs = lbtest::PendingLaunches();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_TRUE(jobs[0].unit.empty());
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr));
    EXPECT_TRUE(lbtest::PendingLaunches().empty()) << Describe(lbtest::PendingLaunches());
}
