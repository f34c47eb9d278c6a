// The window station: the top-level windows of every process of one device root, and
// messages to them across processes.
//
// A process that has a top-level window listens on <runtime>/station/<pid>.sock. Each
// connection carries one request, a fixed-size frame, and gets one reply: the list of
// the process's top-level windows, a window's text, a sent message's result, or the
// result of raising a window. Requests are served on the GUI thread from a socket
// notifier, so they run inside whatever loop runs there, modal ones included. Only the
// same user may talk to a station, which both ends check with SO_PEERCRED; a request of
// the wrong form ends the connection, and a peer that does not finish its request in
// time is dropped. The client side needs no Qt at all: blocking sockets with deadlines.
//
// Closing by a signal also lives here: SIGTERM, SIGINT and SIGHUP, once a window
// exists, become WM_CLOSE to the process's main window, handled on the GUI thread.

#include "internal.h"
#include "wnd_internal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMagic = 0x53574C42; // "BLWS"

enum StationKind : uint32_t {
    kKindEnum = 1,
    kKindGetText = 2,
    kKindSend = 3,
    kKindForeground = 4,
    kKindQuery = 5, // msg: a StationQueryKind; wparam: its argument
};

// One request per connection. All fields in host order: both ends are on one machine.
struct StationRequest {
    uint32_t size; // sizeof(StationRequest)
    uint32_t magic;
    uint32_t kind;
    uint32_t window; // the window's number within the serving process
    uint32_t msg;
    uint32_t reserved; // 0
    uint64_t wparam;   // for kKindGetText: the most characters wanted
    int64_t lparam;
};
static_assert(sizeof(StationRequest) == 40);

// The reply: this head, then count window numbers (uint32_t) or UTF-16 units.
struct StationReply {
    uint32_t size; // head and payload
    uint32_t magic;
    uint32_t kind;
    uint32_t error; // ERROR_SUCCESS or the error the call reports
    int64_t result;
    uint32_t count;
    uint32_t reserved;
};
static_assert(sizeof(StationReply) == 32);

// kKindForeground: wparam says who asks; a headless clock answers that it hands over.
constexpr uint64_t kForegroundUserOpens = 1; // a plain start: the user opens the clock
constexpr int64_t kHandOverQuiet = 2;
constexpr int64_t kHandOverRinging = 3;
constexpr int kHandOverWaitMs = 10000;

constexpr uint32_t kMaxWindows = 4096;
constexpr uint32_t kMaxText = 32767;
constexpr size_t kMaxClients = 32;
constexpr int kClientTimeoutMs = 3000;

// Client-side deadlines. A sent message may start a ring, which takes a moment; the
// enumeration must not stall on one slow peer.
constexpr int kConnectTimeoutMs = 2000;
constexpr int kEnumTimeoutMs = 1000;
constexpr int kTextTimeoutMs = 2000;
constexpr int kForegroundTimeoutMs = 2000;
// A peer that left a look unanswered gets this long for the next ones until it answers
// again, so that a frozen process costs those who look at it little.
constexpr int kSilentPeerMs = 250;
constexpr int kSendTimeoutMs = 30000;

// Messages whose parameters are plain numbers; a pointer means nothing in another
// process, so WM_SETTEXT, WM_GETTEXT, WM_TIMER (a callback) and the like never travel.
bool StationMessageTravels(UINT msg)
{
    switch (msg) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_GETTEXTLENGTH:
    case BM_GETCHECK:
    case BM_SETCHECK:
    case BM_CLICK:
    case CB_GETCOUNT:
    case CB_GETCURSEL:
    case CB_SETCURSEL:
        return true; // parameters and result are plain numbers
    }
    return msg >= WM_USER && msg <= 0xBFFF;
}

bool StationFolder(std::filesystem::path &out) { return lb::RuntimeSubdir("station", out); }

std::filesystem::path StationSocketPath(const std::filesystem::path &dir, pid_t pid)
{
    return dir / (std::to_string(pid) + ".sock");
}

bool StationAddress(const std::filesystem::path &p, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string &s = p.native();
    if (s.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, s.data(), s.size());
    return true;
}

// ---- Server: runs on the GUI thread -------------------------------------------------

struct StationClient {
    int fd = -1;
    StationRequest req{};
    size_t got = 0;
    std::string out;
    size_t sent = 0;
    QSocketNotifier *rd = nullptr;
    QSocketNotifier *wr = nullptr;
    QTimer *timer = nullptr;
};

