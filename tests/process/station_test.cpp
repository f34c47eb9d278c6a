// The window station: another process's windows found, read, raised and sent to, also
// while it sits in a nested modal loop; dead stations skipped and removed; peers of the
// wrong kind and requests of the wrong form refused. This process makes no window and no
// Qt application: it is what a second start of the program does.

#include <gtest/gtest.h>

#include "child.h"
#include "dialogs.h"
#include "platform/src/internal.h"
#include "platform/src/wnd_internal.h"
#include "platform/win32.h"
#include "support/testenv.h"
#include "support/xserver.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using proctest::ProcChild;

// One window as an enumeration saw it: its handle, and its title in UTF-8 as read at that moment.
// CollectProc fills these, AllWindows gathers them, and FindTitled and Describe work on the
// copies, so an entry stays readable after its process has ended.
struct Found {
    HWND h;
    std::string title;
};

BOOL CALLBACK CollectProc(HWND h, LPARAM lp)
{
    // The buffer takes 63 characters and the terminator; a longer title is cut and would no longer
    // match in FindTitled. When no text comes back (n is 0) the window is still listed, with an
    // empty title.
    WCHAR buf[64];
    int n = GetWindowTextW(h, buf, 64);
    reinterpret_cast<std::vector<Found> *>(lp)->push_back({h, lb::Utf8FromWide(std::u16string_view(buf, n > 0 ? n : 0))});
    return TRUE;
}

std::vector<Found> AllWindows()
{
    std::vector<Found> all;
    // The vector's address travels through the LPARAM and is used again in CollectProc, so it has
    // to outlive the enumeration; the callbacks are done when EnumWindows returns.
    EnumWindows(CollectProc, reinterpret_cast<LPARAM>(&all));
    return all;
}

std::string Describe(const std::vector<Found> &all)
{
    // For failure messages: each window as pid, window number and title, for instance [1234:7
    // "alive"].
    std::string s;
    for (const Found &f : all)
        s += "[" + std::to_string(lb::WndHandlePid(f.h)) + ":" + std::to_string(lb::WndHandleId(f.h)) + " \"" + f.title + "\"] ";
    return s.empty() ? "(none)" : s;
}

HWND FindTitled(const std::string &title, pid_t pid = 0)
{
    // Enumerates anew on each call and gives the first match in that order. A pid of 0 accepts a
    // window of any process; otherwise the pid inside the handle must agree, which keeps equal
    // titles in two children apart. Null when nothing matches.
    for (const Found &f : AllWindows())
        if (f.title == title && (!pid || lb::WndHandlePid(f.h) == static_cast<uint32_t>(pid)))
            return f.h;
    return nullptr;
}

// Waits (up to 10 s) until the child's window titled title is listed.
HWND AwaitWindow(const std::string &title, pid_t pid)
{
    // h is set anew on each poll, so after a timeout it is null and the caller's ASSERT_NE reports
    // it.
    HWND h = nullptr;
    lbtest::WaitFor(10000, [&] { return (h = FindTitled(title, pid)) != nullptr; });
    return h;
}

std::unique_ptr<ProcChild> StartDialog(const std::string &title, const std::string &mode = "plain")
{
    // Returns without waiting for the child, so that a test can start several at once. Each caller
    // must read "ready" before it looks for the window or reads further lines, since the lines
    // come in order.
    auto c = std::make_unique<ProcChild>(
        "ServeDialog", std::vector<std::string>{"LB_PROC_TITLE=" + title, "LB_PROC_MODE=" + mode});
    return c;
}

std::filesystem::path StationDir()
{
    std::filesystem::path run;
    EXPECT_TRUE(lb::RuntimeDir(run));
    return run / "station";
}

// A station's socket is named after the process that serves it: process 1234 listens at
// station/1234.sock. The tests use this to find, forge and look for stations.
std::filesystem::path SocketOf(pid_t pid) { return StationDir() / (std::to_string(pid) + ".sock"); }

// The wire format, written out here so that the tests can send what no client would.
struct Frame {
    // The defaults make a well-formed request apart from the window number, which the sender fills
    // in. Tests copy such a frame and change one field, so that a refusal can be put down to that
    // field.
    uint32_t size = 40;
    uint32_t magic = 0x53574C42;
    uint32_t kind = 2; // the text of a window
    uint32_t window = 0;
    uint32_t msg = 0;
    uint32_t reserved = 0;
    uint64_t wparam = 63;
    int64_t lparam = 0;
};
// The struct is sent as raw bytes, so padding would shift the fields: six 4-byte fields make 24
// bytes, and the two 8-byte ones bring it to 40, the value that size announces.
static_assert(sizeof(Frame) == 40);

