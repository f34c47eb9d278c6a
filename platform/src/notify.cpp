// The ring is seen: while a looping alarm sounds, a desktop notification on the session
// bus (org.freedesktop.Notifications) says so, with one action, 停止, that presses the
// main window's Stop button. Its text is the main window's own: the caption of its check
// box, as shown there. Everything that talks to the bus runs on a thread of its own with
// asynchronous calls, so a bus or a server that is missing, slow or refuses never holds
// up the GUI thread, which only queues requests to it.

#include "internal.h"
#include "wnd_local.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kNotifyCallTimeoutMs = 5000;
// At exit, the withdrawal of a notification still on its way gets this long.
constexpr int kNotifyExitFlushMs = 300;

const char16_t kNotifySummary[] = u"Tavi目覚まし時計";
const char16_t kNotifyStopLabel[] = u"停止";
const char16_t kNotifyNoSound[] = u"音を鳴らせません";

QString NotifyText(const char16_t *s) { return QString::fromUtf16(s); }

class NotifyServer : public QDBusAbstractInterface {
    Q_OBJECT
public:
    NotifyServer(const QDBusConnection &bus, QObject *parent)
        : QDBusAbstractInterface(QStringLiteral("org.freedesktop.Notifications"),
                                 QStringLiteral("/org/freedesktop/Notifications"), "org.freedesktop.Notifications",
                                 bus, parent)
    {
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

std::atomic<int> g_notifyInFlight{0};

// Calls handed to one thread: a queue under a mutex and an eventfd that wakes the thread's
// loop. (Qt's own queued calls would do, but they synchronise through futexes that the
// thread sanitizer does not see; this hand-over it does.)
class NotifyMailbox {
public:
    NotifyMailbox() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    NotifyMailbox(const NotifyMailbox &) = delete;
    NotifyMailbox &operator=(const NotifyMailbox &) = delete;

    // On the receiving thread, once: owner lives there and keeps the notifier.
    void Listen(QObject *owner)
    {
        if (m_fd < 0)
            return;
        auto *n = new QSocketNotifier(m_fd, QSocketNotifier::Read, owner);
        QObject::connect(n, &QSocketNotifier::activated, owner, [this] { Deliver(); });
    }

    bool Post(std::function<void()> call)
    {
        if (m_fd < 0)
            return false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_calls.push_back(std::move(call));
        }
        const uint64_t one = 1;
        return ::write(m_fd, &one, sizeof one) == sizeof one;
    }

private:
    void Deliver()
    {
        uint64_t count;
        (void)!::read(m_fd, &count, sizeof count);
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> g(m_lock);
            calls.swap(m_calls);
        }
        for (auto &call : calls)
            call();
    }

    int m_fd;
    std::mutex m_lock;
    std::vector<std::function<void()>> m_calls;
};

// The GUI thread's, for calls from the notification and sound threads. It can take
// calls before the GUI thread listens (they wait in the queue).
NotifyMailbox &NotifyGuiMailbox()
{
    static NotifyMailbox *m = new NotifyMailbox; // other threads may post until the end
    return *m;
}

void NotifyGuiListen()
{
    static bool listening = false; // GUI thread only
    if (!listening && QCoreApplication::instance()) {
        listening = true;
        NotifyGuiMailbox().Listen(QCoreApplication::instance());
    }
}

// Lives on the notification thread.
class NotifyWorker : public QObject {
public:
    void Post(const QString &body)
    {
        m_body = body;
        m_failed = false;
        m_up = true;
        Send();
        Done();
    }

    void Withdraw()
    {
        m_up = false;
        if (m_id)
            Close(m_id);
        m_id = 0;
        Done();
    }

    void SoundFailed()
    {
        m_failed = true;
        if (m_up)
            Send();
        Done();
    }

private:
    static void Done() { --g_notifyInFlight; }

    bool Bus()
    {
        if (m_server)
            return true;
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lunabell-notify"));
        if (!bus.isConnected()) {
            QDBusConnection::disconnectFromBus(QStringLiteral("lunabell-notify"));
            return false; // tried again with the next ring
        }
        m_server = new NotifyServer(bus, this);
        m_server->setTimeout(kNotifyCallTimeoutMs);
        connect(m_server, &NotifyServer::ActionInvoked, this, &NotifyWorker::OnAction);
        connect(m_server, &NotifyServer::NotificationClosed, this, &NotifyWorker::OnClosed);
        return true;
    }

