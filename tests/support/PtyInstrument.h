#pragma once
#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

// The instrument's end of a pseudo-terminal for tests: the program opens the
// slave as its COM port (TAVRIN_COM<n> points there) and the test reads the
// PC's lines and answers on the master.
class PtyInstrument
{
public:
    PtyInstrument()
    {
        int slave = -1;
        char name[256] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return;
        m_slavePath = QString::fromLocal8Bit(name);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        // Keep the slave open here too, so the master never sees a hang-up
        // while the program closes and reopens its port.
        m_slave = slave;
    }
    ~PtyInstrument()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PtyInstrument(const PtyInstrument &) = delete;
    PtyInstrument &operator=(const PtyInstrument &) = delete;

    bool IsOpen() const { return m_master >= 0; }
    QString SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }

    // The instrument's end goes away (the simulator killed, an adapter
    // pulled): the program's end is hung up for good.
    void CloseMaster()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
        m_slave = m_master = -1;
    }

    // Points COM<n> of the program at this pty.
    void BindComPort(int comPort) const
    {
        setenv(QStringLiteral("TAVRIN_COM%1").arg(comPort).toLatin1().constData(),
               m_slavePath.toLocal8Bit().constData(), 1);
    }

    // One line from the PC without its LF; a null array on time-out.
    QByteArray ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const int lf = m_buffer.indexOf('\n');
            if (lf >= 0) {
                QByteArray line = m_buffer.left(lf);
                m_buffer.remove(0, lf + 1);
                return line.isNull() ? QByteArray("") : line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitReadable(int(left.count())))
                return QByteArray();
            char chunk[4096];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n <= 0)
                return QByteArray();
            m_buffer.append(chunk, int(n));
        }
    }

    // True when the PC sends nothing within the given time.
    bool StaysSilent(std::chrono::milliseconds time)
    {
        return m_buffer.isEmpty() && !WaitReadable(int(time.count()));
    }

    void Write(const QByteArray &bytes) { [[maybe_unused]] ssize_t n = ::write(m_master, bytes.constData(), size_t(bytes.size())); }

private:
    bool WaitReadable(int timeoutMs)
    {
        pollfd fd{m_master, POLLIN, 0};
        return ::poll(&fd, 1, timeoutMs) > 0 && (fd.revents & POLLIN);
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QByteArray m_buffer;
};
