// Timed launch against the system's real atd. A job belongs to this test process when
// its script carries this process's device root (at copies LUNABELL_ROOT into it);
// jobs of other tests and users are never touched.

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "platform/src/internal.h"
#include "support/testenv.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const SYSTEMTIME kFirst = {2030, 1, 0, 2, 3, 4, 0, 0};     // Wed Jan  2 03:04 2030
const SYSTEMTIME kSecond = {2031, 7, 0, 15, 21, 45, 0, 0}; // Tue Jul 15 21:45 2031
const char *kFirstText = "Wed Jan 2 03:04:00 2030";
const char *kSecondText = "Tue Jul 15 21:45:00 2031";

// Live atd processes (zombies of a killed one excepted).
std::vector<pid_t> AtdPids()
{
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    if (!proc)
        return pids;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0)
            continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(f, line);
        size_t close = line.rfind(')');
        if (line.find("(atd)") != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z')
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
}

using Job = lbtest::AtJob;

std::string JobScript(long nJob) { return lbtest::Run("at -c " + std::to_string(nJob) + " 2>/dev/null"); }

// This process's pending jobs, optionally only those whose script also names `text`.
std::vector<Job> OurJobs(const std::string &text = "") { return lbtest::PendingLaunches(text); }

std::string Describe(const std::vector<Job> &jobs)
{
    std::string s = std::to_string(jobs.size()) + " job(s):";
    for (const Job &j : jobs)
        s += " [" + std::to_string(j.nJob) + " at " + j.when + "]";
    return s;
}

// A program that records how it was started: its path, its arguments, and the
// variables the launch must carry.
std::filesystem::path MakeRecorder(const std::string &name, const std::filesystem::path &log)
{
    std::filesystem::path dir = lbtest::Root() / "bin";
    std::filesystem::create_directories(dir);
    std::filesystem::path exe = dir / name;
    std::ofstream f(exe);
    f << "#!/bin/sh\n"
      << "{ printf '0=%s\\n' \"$0\"; printf '#=%s\\n' \"$#\"\n"
      << "  for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done\n"
      << "  printf 'DISPLAY=%s\\nLUNABELL_ROOT=%s\\nXDG_RUNTIME_DIR=%s\\n' \"$DISPLAY\" \"$LUNABELL_ROOT\" "
         "\"$XDG_RUNTIME_DIR\"\n"
      << "} > " << lbtest::ShellQuote(log.string() + ".part") << "\n"
      << "mv " << lbtest::ShellQuote(log.string() + ".part") << " " << lbtest::ShellQuote(log.string()) << "\n";
    f.close();
    chmod(exe.c_str(), 0755);
    return exe;
}

std::string ReadFile(const std::filesystem::path &p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

SYSTEMTIME LocalMinute(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    return st;
}

class TimedLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(AtdPids().empty()) << "atd is not running: start it as root with /usr/sbin/atd";
        m_path = lb::WideFromUtf8(MakeRecorder("lunabell", lbtest::Root() / "argv.log").string());
    }

    void TearDown() override
    {
        lbtest::RemovePendingLaunches();
    }

    LPCWSTR Path() const { return reinterpret_cast<LPCWSTR>(m_path.c_str()); }

    std::u16string m_path;
};

} // namespace

TEST_F(TimedLaunch, RegisterReplaceAndClearKeepOneJobPerPath)
{
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError();
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);
    long nFirst = jobs[0].nJob;

    ASSERT_TRUE(CeRunAppAtTime(Path(), &kSecond)) << "error " << GetLastError();
    jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kSecondText);
    EXPECT_NE(jobs[0].nJob, nFirst);

    // Another program of the same device has its own launch; clearing one leaves the other.
    std::filesystem::path other = MakeRecorder("other", lbtest::Root() / "other.log");
    std::u16string otherPath = lb::WideFromUtf8(other.string());
    ASSERT_TRUE(CeRunAppAtTime(reinterpret_cast<LPCWSTR>(otherPath.c_str()), &kFirst));
    EXPECT_EQ(OurJobs().size(), 2u) << Describe(OurJobs());

    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);
    EXPECT_NE(JobScript(jobs[0].nJob).find("other"), std::string::npos);

    // Nothing pending is not a failure.
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr));
    EXPECT_TRUE(CeRunAppAtTime(reinterpret_cast<LPCWSTR>(otherPath.c_str()), nullptr));
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());
}