struct StationServer {
    int fd = -1;
    pid_t pid = 0;
    std::filesystem::path path;
    QSocketNotifier *acceptor = nullptr;
    QTimer *acceptPause = nullptr;
    std::map<uint64_t, std::shared_ptr<StationClient>> clients;
    uint64_t nextClient = 1;

    ~StationServer()
    {
        // Only the process that made the socket removes it (not a forked child).
        if (fd >= 0 && pid == ::getpid())
            ::unlink(path.c_str());
    }
};

StationServer &Server()
{
    static StationServer server;
    return server;
}

// Qt objects may be dropped from inside their own signals: stop them now, delete later.
void StationRetire(QObject *&o)
{
    if (!o)
        return;
    if (auto *n = qobject_cast<QSocketNotifier *>(o))
        n->setEnabled(false);
    if (auto *t = qobject_cast<QTimer *>(o))
        t->stop();
    o->deleteLater();
    o = nullptr;
}

template <class T> void StationRetireAs(T *&p)
{
    QObject *o = p;
    StationRetire(o);
    p = nullptr;
}

void StationDrop(uint64_t id)
{
    StationServer &s = Server();
    auto it = s.clients.find(id);
    if (it == s.clients.end())
        return;
    std::shared_ptr<StationClient> c = it->second;
    s.clients.erase(it);
    StationRetireAs(c->rd);
    StationRetireAs(c->wr);
    StationRetireAs(c->timer);
    if (c->fd >= 0)
        ::close(c->fd);
    c->fd = -1;
}

bool StationRequestValid(const StationRequest &r)
{
    if (r.size != sizeof r || r.magic != kMagic || r.reserved != 0)
        return false;
    return r.kind >= kKindEnum && r.kind <= kKindQuery;
}

template <class T> void StationAppend(std::string &out, const T *items, size_t n)
{
    out.append(reinterpret_cast<const char *>(items), n * sizeof(T));
}

// Serves one request. Program code runs here (a sent message, raising a window) and may
// spin a nested loop, during which other connections are served too.
std::string StationServe(const StationRequest &req)
{
    StationReply rep{};
    rep.magic = kMagic;
    rep.kind = req.kind;
    std::string payload;
    HWND h = lb::WndMakeHandle(static_cast<uint32_t>(::getpid()), req.window);
    switch (req.kind) {
    case kKindEnum: {
        std::vector<uint32_t> ids;
        for (HWND w : lb::WndLocalTopLevel())
            if (lb::WndIsLocal(w) && ids.size() < kMaxWindows)
                ids.push_back(lb::WndHandleId(w));
        StationAppend(payload, ids.data(), ids.size());
        rep.count = static_cast<uint32_t>(ids.size());
        rep.result = TRUE;
        break;
    }
    case kKindGetText: {
        if (!IsWindow(h)) {
            rep.error = ERROR_INVALID_WINDOW_HANDLE;
            break;
        }
        size_t cap = std::min<uint64_t>(req.wparam, kMaxText);
        std::vector<WCHAR> buf(cap + 1, 0);
        int n = lb::WndLocalGetText(h, buf.data(), static_cast<int>(cap + 1));
        n = std::clamp(n, 0, static_cast<int>(cap));
        StationAppend(payload, buf.data(), static_cast<size_t>(n));
        rep.count = static_cast<uint32_t>(n);
        rep.result = n;
        break;
    }
    case kKindSend:
        if (!StationMessageTravels(req.msg)) {
            rep.error = ERROR_NOT_SUPPORTED;
        } else if (!IsWindow(h)) {
            rep.error = ERROR_INVALID_WINDOW_HANDLE;
        } else {
            rep.result = lb::WndLocalSend(h, req.msg, static_cast<WPARAM>(req.wparam),
                                          static_cast<LPARAM>(req.lparam));
        }
        break;
    case kKindForeground:
        if (!IsWindow(h)) {
            rep.error = ERROR_INVALID_WINDOW_HANDLE;
        } else if (req.wparam == kForegroundUserOpens && lb::DisplayHeadless()) {
            // Windows never shown cannot come to the front: this clock closes as at its
            // close box, and the one the user opened starts over in its place.
            rep.result = lb::NotifyRinging() ? kHandOverRinging : kHandOverQuiet;
            PostMessageW(lb::StationMainWindow(), WM_CLOSE, 0, 0);
        } else {
            rep.result = lb::WndLocalSetForeground(h);
        }
        break;
    case kKindQuery:
        if (!IsWindow(h)) {
            rep.error = ERROR_INVALID_WINDOW_HANDLE;
        } else if (req.msg == lb::kQueryDlgItem) {
            HWND c = GetDlgItem(h, static_cast<int>(req.wparam));
            rep.result = c ? lb::WndHandleId(c) : 0;
        } else if (req.msg == lb::kQueryVisible) {
            rep.result = IsWindowVisible(h);
        } else if (req.msg == lb::kQueryEnabled) {
            rep.result = IsWindowEnabled(h);
        } else {
            rep.error = ERROR_NOT_SUPPORTED;
        }
        break;
    }
    rep.size = static_cast<uint32_t>(sizeof rep + payload.size());
    std::string out(reinterpret_cast<const char *>(&rep), sizeof rep);
    return out + payload;
}