    void Send()
    {
        if (!Bus())
            return;
        QString body = m_body;
        if (m_failed)
            body += QLatin1Char('\n') + NotifyText(kNotifyNoSound);
        QVariantMap hints;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2))); // critical
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("lunabell"));
        hints.insert(QStringLiteral("category"), QStringLiteral("x-lunabell.alarm"));
        QList<QVariant> args{NotifyText(kNotifySummary),
                             QVariant::fromValue(m_id),
                             QStringLiteral("lunabell"),
                             NotifyText(kNotifySummary),
                             body,
                             QStringList{QStringLiteral("stop"), NotifyText(kNotifyStopLabel)},
                             hints,
                             QVariant::fromValue(int(0))}; // until withdrawn
        ++g_notifyInFlight;
        auto *w = new QDBusPendingCallWatcher(m_server->asyncCallWithArgumentList(QStringLiteral("Notify"), args), this);
        connect(w, &QDBusPendingCallWatcher::finished, this, &NotifyWorker::OnPosted);
    }

    void Close(uint id)
    {
        if (!m_server)
            return;
        ++g_notifyInFlight;
        auto *w = new QDBusPendingCallWatcher(
            m_server->asyncCallWithArgumentList(QStringLiteral("CloseNotification"), {QVariant::fromValue(id)}), this);
        connect(w, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            Done();
        });
    }

    void OnPosted(QDBusPendingCallWatcher *call)
    {
        QDBusPendingReply<uint> reply = *call;
        call->deleteLater();
        if (!reply.isError() && reply.value()) {
            if (m_up)
                m_id = reply.value();
            else
                Close(reply.value()); // the ring ended before the server answered
        }
        Done();
    }

    void OnAction(uint id, const QString &action)
    {
        if (id == 0 || id != m_id || action != QLatin1String("stop"))
            return;
        NotifyGuiMailbox().Post([] { lb::NotifyPressStop(); });
    }

    void OnClosed(uint id, uint)
    {
        if (id == m_id)
            m_id = 0; // dismissed: the ring goes on, a later ring posts anew
    }

    NotifyServer *m_server = nullptr;
    uint m_id = 0;
    bool m_up = false;
    bool m_failed = false;
    QString m_body;
};

struct NotifyState {
    QThread *thread = nullptr;
    NotifyWorker *worker = nullptr;
    NotifyMailbox mailbox; // the worker's
    bool ringing = false; // GUI thread
};

NotifyState &Notify()
{
    static NotifyState *s = new NotifyState; // the thread runs until the process ends
    return *s;
}

void NotifyFlushAtExit()
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNotifyExitFlushMs);
    while (g_notifyInFlight.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

template <class F> void NotifyQueue(F f)
{
    NotifyState &s = Notify();
    if (!s.worker) {
        if (!QCoreApplication::instance())
            return;
        s.thread = new QThread;
        s.thread->setObjectName(QStringLiteral("lunabell-notify"));
        s.worker = new NotifyWorker;
        s.worker->moveToThread(s.thread);
        QObject::connect(s.thread, &QThread::started, s.worker, [&s] { s.mailbox.Listen(s.worker); });
        s.thread->start();
        std::atexit(NotifyFlushAtExit);
    }
    ++g_notifyInFlight;
    if (!s.mailbox.Post([w = s.worker, f] { f(w); }))
        --g_notifyInFlight;
}

template <class Pred> lb::WndRec *NotifyMainControl(Pred pred)
{
    lb::WndRec *main = lb::WndFind(lb::StationMainWindow());
    if (!main)
        return nullptr;
    for (HWND c : main->children)
        if (lb::WndRec *r = lb::WndFind(c); r && r->kind == lb::WndKind::Button && pred(*r))
            return r;
    return nullptr;
}

// Windows live on the GUI thread; a sound played from elsewhere rings no window.
bool NotifyOnGuiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

namespace lb {

void NotifyRingBegins()
{
    if (!NotifyOnGuiThread())
        return;
    WndRec *box = NotifyMainControl([](WndRec &r) { return qobject_cast<QCheckBox *>(r.widget.data()) != nullptr; });
    std::u16string caption = box ? WndStripMnemonic(box->text) : std::u16string();
    QString body = QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size()));
    NotifyGuiListen();
    Notify().ringing = true;
    NotifyQueue([body](NotifyWorker *w) { w->Post(body); });
}

void NotifyRingEnds()
{
    NotifyState &s = Notify();
    if (!NotifyOnGuiThread() || !s.ringing)
        return;
    s.ringing = false;
    NotifyQueue([](NotifyWorker *w) { w->Withdraw(); });
    DisplayRingEnded();
}

bool NotifyRinging() { return Notify().ringing; }

void NotifySoundFailed()
{
    std::fputs("lunabell: the alarm cannot sound: no sound server answers and ALSA's default device does not "
               "play\n",
               stderr);
    // From the sound thread: the state is the GUI thread's.
    NotifyGuiMailbox().Post([] {
        if (Notify().ringing)
            NotifyQueue([](NotifyWorker *w) { w->SoundFailed(); });
    });
}

void NotifyFlush() { NotifyFlushAtExit(); }

void NotifyPressStop()
{
    WndRec *stop = NotifyMainControl([](WndRec &r) { return CtlIsPushButton(r) && r.widget->isVisible(); });
    if (stop)
        static_cast<QAbstractButton *>(stop->widget.data())->click();
}

} // namespace lb

#include "notify.moc"