TEST_F(TimedLaunch, ScriptStartsThePathAsOneArgumentWithAppRunAtTime)
{
    // Every character that could change a shell command, newline included.
    const std::string name = "it's \"q\" $HOME `touch pwned` ; $(touch pwned2) \\ &|<>*?\nline two";
    std::filesystem::path log = lbtest::Root() / "argv.log";
    std::filesystem::path exe = MakeRecorder(name, log);
    std::u16string path = lb::WideFromUtf8(exe.string());
    setenv("DISPLAY", ":42 'x'", 1);

    ASSERT_TRUE(CeRunAppAtTime(reinterpret_cast<LPCWSTR>(path.c_str()), &kFirst)) << "error " << GetLastError();
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);

    // Run the job's script as atd would, from another folder.
    int status = -1;
    lbtest::Run("cd /tmp && at -c " + std::to_string(jobs[0].nJob) + " | sh", &status);
    EXPECT_EQ(status, 0);
    std::string expected = "0=" + exe.string() + "\n#=1\narg=[AppRunAtTime]\nDISPLAY=:42 'x'\n" +
                           "LUNABELL_ROOT=" + lbtest::Root().string() + "\n" +
                           "XDG_RUNTIME_DIR=" + lbtest::RuntimeBase().string() + "\n";
    EXPECT_EQ(ReadFile(log), expected);
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned2"));
    EXPECT_FALSE(std::filesystem::exists("/pwned"));

    EXPECT_TRUE(CeRunAppAtTime(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr));
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());
}

TEST_F(TimedLaunch, BookkeepingSurvivesJobsRemovedByHandOrAlreadyRun)
{
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst));
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    lbtest::Run("atrm " + std::to_string(jobs[0].nJob));
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr)) << "error " << GetLastError();
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kSecond));
    jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kSecondText);

    // A launch for the current minute: atd runs it at once, and afterwards it is gone.
    std::filesystem::path log = lbtest::Root() / "argv.log";
    SYSTEMTIME now = LocalMinute(time(nullptr));
    BOOL ok = CeRunAppAtTime(Path(), &now);
    if (!ok && GetLastError() == ERROR_INVALID_TIME) { // the minute turned meanwhile
        now = LocalMinute(time(nullptr));
        ok = CeRunAppAtTime(Path(), &now);
    }
    ASSERT_TRUE(ok) << "error " << GetLastError();
    for (int i = 0; i < 600 && !std::filesystem::exists(log); ++i)
        usleep(100000);
    ASSERT_TRUE(std::filesystem::exists(log)) << "atd did not run the job within a minute";
    std::string run = ReadFile(log);
    EXPECT_NE(run.find("#=1\narg=[AppRunAtTime]\n"), std::string::npos) << run;
    EXPECT_NE(run.find("LUNABELL_ROOT=" + lbtest::Root().string() + "\n"), std::string::npos) << run;

    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError();
    jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr));
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());
}

TEST_F(TimedLaunch, RefusesPastTimesAndBadInput)
{
    time_t now = time(nullptr);
    static const std::u16string empty;
    struct {
        const char *what;
        LPCWSTR path;
        SYSTEMTIME st;
        DWORD error;
    } cases[] = {
        {"two minutes ago", Path(), LocalMinute(now - 120), ERROR_INVALID_TIME},
        {"yesterday", Path(), LocalMinute(now - 86400 + 3600), ERROR_INVALID_TIME},
        {"last year", Path(), {2020, 6, 0, 1, 12, 0, 0, 0}, ERROR_INVALID_TIME},
        {"month 13", Path(), {2030, 13, 0, 1, 12, 0, 0, 0}, ERROR_INVALID_PARAMETER},
        {"30 February", Path(), {2030, 2, 0, 30, 12, 0, 0, 0}, ERROR_INVALID_PARAMETER},
        {"minute 60", Path(), {2030, 2, 0, 1, 12, 60, 0, 0}, ERROR_INVALID_PARAMETER},
        {"no path", nullptr, kFirst, ERROR_INVALID_PARAMETER},
        {"empty path", reinterpret_cast<LPCWSTR>(empty.c_str()), kFirst, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CeRunAppAtTime(c.path, &c.st));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());

    // A refused time leaves the launch that was pending.
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst));
    SYSTEMTIME past = LocalMinute(now - 120);
    EXPECT_FALSE(CeRunAppAtTime(Path(), &past));
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);
}

// Stops the system's atd, so it runs alone (ctest runs it serially, see
// tests/CMakeLists.txt); in a parallel run it is skipped.
TEST_F(TimedLaunch, AtdStoppedRefusesRegistrationButClears)
{
    if (!getenv("LB_TEST_SERIAL"))
        GTEST_SKIP() << "stops atd: runs only in ctest's serial TimedLaunchAtdStopped";
    if (geteuid() != 0)
        GTEST_SKIP() << "stopping and restarting atd needs root";

    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst));

    // Whatever happens below, atd is started again.
    struct Restart {
        ~Restart()
        {
            if (AtdPids().empty())
                lbtest::Run("/usr/sbin/atd");
            for (int i = 0; i < 100 && AtdPids().empty(); ++i)
                usleep(50000);
        }
    } restart;
    // SIGKILL leaves the pid file behind: a stale pid file must not count as running.
    for (pid_t pid : AtdPids())
        kill(pid, SIGKILL);
    for (int i = 0; i < 100 && !AtdPids().empty(); ++i)
        usleep(50000);
    ASSERT_TRUE(AtdPids().empty()) << "atd did not stop";

    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CeRunAppAtTime(Path(), &kSecond));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_ACTIVE);
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);

    // Removing needs no daemon.
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr)) << "error " << GetLastError();
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());
}
