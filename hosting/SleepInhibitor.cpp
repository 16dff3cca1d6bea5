#include "hosting/SleepInhibitor.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <QAtomicInteger>

#include <fcntl.h>
#include <unistd.h>

// A private connection per question, so that nothing of it lingers after the
// answer and a missing bus costs one failed connect.
class SleepInhibitor::Bus
{
public:
    explicit Bus(const QString &address)
        : m_name(QStringLiteral("tavrin-sleep-inhibitor-%1").arg(s_counter.fetchAndAddRelaxed(1)))
        , m_connection(address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_name)
                                         : QDBusConnection::connectToBus(address, m_name))
    {
    }
    ~Bus() { QDBusConnection::disconnectFromBus(m_name); }
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    QDBusConnection &Get() { return m_connection; }

private:
    static inline QAtomicInteger<quint32> s_counter{0};
    QString m_name;
    QDBusConnection m_connection;
};

SleepInhibitor::SleepInhibitor(QString busAddress, std::chrono::milliseconds callTimeout)
    : m_busAddress(std::move(busAddress)), m_callTimeout(callTimeout)
{
}

SleepInhibitor::~SleepInhibitor()
{
    Release();
}

bool SleepInhibitor::Acquire()
{
    if (IsHeld() || IsPending())
        return true;

    auto bus = std::make_unique<Bus>(m_busAddress);
    if (!bus->Get().isConnected()
        || !(bus->Get().connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return false;

    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("TavrinUpdate")
         << QStringLiteral("Firmware update in progress") << QStringLiteral("block");

    const QDBusPendingCall answer = bus->Get().asyncCall(call, static_cast<int>(m_callTimeout.count()));
    m_bus = std::move(bus);
    m_pending = std::make_unique<QDBusPendingCallWatcher>(answer);
    // The watcher is the context: once it is gone (Release), no answer reaches us.
    QObject::connect(m_pending.get(), &QDBusPendingCallWatcher::finished, m_pending.get(),
                     [this](QDBusPendingCallWatcher *watcher) { OnAnswer(watcher); });
    return true;
}

void SleepInhibitor::OnAnswer(QDBusPendingCallWatcher *watcher)
{
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isValid() && reply.value().isValid()) {
        // The reply closes its own copy; ours must not leak into child
        // processes (a browser opened from the About box would keep the
        // machine awake).
        m_fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    }
    // Not from inside the watcher's own signal: let the loop delete it.
    m_pending.release()->deleteLater();
    m_bus.reset();
}

void SleepInhibitor::Release()
{
    // A question still open is dropped: its answer, and the descriptor in
    // it, are discarded by the bus library when they arrive.
    m_pending.reset();
    m_bus.reset();
    if (!IsHeld())
        return;
    ::close(m_fd);
    m_fd = -1;
}
