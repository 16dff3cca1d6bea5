#pragma once
// Test peers that play the instrument: a pseudo-terminal pair for the serial
// link and a loopback listener for TCP, plus a scripted responder thread.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// Counts this process's open descriptors.
inline int OpenFdCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// A pseudo-terminal pair; the slave's path is published as COMn.
class PtyPair
{
public:
    explicit PtyPair(int comPort)
        : m_comPort(comPort)
    {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            m_path = QString::fromLocal8Bit(name);
            qputenv(Variable().constData(), m_path.toLocal8Bit());
        }
    }
    ~PtyPair()
    {
        qunsetenv(Variable().constData());
        CloseMaster();
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool IsOpen() const { return m_master >= 0 && m_slave >= 0; }
    int Master() const { return m_master; }
    int Slave() const { return m_slave; }
    QString Path() const { return m_path; }
    void CloseMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    bool Write(const QByteArray &bytes) const
    {
        return ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }

    // Reads what arrives at the master until `count` bytes came or `ms` passed.
    QByteArray Read(int count, int ms = 2000) const
    {
        QByteArray got;
        while (got.size() < count) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count - got.size())));
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

private:
    QByteArray Variable() const { return QByteArray("TAVRIN_COM") + QByteArray::number(m_comPort); }

    int m_comPort;
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

// A TCP listener on 127.0.0.1 with a kernel-chosen port.
class LoopbackListener
{
public:
    explicit LoopbackListener(int backlog = 8)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_fd, backlog) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int Port() const { return m_port; }

    // Accepts one connection, waiting at most `ms`; -1 when none came.
    int Accept(int ms = 5000) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Plays the instrument on one descriptor: every line (up to LF) that arrives
// is recorded and answered with what the responder returns for it (nothing
// when the answer is empty). For a listener, the first connection is accepted
// on the responder's thread.
class ScriptedInstrument
{
public:
    // line without LF, 0-based index of the line
    using Responder = std::function<QByteArray(const QByteArray &line, int index)>;

    ScriptedInstrument(int fd, Responder responder)
        : m_fd(fd)
        , m_responder(std::move(responder))
        , m_thread([this] { Run(); })
    {
    }
    ScriptedInstrument(const LoopbackListener &listener, Responder responder)
        : m_listener(&listener)
        , m_responder(std::move(responder))
        , m_thread([this] { Run(); })
    {
    }
    ~ScriptedInstrument()
    {
        m_stop = true;
        m_thread.join();
        if (m_listener && m_fd >= 0)
            ::close(m_fd);
    }
    ScriptedInstrument(const ScriptedInstrument &) = delete;
    ScriptedInstrument &operator=(const ScriptedInstrument &) = delete;

    QList<QByteArray> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    void Run()
    {
        if (m_listener) {
            while (!m_stop && m_fd < 0)
                m_fd = m_listener->Accept(20);
        }
        QByteArray pending;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            pending.append(buffer, n);
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                int index;
                {
                    std::lock_guard lock(m_mutex);
                    index = static_cast<int>(m_lines.size());
                    m_lines.append(line);
                }
                const QByteArray answer = m_responder(line, index);
                if (!answer.isEmpty())
                    (void)!::write(m_fd, answer.constData(), static_cast<size_t>(answer.size()));
            }
        }
    }

    int m_fd = -1;
    const LoopbackListener *m_listener = nullptr;
    Responder m_responder;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_lines;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
