// Timed launch on at/atd: this test process's own atd, in its private mount namespace
// (tests/support/launchsvc.h). A job is this process's when its script carries the
// process's device root.

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "platform/src/internal.h"
#include "support/launchsvc.h"
#include "support/testenv.h"
#include "timedlaunch/recorder.h"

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

using tltest::Field;
using tltest::LocalMinute;
using tltest::MakeRecorder;
using tltest::ReadFile;
using tltest::kFirst;
using tltest::kSecond;
// Compared as text with a job's `when`, so these have to change together with kFirst and kSecond
// in recorder.h.
const char *kFirstText = "Wed Jan 2 03:04:00 2030";
const char *kSecondText = "Tue Jul 15 21:45:00 2031";
// atd starts the program a minute early, to get ready for its second.
const char *kFirstStart = "Wed Jan 2 03:03:00 2030";

using Job = lbtest::AtJob;

// `at -c` prints the complete script that atd would run, including the environment it sets up, so
// tests can search it or pipe it to a shell.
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

// Gives each test a recorder named "lunabell" to register. Where the launch service is missing,
// the test is skipped. TearDown runs after a failed assertion too, so a job left pending by one
// test does not disturb the counts of the next.
class TimedLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lbtest::LaunchServiceMissing().empty())
            GTEST_SKIP() << lbtest::LaunchServiceMissing();
        m_path = lb::WideFromUtf8(MakeRecorder("lunabell", lbtest::Root() / "argv.log").string());
    }

    void TearDown() override
    {
        lbtest::RemovePendingLaunches();
    }

    LPCWSTR Path() const { return reinterpret_cast<LPCWSTR>(m_path.c_str()); }

    // Owns the characters Path() points to; the pointer is good only while this string is
    // unchanged.
    std::u16string m_path;
};

} // namespace

// Follows one path through registration, replacement and clearing, with a second program beside it
// to show that jobs are kept apart by path.
TEST_F(TimedLaunch, RegisterReplaceAndClearKeepOneJobPerPath)
{
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst)) << "error " << GetLastError();
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);
    EXPECT_EQ(jobs[0].fires, kFirstStart);
    // Kept to show that a replacement is a new job with a number of its own, not the old job with
    // another time.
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

    // An error is planted first, so that ERROR_SUCCESS afterwards proves that a successful clear
    // resets it.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);
    // Both programs used the time kFirst at some point, so the time alone does not tell whose job
    // is left; the script names the program.
    EXPECT_NE(JobScript(jobs[0].nJob).find("other"), std::string::npos);

    // Nothing pending is not a failure.
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr));
    EXPECT_TRUE(CeRunAppAtTime(reinterpret_cast<LPCWSTR>(otherPath.c_str()), nullptr));
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());
}

