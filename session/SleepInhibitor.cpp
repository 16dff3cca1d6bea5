/*
 * Asks logind over D-Bus for a block inhibitor and keeps the file descriptor it answers with,
 * since the lock lasts as long as that descriptor is open. Acquire makes one blocking call on a
 * short-lived connection and stores a duplicate in m_fd, whose sign is the whole held state.
 * Release, which the destructor also runs, closes it.
 */
#include "SleepInhibitor.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <QAtomicInteger>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A private connection per call, so that nothing of it lingers after the call
// and a missing bus costs one failed connect.
class BusConnection
{
public:
    // Qt hands back the existing connection when a name is already taken, so the counter keeps
    // instances apart and disconnecting one cannot cut off another.
    explicit BusConnection(const QString &address)
        : m_name(QStringLiteral("tavrin-sleep-inhibitor-%1").arg(s_counter.fetchAndAddRelaxed(1)))
        , m_connection(address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_name)
                                         : QDBusConnection::connectToBus(address, m_name))
    {
    }
    ~BusConnection() { QDBusConnection::disconnectFromBus(m_name); }
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;

    QDBusConnection &Get() { return m_connection; }

private:
    static inline QAtomicInteger<quint32> s_counter{0};
    QString m_name;
    QDBusConnection m_connection;
};

} // namespace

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
    if (IsHeld())
        return true;

    // Closed on every return; the lock survives because it hangs on the descriptor, not on this
    // connection.
    BusConnection bus(m_busAddress);
    if (!bus.Get().isConnected()
        || !(bus.Get().connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return false;

    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("TavrinUpdate")
         << QStringLiteral("Firmware update in progress") << QStringLiteral("block");

    // Blocks the calling thread for at most m_callTimeout; a timeout arrives as an error message
    // and fails the type test below.
    const QDBusMessage reply = bus.Get().call(call, QDBus::Block, static_cast<int>(m_callTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!fd.isValid())
        return false;
    // The reply closes its own copy; ours must not leak into child processes
    // (a browser opened from the About box would keep the machine awake).
    m_fd = fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    // A failed fcntl returns -1, which already reads as not held.
    return IsHeld();
}

void SleepInhibitor::Release()
{
    if (!IsHeld())
        return;
    ::close(m_fd);
    // Makes a repeated Release return early instead of closing a number the process may have
    // reused.
    m_fd = -1;
}