void StationFlush(uint64_t id)
{
    StationServer &s = Server();
    auto it = s.clients.find(id);
    if (it == s.clients.end())
        return;
    StationClient &c = *it->second;
    while (c.sent < c.out.size()) {
        ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!c.wr) {
                c.wr = new QSocketNotifier(c.fd, QSocketNotifier::Write);
                QObject::connect(c.wr, &QSocketNotifier::activated, [id] { StationFlush(id); });
            }
            c.timer->start(kClientTimeoutMs);
            return;
        }
        break; // the peer went away: nothing more to do for it
    }
    StationDrop(id);
}

void StationRead(uint64_t id)
{
    StationServer &s = Server();
    auto it = s.clients.find(id);
    if (it == s.clients.end())
        return;
    std::shared_ptr<StationClient> c = it->second;
    char *dst = reinterpret_cast<char *>(&c->req);
    while (c->got < sizeof c->req) {
        ssize_t n = ::recv(c->fd, dst + c->got, sizeof c->req - c->got, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // more later, or the timer drops it
        if (n <= 0) {
            StationDrop(id);
            return;
        }
        c->got += static_cast<size_t>(n);
        if (c->got >= sizeof c->req.size && c->req.size != sizeof c->req) {
            StationDrop(id);
            return;
        }
    }
    if (!StationRequestValid(c->req)) {
        StationDrop(id);
        return;
    }
    StationRetireAs(c->rd);
    c->timer->stop();
    std::string out = StationServe(c->req);
    if (c->fd < 0)
        return; // dropped meanwhile (the station went down)
    c->out = std::move(out);
    StationFlush(id);
}

void StationAccept()
{
    StationServer &s = Server();
    for (;;) {
        int fd = ::accept4(s.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the listening socket stays readable; rest a moment.
                s.acceptor->setEnabled(false);
                s.acceptPause->start(100);
            }
            return;
        }
        struct ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
            cred.uid != ::geteuid() || s.clients.size() >= kMaxClients) {
            ::close(fd);
            continue;
        }
        uint64_t id = s.nextClient++;
        auto c = std::make_shared<StationClient>();
        c->fd = fd;
        c->rd = new QSocketNotifier(fd, QSocketNotifier::Read);
        c->timer = new QTimer;
        c->timer->setSingleShot(true);
        QObject::connect(c->rd, &QSocketNotifier::activated, [id] { StationRead(id); });
        QObject::connect(c->timer, &QTimer::timeout, [id] { StationDrop(id); });
        c->timer->start(kClientTimeoutMs);
        s.clients.emplace(id, std::move(c));
    }
}

