#pragma once
#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <thread>

// A serial line that stays up: the program gets a pseudo-terminal of its own,
// and a relay thread copies bytes between it and the simulator's terminal, so
// a test can move the program from one simulator to the next without the
// program's line going down. Forwarded() tells whether a line from the
// simulator reached the program's side.
class LineRelay
{
public:
    explicit LineRelay(const QString &simPty)
    {
        char name[256] = {};
        int slave = -1;
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return;
        m_slave = slave; // held, so the master never sees a hang-up between opens
        m_programPty = QString::fromLocal8Bit(name);
        m_sim = ::open(simPty.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (m_sim < 0)
            return;
        termios raw{};
        tcgetattr(m_sim, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_sim, TCSANOW, &raw);
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~LineRelay()
    {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        for (int fd : {m_stop, m_sim, m_slave, m_master})
            if (fd >= 0)
                ::close(fd);
    }
    LineRelay(const LineRelay &) = delete;
    LineRelay &operator=(const LineRelay &) = delete;

    bool IsUp() const { return m_thread.joinable(); }

    // Whether the simulator sent this line and the relay passed it on.
    bool Forwarded(const QByteArray &line)
    {
        std::lock_guard lock(m_mutex);
        return m_fromSim.contains(line);
    }
    QString ProgramPty() const { return m_programPty; }

private:
    void Run()
    {
        bool simUp = true;
        for (;;) {
            pollfd fds[3] = {{m_stop, POLLIN, 0}, {m_master, POLLIN, 0}, {simUp ? m_sim : -1, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            char buffer[4096];
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0 && simUp)
                    WriteAll(m_sim, buffer, n);
            }
            if (simUp && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(m_sim, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(m_mutex);
                    WriteAll(m_master, buffer, n);
                    m_fromSim = (m_fromSim + QByteArray(buffer, int(n))).right(256);
                }
                else
                    simUp = false; // the simulator has gone; the program's line stays up
            }
        }
    }
    static void WriteAll(int fd, const char *data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size_t(size));
            if (n <= 0)
                return;
            data += n;
            size -= n;
        }
    }

    int m_master = -1;
    int m_slave = -1;
    int m_sim = -1;
    int m_stop = -1;
    QString m_programPty;
    std::mutex m_mutex;
    QByteArray m_fromSim; // the tail of what the simulator sent
    std::thread m_thread;
};