// The fixed start of an answer, 32 bytes: four 4-byte fields, the 8-byte result, then count and
// reserved. Window numbers of 4 bytes each may follow, as in the list FakeStation sends.
struct ReplyHead {
    uint32_t size, magic, kind, error;
    int64_t result;
    uint32_t count, reserved;
};

// Opens a raw connection past the client code under test. Gives a descriptor that the caller must
// close, or -1 when nobody listens at p or the path cannot be reached.
int ConnectTo(const std::filesystem::path &p)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The struct starts zeroed and the copy stops one byte early, so the path stays terminated. A
    // path too long for sun_path would be cut, and the connect would then look for another name.
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what the server says until it closes: the byte count, or -1 when it neither
// answers nor closes within ms.
ssize_t DrainUntilClosed(int fd, int ms)
{
    ssize_t total = 0;
    for (;;) {
        // The timeout applies to each wait and not to the whole call: every arriving piece starts
        // a new wait of ms.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return -1;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // An error from recv counts as closed, like the orderly end: a server that closes with our
        // bytes still unread may cause a reset. What came before is still counted, so 0 means
        // closed without an answer.
        if (n <= 0)
            return total;
        total += n;
    }
}

TEST(Station, FindsReadsAndSendsToAnotherProcessWindow)
{
    auto child = StartDialog("Tavi目覚まし時計");
    ASSERT_EQ(child->ReadLine(), "ready");
    HWND h = AwaitWindow("Tavi目覚まし時計", child->Pid());
    ASSERT_NE(h, nullptr) << "windows seen: " << Describe(AllWindows());
    // The handle carries the child's pid, so the calls below have to go through the station and
    // cannot be answered from this process's own windows.
    EXPECT_FALSE(lb::WndIsLocal(h));

    // Room for four characters and the terminator: the title is cut to "Tavi", and the call
    // returns 4, the count without the terminator.
    WCHAR small[5];
    EXPECT_EQ(GetWindowTextW(h, small, 5), 4);
    EXPECT_EQ(std::u16string(small), u"Tavi") << "cut to the buffer, terminated";

    // A synchronous send: the result is the window procedure's own return value, brought back from
    // the child.
    LRESULT r = SendMessageW(h, proctest::kRingMessage, 0, 0);
    EXPECT_EQ(r, proctest::kRingResult);
    // The procedure's report was written before it returned: it must be there already.
    EXPECT_TRUE(child->LineReady()) << "SendMessageW returned before the procedure ran";
    EXPECT_EQ(child->ReadLine(), "ring");

    EXPECT_TRUE(SetForegroundWindow(h));
    EXPECT_TRUE(IsWindow(h));

    // Pointers mean nothing in another process: such messages are refused, not sent.
    SetLastError(0);
    // The error is cleared first, so that ERROR_NOT_SUPPORTED must come from this call. Reading
    // the title back afterwards shows that the text did not change.
    EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"changed")), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    WCHAR title[32];
    GetWindowTextW(h, title, 32);
    EXPECT_EQ(lb::Utf8FromWide(title), "Tavi目覚まし時計");

    // A window number the process does not have.
    HWND bogus = lb::WndMakeHandle(lb::WndHandlePid(h), 0x7FFFFFF0);
    // The pid is that of the live child and the window number is made up, so the station is
    // reached and it is the window lookup that must fail.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(bogus, proctest::kRingMessage, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(bogus));

    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "looking must not need a Qt application";

    // The close is answered before the child goes: first the TRUE comes back, then the child
    // reports "close" and "done" and ends with status 0.
    EXPECT_EQ(SendMessageW(h, WM_CLOSE, 0, 0), TRUE);
    EXPECT_EQ(child->ReadLine(), "close");
    EXPECT_EQ(child->ReadLine(), "done");
    int st = child->Wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