bool StationListen()
{
    StationServer &s = Server();
    std::filesystem::path dir;
    if (!StationFolder(dir))
        return false;
    pid_t pid = ::getpid();
    std::filesystem::path path = StationSocketPath(dir, pid);
    std::filesystem::path fresh = dir / (std::to_string(pid) + ".new");
    sockaddr_un addr;
    if (!StationAddress(path, addr) || !StationAddress(fresh, addr))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Bound and listening under a temporary name first, then renamed into place, so
    // that a refused connection on <pid>.sock always means its owner is gone.
    ::unlink(fresh.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(fresh.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
        ::rename(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        ::close(fd);
        return false;
    }
    s.fd = fd;
    s.pid = pid;
    s.path = path;
    s.acceptor = new QSocketNotifier(fd, QSocketNotifier::Read);
    s.acceptPause = new QTimer;
    s.acceptPause->setSingleShot(true);
    QObject::connect(s.acceptor, &QSocketNotifier::activated, [] { StationAccept(); });
    QObject::connect(s.acceptPause, &QTimer::timeout, [] { Server().acceptor->setEnabled(true); });
    return true;
}

// ---- Client: plain blocking sockets with deadlines ----------------------------------

using Clock = std::chrono::steady_clock;

enum class CallResult { Ok, Gone, Failed };

bool StationReadAll(int fd, void *buf, size_t n, Clock::time_point deadline)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Removes a socket whose owner has gone, unless it was replaced meanwhile.
void StationRemoveStale(const std::filesystem::path &path, const struct stat &seen)
{
    struct stat now;
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == seen.st_ino && now.st_dev == seen.st_dev)
        ::unlink(path.c_str());
}

struct StationSilence {
    std::mutex lock;
    std::set<pid_t> peers; // those whose last look went unanswered
};

StationSilence &Silence()
{
    static StationSilence *s = new StationSilence;
    return *s;
}

CallResult StationCallOnce(pid_t pid, const StationRequest &req, int timeoutMs, StationReply &rep,
                           std::string &payload);

// One request to process pid's station. The reply's payload lands in payload.
CallResult StationCall(pid_t pid, const StationRequest &req, int timeoutMs, StationReply &rep,
                       std::string &payload)
{
    StationSilence &s = Silence();
    bool look = req.kind != kKindSend; // a sent message may take its handler's time
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (look && s.peers.count(pid))
            timeoutMs = std::min(timeoutMs, kSilentPeerMs);
    }
    CallResult r = StationCallOnce(pid, req, timeoutMs, rep, payload);
    std::lock_guard<std::mutex> g(s.lock);
    if (r == CallResult::Failed)
        s.peers.insert(pid);
    else
        s.peers.erase(pid);
    return r;
}

CallResult StationCallOnce(pid_t pid, const StationRequest &req, int timeoutMs, StationReply &rep,
                           std::string &payload)
{
    std::filesystem::path dir;
    if (!StationFolder(dir))
        return CallResult::Failed;
    std::filesystem::path path = StationSocketPath(dir, pid);
    sockaddr_un addr;
    if (!StationAddress(path, addr))
        return CallResult::Failed;
    struct stat seen;
    if (::lstat(path.c_str(), &seen) != 0)
        return CallResult::Gone;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return CallResult::Failed;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    int connectMs = std::min(kConnectTimeoutMs, timeoutMs);
    timeval tv{connectMs / 1000, (connectMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (errno == ECONNREFUSED) {
            StationRemoveStale(path, seen);
            return CallResult::Gone;
        }
        return errno == ENOENT ? CallResult::Gone : CallResult::Failed;
    }
    // The station must be our own user's and belong to the process it is named after.
    struct ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        cred.uid != ::geteuid() || cred.pid != pid)
        return CallResult::Failed;
    const char *p = reinterpret_cast<const char *>(&req);
    size_t left = sizeof req;
    while (left > 0) {
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return CallResult::Failed;
        p += n;
        left -= static_cast<size_t>(n);
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!StationReadAll(fd, &rep, sizeof rep, deadline))
        return CallResult::Failed;
    size_t item = req.kind == kKindEnum ? sizeof(uint32_t) : sizeof(WCHAR);
    uint32_t most = req.kind == kKindEnum ? kMaxWindows : req.kind == kKindGetText ? kMaxText : 0;
    if (rep.magic != kMagic || rep.kind != req.kind || rep.count > most ||
        rep.size != sizeof rep + rep.count * item)
        return CallResult::Failed;
    payload.resize(rep.count * item);
    if (!payload.empty() && !StationReadAll(fd, payload.data(), payload.size(), deadline))
        return CallResult::Failed;
    return CallResult::Ok;
}

StationRequest StationMakeRequest(uint32_t kind, HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    StationRequest r{};
    r.size = sizeof r;
    r.magic = kMagic;
    r.kind = kind;
    r.window = lb::WndHandleId(h);
    r.msg = msg;
    r.wparam = wp;
    r.lparam = lp;
    return r;
}

