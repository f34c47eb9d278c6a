// Closing by a signal: SIGTERM, SIGINT and SIGHUP reach the main window as WM_CLOSE, on
// its own thread, also from inside a nested modal loop; a second signal ends the process.

#include <gtest/gtest.h>

#include "child.h"
#include "platform/src/wnd_internal.h"
#include "platform/win32.h"
#include "dialogs.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>

namespace {

using proctest::ProcChild;

struct Seek {
    pid_t pid;
    HWND found;
};

BOOL CALLBACK SeekProc(HWND h, LPARAM lp)
{
    auto *s = reinterpret_cast<Seek *>(lp);
    if (lb::WndHandlePid(h) == static_cast<uint32_t>(s->pid)) {
        s->found = h;
        return FALSE;
    }
    return TRUE;
}

// Started and listening, and so with its signal handlers in place.
std::unique_ptr<ProcChild> StartServing(const std::string &mode, HWND *main = nullptr)
{
    auto c = std::make_unique<ProcChild>(
        "ServeDialog", std::vector<std::string>{"LB_PROC_TITLE=main", "LB_PROC_MODE=" + mode});
    EXPECT_EQ(c->ReadLine(), "ready");
    Seek s{c->Pid(), nullptr};
    bool up = lbtest::WaitFor(10000, [&] {
        EnumWindows(SeekProc, reinterpret_cast<LPARAM>(&s));
        return s.found != nullptr;
    });
    EXPECT_TRUE(up) << "the child's window never showed up";
    if (main)
        *main = s.found;
    return c;
}

TEST(Signals, CloseTheMainWindowLikeTheCloseBox)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        auto child = StartServing("plain");
        child->Kill(sig);
        EXPECT_EQ(child->ReadLine(), "close");
        EXPECT_EQ(child->ReadLine(), "done");
        int st = child->Wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    }
}

TEST(Signals, ReachTheMainWindowFromANestedLoop)
{
    auto child = StartServing("msgbox");
    ASSERT_EQ(child->ReadLine(), "nested");
    child->Kill(SIGTERM);
    EXPECT_EQ(child->ReadLine(), "close");
}

TEST(Signals, SecondSignalWhileClosingEndsAtOnce)
{
    HWND h = nullptr;
    auto child = StartServing("stubborn", &h);
    child->Kill(SIGTERM);
    ASSERT_EQ(child->ReadLine(), "close");
    // The window refused to close: the process goes on, and still serves.
    EXPECT_EQ(SendMessageW(h, proctest::kRingMessage, 0, 0), proctest::kRingResult);
    EXPECT_EQ(child->ReadLine(), "ring");
    child->Kill(SIGTERM);
    int st = child->Wait();
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "status " << st;
}

} // namespace