TEST(Station, ServesInsideNestedModalLoops)
{
    for (const char *mode : {"msgbox", "modal"}) {
        SCOPED_TRACE(mode);
        auto child = StartDialog("outer", mode);
        ASSERT_EQ(child->ReadLine(), "ready");
        // The second line says that the nested loop is running. Sending before it could reach the
        // outer loop and prove nothing about nested ones.
        ASSERT_EQ(child->ReadLine(), "nested");
        HWND h = AwaitWindow("outer", child->Pid());
        ASSERT_NE(h, nullptr) << "windows seen: " << Describe(AllWindows());
        // The dialog opened in "modal" mode is a second window of the same process and must be
        // listed beside the outer one.
        if (std::string(mode) == "modal")
            EXPECT_NE(FindTitled("inner", child->Pid()), nullptr) << "windows seen: " << Describe(AllWindows());

        EXPECT_EQ(SendMessageW(h, proctest::kRingMessage, 0, 0), proctest::kRingResult);
        EXPECT_TRUE(child->LineReady()) << "SendMessageW returned before the procedure ran";
        // The word "nested" in the report shows that the procedure ran while the inner loop was
        // still active, not after it had ended.
        EXPECT_EQ(child->ReadLine(), "ring nested");
    }
}

TEST(Station, SkipsAndRemovesDeadStations)
{
    auto gone = StartDialog("gone");
    auto alive = StartDialog("alive");
    ASSERT_EQ(gone->ReadLine(), "ready");
    ASSERT_EQ(alive->ReadLine(), "ready");
    HWND goneWnd = AwaitWindow("gone", gone->Pid());
    ASSERT_NE(goneWnd, nullptr) << "windows seen: " << Describe(AllWindows());
    ASSERT_NE(AwaitWindow("alive", alive->Pid()), nullptr);

    // A crash leaves the socket behind; so does a process that died long ago.
    gone->Kill(SIGKILL);
    // Waiting also reaps the child. Until then its pid would still exist as a zombie, and the
    // station would not yet belong to a process that is gone.
    ASSERT_TRUE(WIFSIGNALED(gone->Wait()));
    // Gets the number of a process that no longer exists: the child ends at once and waitpid reaps
    // it.
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    {
        // bind creates the socket file and close does not remove it. Since listen is not called, a
        // connect to it is refused, as with the socket of a crashed process.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, SocketOf(dead).c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
        close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(SocketOf(gone->Pid())));

    // This one enumeration must do both: leave the two dead stations out, and remove their files,
    // while the live station keeps its own.
    std::vector<Found> all = AllWindows();
    ASSERT_EQ(all.size(), 1u) << Describe(all);
    EXPECT_EQ(all[0].title, "alive");
    EXPECT_FALSE(std::filesystem::exists(SocketOf(gone->Pid()))) << "a dead station is removed";
    EXPECT_FALSE(std::filesystem::exists(SocketOf(dead)));
    EXPECT_TRUE(std::filesystem::exists(SocketOf(alive->Pid())));

    SetLastError(0);
    EXPECT_EQ(SendMessageW(goneWnd, proctest::kRingMessage, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Filled beforehand to show that a failed read leaves an empty string and not the old
    // contents.
    WCHAR buf[16] = u"junk";
    EXPECT_EQ(GetWindowTextW(goneWnd, buf, 16), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_FALSE(IsWindow(goneWnd));
    EXPECT_FALSE(SetForegroundWindow(goneWnd));
}

TEST(Station, RefusesMalformedRequestsAndOutlastsSilentPeers)
{
    auto child = StartDialog("target");
    ASSERT_EQ(child->ReadLine(), "ready");
    HWND h = AwaitWindow("target", child->Pid());
    ASSERT_NE(h, nullptr) << "windows seen: " << Describe(AllWindows());
    std::filesystem::path sock = SocketOf(child->Pid());

    // A peer that connects and says nothing must not hold up anyone else.
    int silent = ConnectTo(sock);
    ASSERT_GE(silent, 0);
    int half = ConnectTo(sock);
    ASSERT_GE(half, 0);
    ASSERT_EQ(send(half, "\x28\0\0\0BL", 6, 0), 6);

    // Valid in every field and aimed at a live window, so that each case below is refused for the
    // one thing it changes.
    Frame good;
    good.window = lb::WndHandleId(h);
    struct Case {
        const char *what;
        std::string bytes;
    };
    auto frame = [](Frame f) { return std::string(reinterpret_cast<const char *>(&f), sizeof f); };
    Frame f;
    std::vector<Case> cases;
    // Each line starts again from good, so no change carries over into the next case.
    f = good, f.size = 0, cases.push_back({"zero length", frame(f)});
    f = good, f.size = 0x7FFFFFFF, cases.push_back({"huge length", frame(f) + std::string(4096, 'x')});
    // One more byte really is sent, so the announced length of 41 is true and still has to be
    // refused.
    f = good, f.size = 41, cases.push_back({"length off by one", frame(f) + "x"});
    f = good, f.magic = 0xDEADBEEF, cases.push_back({"wrong magic", frame(f)});
    f = good, f.kind = 99, cases.push_back({"unknown kind", frame(f)});
    f = good, f.kind = 0, cases.push_back({"kind zero", frame(f)});
    f = good, f.reserved = 1, cases.push_back({"reserved field set", frame(f)});
    cases.push_back({"random bytes", std::string("\x13\x37\xff\x00garbage-garbage-garbage-garbage-garbage", 40)});
    // 17 of the 40 bytes. The loop then shuts down the sending side, so that the server meets the
    // end of the stream and not just a pause.
    cases.push_back({"short and closed", frame(good).substr(0, 17)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = ConnectTo(sock);
        ASSERT_GE(fd, 0);
        // The server may close before all bytes are out. MSG_NOSIGNAL turns the SIGPIPE, which
        // would end the test program, into an error, and the result is not checked for the same
        // reason.
        send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        if (std::string(c.what) == "short and closed")
            shutdown(fd, SHUT_WR);
        EXPECT_EQ(DrainUntilClosed(fd, 10000), 0) << "refused without an answer";
        close(fd);
    }

    // A well-formed request asking for a pointer message is answered with an error.
    f = good, f.kind = 3, f.msg = WM_GETTEXT, f.wparam = 64, f.lparam = 0x1000;
    int fd = ConnectTo(sock);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, &f, sizeof f, 0), static_cast<ssize_t>(sizeof f));
    ReplyHead rep{};
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    // MSG_WAITALL keeps reading until all 32 bytes of the head are there; a stream may hand them
    // over in pieces.
    ASSERT_EQ(recv(fd, &rep, sizeof rep, MSG_WAITALL), static_cast<ssize_t>(sizeof rep));
    EXPECT_EQ(rep.error, static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
    close(fd);

    // Still serving, while the silent peers are still connected.
    WCHAR buf[32];
    EXPECT_EQ(GetWindowTextW(h, buf, 32), 6);
    EXPECT_EQ(std::u16string(buf), u"target");
    // With a timeout of 0, poll gives 0 when there is neither data nor a hang-up: the connection
    // is still open and unanswered.
    pollfd sp{silent, POLLIN, 0};
    EXPECT_EQ(poll(&sp, 1, 0), 0) << "the silent peer was served or dropped before the others";
    EXPECT_EQ(child->Wait(0), -1) << "the receiver must still run";

    // In the end the silent peers are dropped.
    EXPECT_EQ(DrainUntilClosed(silent, 20000), 0);
    EXPECT_EQ(DrainUntilClosed(half, 20000), 0);
    close(silent);
    close(half);
    EXPECT_EQ(SendMessageW(h, proctest::kRingMessage, 0, 0), proctest::kRingResult);
    EXPECT_EQ(child->ReadLine(), "ring");
}

// A stand-in station, in a forked process: listens at station/<namePid>.sock (after
// giving up root when dropRoot) and answers every request with a list holding window 7.
class FakeStation {
public:
    FakeStation(bool nameAfterInit, bool dropRoot)
    {
        // The folder may not exist yet, as no real station need have run. It is made here, before
        // the fork, and opened to its owner alone.
        std::filesystem::path dir = StationDir();
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            // The name 1 is the pid of init, which is surely not the process that listens here.
            // Otherwise the child uses its own pid, as a real station does.
            Serve(nameAfterInit ? 1 : getpid(), dropRoot, ready[1]);
            _exit(0);
        }
        // The parent must drop its copy of the write end. If Serve gives up early, the child's
        // exit then closes the last one, and the read below ends with 0 bytes and m_ok false
        // instead of hanging.
        close(ready[1]);
        char c = 0;
        m_ok = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
        m_name = nameAfterInit ? 1 : m_pid;
    }
    ~FakeStation()
    {
        // The check matters: m_pid is -1 when pipe or fork failed, and kill with -1 would signal
        // every process it may reach. SIGKILL is needed because Serve loops without end and cannot
        // tidy up, hence the removal below.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove(SocketOf(m_name), ec);
    }
    bool Ok() const { return m_ok; }
    pid_t Name() const { return m_name; }

private:
    static void Serve(pid_t name, bool dropRoot, int ready)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, SocketOf(name).c_str(), sizeof a.sun_path - 1);
        // A socket file left under this name would make bind fail with "address in use".
        unlink(a.sun_path);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        // The credentials a client sees are those of the listen() call.
        if (dropRoot && (setgid(65534) != 0 || setuid(65534) != 0))
            return;
        if (listen(fd, 8) != 0)
            return;
        // Written only once listen has succeeded, so a client that waits for the byte finds the
        // socket ready. On failure the function returns without it, and Ok() stays false.
        if (write(ready, "y", 1) != 1)
            return;
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            Frame req;
            if (recv(c, &req, sizeof req, MSG_WAITALL) == static_cast<ssize_t>(sizeof req)) {
                // The head announces 32 + 4 = 36 bytes, repeats the kind of the request, carries
                // no error, and counts one entry: the window number 7 appended after it.
                ReplyHead head{sizeof(ReplyHead) + 4, 0x53574C42, req.kind, 0, 1, 1, 0};
                uint32_t id = 7;
                std::string rep(reinterpret_cast<const char *>(&head), sizeof head);
                rep.append(reinterpret_cast<const char *>(&id), sizeof id);
                send(c, rep.data(), rep.size(), MSG_NOSIGNAL);
            }
            close(c);
        }
    }

    pid_t m_pid = -1;
    pid_t m_name = -1;
    bool m_ok = false;
};