// Registers a program with a hostile file name and then runs the job's script by hand, so the
// quoting is tested without waiting for the year 2030.
TEST_F(TimedLaunch, ScriptStartsThePathAsOneArgumentWithAppRunAtTime)
{
    // Every character that could change a shell command, newline included.
    const std::string name = "it's \"q\" $HOME `touch pwned` ; $(touch pwned2) \\ &|<>*?\nline two";
    std::filesystem::path log = lbtest::Root() / "argv.log";
    std::filesystem::path exe = MakeRecorder(name, log);
    std::u16string path = lb::WideFromUtf8(exe.string());
    // Quotes and a space in the value check that the variables are quoted in the job as well as
    // the path.
    setenv("DISPLAY", ":42 'x'", 1);

    ASSERT_TRUE(CeRunAppAtTime(reinterpret_cast<LPCWSTR>(path.c_str()), &kFirst)) << "error " << GetLastError();
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    struct tm due{};
    // The same moment as kFirst in the terms of struct tm: 1900 + 130 is 2030, and the month left
    // at 0 is January. With tm_isdst at -1, mktime finds out itself whether summer time applies.
    due.tm_year = 130;
    due.tm_mday = 2;
    due.tm_hour = 3;
    due.tm_min = 4;
    due.tm_isdst = -1;

    // Run the job's script as atd would, from another folder.
    int status = -1;
    // The status is that of sh, the last command of the pipe.
    lbtest::Run("cd /tmp && at -c " + std::to_string(jobs[0].nJob) + " | sh", &status);
    EXPECT_EQ(status, 0);
    std::string run = ReadFile(log);
    // The path holds a newline, so Field would return only its first part. Searching for the whole
    // block also proves that exactly one argument came, directly after the full path.
    EXPECT_NE(run.find("\n0=" + exe.string() + "\n#=1\narg=[AppRunAtTime]\n"), std::string::npos) << run;
    EXPECT_EQ(Field(run, "DISPLAY"), ":42 'x'");
    EXPECT_EQ(Field(run, "LUNABELL_ROOT"), lbtest::Root().string());
    EXPECT_EQ(Field(run, "XDG_RUNTIME_DIR"), lbtest::RuntimeBase().string());
    // The due second travels with the job: 03:04:00 local.
    EXPECT_EQ(std::atoll(Field(run, "LUNABELL_RING_AT").c_str()), static_cast<long long>(mktime(&due))) << run;
    // These files would exist if the shell had carried out one of the touch commands in the name.
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned2"));
    EXPECT_FALSE(std::filesystem::exists("/pwned"));

    EXPECT_TRUE(CeRunAppAtTime(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr));
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());
}

// The program's record of its job can outlive the job. Clearing and registering have to work in
// both cases: the job was deleted with atrm, or atd has run it.
TEST_F(TimedLaunch, BookkeepingSurvivesJobsRemovedByHandOrAlreadyRun)
{
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst));
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    // Taken out of the queue without the program knowing, so the clear below finds a record but no
    // job.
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
    // LocalMinute drops the seconds, so a call made just after the minute has changed asks for a
    // minute already over. One more try with the new minute is enough, and any other error still
    // fails the test.
    if (!ok && GetLastError() == ERROR_INVALID_TIME) { // the minute turned meanwhile
        now = LocalMinute(time(nullptr));
        ok = CeRunAppAtTime(Path(), &now);
    }
    ASSERT_TRUE(ok) << "error " << GetLastError();
    // 600 rounds of a tenth of a second give atd one minute.
    for (int i = 0; i < 600 && !std::filesystem::exists(log); ++i)
        usleep(100000);
    ASSERT_TRUE(std::filesystem::exists(log)) << "atd did not run the job within a minute";
    std::string run = ReadFile(log);
    EXPECT_NE(run.find("#=1\narg=[AppRunAtTime]\n"), std::string::npos) << run;
    EXPECT_NE(run.find("LUNABELL_ROOT=" + lbtest::Root().string() + "\n"), std::string::npos) << run;

    // The job has run and left the queue, but its path can be registered again like any other.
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
    // Two kinds of refusal: a real time that is over gives ERROR_INVALID_TIME, while a date or
    // minute that does not exist, or a missing or empty path, gives ERROR_INVALID_PARAMETER.
    // "yesterday" is 23 hours ago. The third number of a SYSTEMTIME is the day of the week, left
    // at 0 here.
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
        // Cleared for each case, so an error left by the one before cannot pass for this one's.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CeRunAppAtTime(c.path, &c.st));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());

    // A refused time leaves the launch that was pending.
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst));
    // `now` was taken at the start of the test, so this minute can only have moved further into
    // the past.
    SYSTEMTIME past = LocalMinute(now - 120);
    EXPECT_FALSE(CeRunAppAtTime(Path(), &past));
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);
}

