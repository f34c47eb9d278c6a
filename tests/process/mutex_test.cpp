// Named mutexes: existence within a process and across processes, the end with the last
// holder (crash included), one first instance among simultaneous creators, and names
// that cannot reach outside the runtime folder.

#include <gtest/gtest.h>

#include "child.h"
#include "platform/src/internal.h"
#include "platform/win32.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>

namespace {

using proctest::ProcChild;

// A child that creates the mutex named by LB_PROC_MUTEX on the command "c", reports the
// last error and holds the handle until its command pipe closes.
std::unique_ptr<ProcChild> StartHolder(const std::string &name)
{
    return std::make_unique<ProcChild>("HoldMutex", std::vector<std::string>{"LB_PROC_MUTEX=" + name});
}

std::string CreateIn(ProcChild &c)
{
    c.Send("c");
    return c.ReadLine();
}

std::filesystem::path MutexDir()
{
    std::filesystem::path run;
    EXPECT_TRUE(lb::RuntimeDir(run));
    return run / "mutex";
}

TEST(Mutex, SecondHandleInOneProcessSeesTheFirst)
{
    SetLastError(1234);
    HANDLE a = CreateMutexW(nullptr, FALSE, u"Harwenick");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    HANDLE b = CreateMutexW(nullptr, FALSE, u"Harwenick");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(a, b);

    HANDLE other = CreateMutexW(nullptr, FALSE, u"harwenick"); // names are case-sensitive
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // The mutex lives while any handle to it does.
    EXPECT_TRUE(CloseHandle(a));
    HANDLE c = CreateMutexW(nullptr, FALSE, u"Harwenick");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_TRUE(CloseHandle(c));
    HANDLE d = CreateMutexW(nullptr, FALSE, u"Harwenick");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(d));
    EXPECT_TRUE(CloseHandle(other));

    // Closed, foreign and null handles are refused.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    int local = 0;
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(&local));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Unnamed mutexes are never the same one.
    HANDLE u1 = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE u2 = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(u1));
    EXPECT_TRUE(CloseHandle(u2));
}

TEST(Mutex, ExistsWhileAnotherProcessHoldsIt)
{
    HANDLE mine = CreateMutexW(nullptr, FALSE, u"Harwenick");
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    {
        auto child = StartHolder("Harwenick");
        EXPECT_EQ(CreateIn(*child), "183") << "the child must see the parent's mutex";
        // Closing our handle leaves the child's holding it.
        EXPECT_TRUE(CloseHandle(mine));
        HANDLE again = CreateMutexW(nullptr, FALSE, u"Harwenick");
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_TRUE(CloseHandle(again));
        child->Release();
        int st = child->Wait();
        ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
    auto next = StartHolder("Harwenick");
    EXPECT_EQ(CreateIn(*next), "0") << "gone with its last holder";
}

TEST(Mutex, GoesWithAKilledHolder)
{
    auto holder = StartHolder("Harwenick");
    ASSERT_EQ(CreateIn(*holder), "0");
    HANDLE h = CreateMutexW(nullptr, FALSE, u"Harwenick");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(h));

    holder->Kill(SIGKILL);
    int st = holder->Wait();
    ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
    h = CreateMutexW(nullptr, FALSE, u"Harwenick");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a crashed holder must not keep the mutex";
    EXPECT_TRUE(CloseHandle(h));
}

TEST(Mutex, OneFirstAmongSimultaneousCreators)
{
    constexpr int kCreators = 20;
    std::vector<std::unique_ptr<ProcChild>> children;
    for (int i = 0; i < kCreators; ++i)
        children.push_back(StartHolder("Harwenick"));
    // Each child waits for its command: send them all before reading any answer.
    for (auto &c : children)
        c->Send("c");
    int first = 0, existing = 0;
    std::multiset<std::string> answers;
    for (auto &c : children) {
        std::string a = c->ReadLine();
        answers.insert(a);
        first += a == "0";
        existing += a == "183";
    }
    EXPECT_EQ(first, 1) << "answers: " << ::testing::PrintToString(answers);
    EXPECT_EQ(existing, kCreators - 1);
}

TEST(Mutex, NamesStayInsideTheFolder)
{
    const char16_t *names[] = {u"a/b", u"../escape", u"..", u".", u"/etc/passwd", u"a\\b",
                               u"Global\\x", u"名前", u".guard"};
    std::filesystem::path dir = MutexDir();
    std::filesystem::create_directories(dir);
    size_t before = std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
    std::vector<HANDLE> handles;
    for (const char16_t *n : names) {
        HANDLE h = CreateMutexW(nullptr, FALSE, n);
        EXPECT_NE(h, nullptr) << lb::Utf8FromWide(n);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << lb::Utf8FromWide(n) << " is a mutex of its own";
        handles.push_back(h);
    }
    std::regex lockName("[0-9a-f]+\\.lock|\\.guard");
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string f = e.path().filename().string();
        EXPECT_TRUE(std::regex_match(f, lockName)) << "unexpected entry " << f;
        EXPECT_TRUE(e.is_regular_file()) << f;
        ++entries;
    }
    EXPECT_EQ(entries - before, std::size(names) + (before == 0)) << "one lock file per name";
    for (const auto &e : std::filesystem::directory_iterator(dir.parent_path()))
        EXPECT_TRUE(e.is_directory()) << "stray file " << e.path();
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path().parent_path() / "escape.lock"));

    // A name too long for a file name is refused rather than cut (which would merge names).
    std::u16string longName(200, u'x');
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, longName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    for (HANDLE h : handles)
        EXPECT_TRUE(CloseHandle(h));
}

} // namespace

// Started by the tests above in a child process (never on its own).
TEST(ChildRole, DISABLED_HoldMutex)
{
    ASSERT_TRUE(proctest::ChildAdopt());
    const char *name = getenv("LB_PROC_MUTEX");
    ASSERT_NE(name, nullptr);
    std::u16string wide = lb::WideFromUtf8(name);
    ASSERT_EQ(proctest::ChildCommand(), 'c');
    HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
    proctest::ChildReport(std::to_string(h ? GetLastError() : 0xFFFFFFFFu));
    while (proctest::ChildCommand() != 0) {
    }
    if (h)
        CloseHandle(h);
}