TEST(Station, TalksOnlyToStationsOfItsOwnUserAndProcess)
{
    struct Case {
        const char *what;
        bool nameAfterInit; // named after a process that is not the listener
        bool dropRoot;      // listening as another user
        bool listed;
    } cases[] = {
        {"the real owner (control)", false, false, true},
        {"named after another process", true, false, false},
        {"another user", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dropRoot && geteuid() != 0) {
            std::printf("note: the other-user case needs root to run; skipped\n");
            continue;
        }
        FakeStation fake(c.nameAfterInit, c.dropRoot);
        ASSERT_TRUE(fake.Ok()) << "could not start the stand-in station";
        // The handle a client would build from this station's answer: the pid in the socket's name
        // with window 7. The check looks for this handle alone, so other windows do not disturb
        // it.
        HWND expect = lb::WndMakeHandle(static_cast<uint32_t>(fake.Name()), 7);
        bool listed = false;
        for (const Found &f : AllWindows())
            listed |= f.h == expect;
        EXPECT_EQ(listed, c.listed) << Describe(AllWindows());
    }
}

TEST(Station, RefusesPeersOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to connect as another user";
    auto child = StartDialog("guarded");
    ASSERT_EQ(child->ReadLine(), "ready");
    HWND h = AwaitWindow("guarded", child->Pid());
    ASSERT_NE(h, nullptr) << "windows seen: " << Describe(AllWindows());
    std::filesystem::path sock = SocketOf(child->Pid());
    // Open the way past the file modes, so that only the credential check stands.
    ASSERT_EQ(chmod(sock.c_str(), 0666), 0);

    // Connects through an O_PATH descriptor (the folder is closed to others), as
    // another user when asUser is set; the exit code says whether an answer came.
    auto tryAs = [&](bool asNobody) {
        pid_t pid = fork();
        if (pid == 0) {
            // Opened while still root, as the folder cannot be entered afterwards. The
            // /proc/self/fd path then leads to the socket itself without walking through the
            // folder.
            int path = open(sock.c_str(), O_PATH | O_CLOEXEC);
            if (path < 0)
                _exit(10);
            if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(11);
            std::string via = "/proc/self/fd/" + std::to_string(path);
            // The connection is made after the drop, so the server sees the new user's
            // credentials. Codes 10 to 12 mark a failed set-up and cannot be taken for "answered"
            // (0) or "not answered" (1).
            int fd = ConnectTo(via);
            if (fd < 0)
                _exit(12);
            Frame f;
            f.window = lb::WndHandleId(h);
            send(fd, &f, sizeof f, MSG_NOSIGNAL);
            _exit(DrainUntilClosed(fd, 10000) > 0 ? 0 : 1);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    EXPECT_EQ(tryAs(false), 0) << "the same user is answered (control)";
    EXPECT_EQ(tryAs(true), 1) << "another user is not";
    EXPECT_EQ(child->Wait(0), -1) << "the receiver must still run";
}

} // namespace