// A request about one remote window; false with the last error set when it failed.
bool StationWindowCall(HWND h, uint32_t kind, UINT msg, WPARAM wp, LPARAM lp, int timeoutMs,
                       StationReply &rep, std::string &payload)
{
    pid_t pid = static_cast<pid_t>(lb::WndHandlePid(h));
    if (!h || pid <= 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    switch (StationCall(pid, StationMakeRequest(kind, h, msg, wp, lp), timeoutMs, rep, payload)) {
    case CallResult::Ok:
        if (rep.error != ERROR_SUCCESS) {
            SetLastError(rep.error);
            return false;
        }
        return true;
    case CallResult::Gone:
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    case CallResult::Failed:
        break;
    }
    SetLastError(ERROR_TIMEOUT);
    return false;
}

// The pids of the other processes that have a station, lowest first.
std::vector<pid_t> StationPeers()
{
    std::vector<pid_t> pids;
    std::filesystem::path dir;
    if (!StationFolder(dir))
        return pids;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return pids;
    pid_t self = ::getpid();
    while (dirent *e = ::readdir(d)) {
        const char *name = e->d_name;
        size_t len = std::strlen(name);
        if (len < 6 || len > 15 || std::strcmp(name + len - 5, ".sock") != 0)
            continue;
        long pid = 0;
        bool digits = true;
        for (size_t i = 0; i < len - 5; ++i) {
            if (name[i] < '0' || name[i] > '9') {
                digits = false;
                break;
            }
            pid = pid * 10 + (name[i] - '0');
        }
        if (digits && pid > 0 && pid != self && pid <= 0x7FFFFFFF)
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// ---- Taking over from a headless clock ---------------------------------------------

bool StationProcessGone(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A process that has ended but is not yet reaped by its parent.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return true;
    char state = 0;
    int n = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return n == 1 && (state == 'Z' || state == 'X');
}

// The headless clock closes (saving, giving the volume back); once it has gone, this
// process becomes the clock the user opened: the program afresh, ringing if it rang.
void StationTakeOver(pid_t pid, bool ringing)
{
    auto until = Clock::now() + std::chrono::milliseconds(kHandOverWaitMs);
    while (!StationProcessGone(pid) && Clock::now() < until)
        ::usleep(20 * 1000);
    char **argv = lb::StartupArgv();
    std::string self = argv && argv[0] ? argv[0] : "lunabell";
    char ring[] = "AppRunAtTime";
    char *args[] = {self.data(), ringing ? ring : nullptr, nullptr};
    ::execv("/proc/self/exe", args);
}

// ---- Closing by a signal ------------------------------------------------------------

int g_sigPipe[2] = {-1, -1};
volatile sig_atomic_t g_sigClosing = 0;
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

void SignalHandler(int sig)
{
    if (g_sigClosing) {
        // A second signal while closing: end at once, the signal's own way.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    g_sigClosing = 1;
    int saved = errno;
    unsigned char c = static_cast<unsigned char>(sig);
    ssize_t rc = ::write(g_sigPipe[1], &c, 1);
    (void)rc;
    errno = saved;
}

void SignalArrived()
{
    unsigned char buf[16];
    int sig = 0;
    ssize_t n;
    while ((n = ::read(g_sigPipe[0], buf, sizeof buf)) > 0)
        sig = buf[n - 1];
    if (!sig)
        return;
    HWND main = lb::StationMainWindow();
    if (!main) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    lb::WndLocalSend(main, WM_CLOSE, 0, 0);
}

void SignalInstall()
{
    if (::pipe2(g_sigPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    auto *n = new QSocketNotifier(g_sigPipe[0], QSocketNotifier::Read, lb::QtApp());
    QObject::connect(n, &QSocketNotifier::activated, [] { SignalArrived(); });
    for (int sig : kCloseSignals) {
        struct sigaction old{};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue; // started ignoring it (nohup): keep it so
        struct sigaction sa{};
        sa.sa_handler = SignalHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(sig, &sa, nullptr);
    }
}

// ---- Losing the single-instance name ------------------------------------------------

// This process did not answer for so long that another took over the name it held:
// it steps back at once, neither ringing nor saving over the new instance's settings.
void StationStepBack()
{
    std::fputs("lunabell: another instance took over while this one did not answer; it ends\n", stderr);
    PlaySoundW(nullptr, nullptr, 0);
    lb::NotifyFlush();
    StationServer &s = Server();
    if (s.fd >= 0 && s.pid == ::getpid())
        ::unlink(s.path.c_str());
    ::_exit(0);
}

// A takeover renames a fresh lock file over the name's: watched, so that a process that
// was stopped or hung learns of it the moment it runs its loop again.
void StationWatchName()
{
    std::filesystem::path dir;
    if (!lb::MutexFolderPath(dir))
        return;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    if (::inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_DELETE | IN_CREATE) < 0) {
        ::close(fd);
        return;
    }
    auto *n = new QSocketNotifier(fd, QSocketNotifier::Read, lb::QtApp());
    QObject::connect(n, &QSocketNotifier::activated, [fd] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        if (lb::MutexNameLost())
            StationStepBack();
    });
}

} // namespace

namespace lb {

bool StationAnswers(int pid, int timeoutMs)
{
    if (pid <= 0)
        return false;
    StationReply rep;
    std::string payload;
    StationRequest req = StationMakeRequest(kKindEnum, nullptr, 0, 0, 0);
    return StationCall(static_cast<pid_t>(pid), req, timeoutMs, rep, payload) == CallResult::Ok;
}

// The oldest top-level window still alive. Window numbers grow as windows are made, so
// that is the lowest one.
HWND StationMainWindow()
{
    HWND best = nullptr;
    for (HWND h : WndLocalTopLevel())
        if (WndIsLocal(h) && (!best || WndHandleId(h) < WndHandleId(best)))
            best = h;
    return best;
}

void StationAnnounce()
{
    static bool handlers = false;
    QtApp();
    if (Server().fd < 0)
        StationListen(); // tried again with the next window when it failed
    if (!handlers) {
        handlers = true;
        SignalInstall();
        StationWatchName();
    }
}

LRESULT StationSend(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (WndIsLocal(h))
        return WndLocalSend(h, msg, wp, lp);
    if (!StationMessageTravels(msg)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    StationReply rep;
    std::string payload;
    if (!StationWindowCall(h, kKindSend, msg, wp, lp, kSendTimeoutMs, rep, payload))
        return 0;
    return static_cast<LRESULT>(rep.result);
}

int StationGetText(HWND h, LPWSTR buf, int cch)
{
    if (WndIsLocal(h))
        return WndLocalGetText(h, buf, cch);
    if (!buf || cch <= 0)
        return 0;
    buf[0] = 0;
    StationReply rep;
    std::string payload;
    if (!StationWindowCall(h, kKindGetText, 0, static_cast<WPARAM>(cch - 1), 0, kTextTimeoutMs, rep, payload))
        return 0;
    std::u16string text(payload.size() / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), payload.data(), text.size() * sizeof(WCHAR));
    return CopyToBuffer(text, buf, cch);
}

BOOL StationSetForeground(HWND h)
{
    if (WndIsLocal(h))
        return WndLocalSetForeground(h);
    StationReply rep;
    std::string payload;
    WPARAM who = DisplayTimedStart() ? 0 : kForegroundUserOpens;
    if (!StationWindowCall(h, kKindForeground, 0, who, 0, kForegroundTimeoutMs, rep, payload))
        return FALSE;
    if (rep.result == kHandOverQuiet || rep.result == kHandOverRinging)
        StationTakeOver(static_cast<pid_t>(WndHandlePid(h)), rep.result == kHandOverRinging);
    return rep.result ? TRUE : FALSE;
}

LRESULT StationQuery(HWND h, UINT what, WPARAM wp)
{
    StationReply rep;
    std::string payload;
    if (WndIsLocal(h) || !StationWindowCall(h, kKindQuery, what, wp, 0, kTextTimeoutMs, rep, payload))
        return 0;
    return static_cast<LRESULT>(rep.result);
}

} // namespace lb

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without a Qt application this process has no windows; don't make one just to look.
    if (QCoreApplication::instance()) {
        for (HWND h : lb::WndLocalTopLevel())
            if (!lpEnumFunc(h, lParam))
                return FALSE;
    }
    for (pid_t pid : StationPeers()) {
        StationReply rep;
        std::string payload;
        StationRequest req = StationMakeRequest(kKindEnum, nullptr, 0, 0, 0);
        if (StationCall(pid, req, kEnumTimeoutMs, rep, payload) != CallResult::Ok || rep.error)
            continue;
        std::vector<uint32_t> ids(rep.count);
        std::memcpy(ids.data(), payload.data(), payload.size());
        for (uint32_t id : ids)
            if (!lpEnumFunc(lb::WndMakeHandle(static_cast<uint32_t>(pid), id), lParam))
                return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetForegroundWindow(HWND hWnd)
{
    return lb::StationSetForeground(hWnd);
}