// Registering needs a running atd, as a job nobody runs would be a silent failure; clearing only
// has to take the job out of the queue.
TEST_F(TimedLaunch, AtdStoppedRefusesRegistrationButClears)
{
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kFirst));
    // Killed: its pid file stays behind, and a stale pid file must not count as running
    // (nor the machine's atd, which serves another spool).
    lbtest::StopAtd();

    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CeRunAppAtTime(Path(), &kSecond));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_ACTIVE);
    // The refused registration must not have removed the earlier launch on its way to replacing
    // it.
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);
    EXPECT_EQ(jobs[0].when, kFirstText);

    // Removing needs no daemon.
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr)) << "error " << GetLastError();
    EXPECT_TRUE(OurJobs().empty()) << Describe(OurJobs());
    std::string why;
    // Started again for the tests that follow in this process.
    EXPECT_TRUE(lbtest::StartAtd(&why)) << why;
}

namespace {

// Queues a script with at directly, past the program, for 03:04 on 2 January 2030. at reports the
// number on standard error, hence 2>&1: from "job 12 at ..." the text after "job " is read and
// atol stops at the space, giving 12. Without such a line the result is -1.
long Submit(const std::string &script)
{
    std::string out = lbtest::Run("printf '%s' " + lbtest::ShellQuote(script) + " | at -t 203001020304 2>&1");
    size_t at = out.find("job ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 4);
}

// `at -c` fails for a number that is not in the queue, so its exit status answers the question and
// the printed script is thrown away.
bool Queued(long nJob)
{
    int status = -1;
    lbtest::Run("at -c " + std::to_string(nJob) + " >/dev/null 2>&1", &status);
    return status == 0;
}

} // namespace

// Puts jobs of different origin beside the program's own: one without a marker, one with the
// marker of another user, and one with our marker but no note. Only the last may go when the path
// is registered again.
TEST_F(TimedLaunch, OnlyOurOwnJobIsEverRemoved)
{
    std::string mine = lbtest::LaunchMarker(lb::Utf8FromWide(Path()));
    std::string theirs = mine;
    // Only the user id in the marker is exchanged, so "uid=1000" becomes "uid=12345" and the rest
    // still matches. This shows that the same path is not enough to claim a job.
    theirs.replace(theirs.find("uid=") + 4, std::to_string(getuid()).size(), "12345");
    long nPlain = Submit("true\n");
    long nTheirs = Submit(theirs + "\ntrue\n");
    // Armed by an older build, which kept no note of its job.
    long nLegacy = Submit(mine + "\ntrue\n");
    ASSERT_GT(nPlain, 0);
    ASSERT_GT(nTheirs, 0);
    ASSERT_GT(nLegacy, 0);

    // No note leads to the older job, so it has to be found by the marker in its script.
    ASSERT_TRUE(CeRunAppAtTime(Path(), &kSecond)) << "error " << GetLastError();
    EXPECT_FALSE(Queued(nLegacy)) << "the older build's launch would ring twice";
    EXPECT_TRUE(Queued(nPlain));
    EXPECT_TRUE(Queued(nTheirs));
    std::vector<Job> jobs = OurJobs();
    ASSERT_EQ(jobs.size(), 1u) << Describe(jobs);

    // The note names our job; a stale note (the job number now someone else's) does not
    // make that job ours.
    long nOurs = jobs[0].nJob;
    // Our job is removed and each note is rewritten to hold the number of the plain job. A clear
    // that trusted the number alone would now delete that job; it has to look at the job's script
    // as well.
    lbtest::Run("atrm " + std::to_string(nOurs));
    for (const auto &e : std::filesystem::directory_iterator(lbtest::Root() / ".timedlaunch"))
        std::ofstream(e.path()) << nPlain << " 0000\n";
    EXPECT_TRUE(CeRunAppAtTime(Path(), nullptr)) << "error " << GetLastError();
    EXPECT_TRUE(Queued(nPlain));
    EXPECT_TRUE(Queued(nTheirs));
    // Submitted without the program and meant to survive its clearing, so the test removes these
    // two itself.
    lbtest::Run("atrm " + std::to_string(nPlain) + " " + std::to_string(nTheirs));
}
