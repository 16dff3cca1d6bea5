#include "tools/instrument-sim/PtyLine.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Longest line kept: a record of 0xFFFF bytes is 131076 characters.
constexpr qsizetype kMaxLine = 256 * 1024;
}

PtyLine::PtyLine(QObject* parent)
    : QObject(parent)
{
    for (QTimer* timer : {&m_inputTimer, &m_outputTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_inputTimer, &QTimer::timeout, this, [this] {
        if (m_readNotifier)
            m_readNotifier->setEnabled(true);
    });
    connect(&m_outputTimer, &QTimer::timeout, this, &PtyLine::Flush);
}

void PtyLine::SetLineRate(int baud)
{
    m_inputBudget.SetRate(baud);
    m_outputBudget.SetRate(baud);
}

PtyLine::~PtyLine()
{
    m_readNotifier.reset();
    m_writeNotifier.reset();
    Close();
}

bool PtyLine::Open(QString* error)
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B57600);
    cfsetospeed(&raw, B57600);
    // Raw from the start: no echo or line editing before the PC sets its own mode.
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        *error = QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QString::fromLocal8Bit(name);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &PtyLine::OnReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &PtyLine::OnWritable);
    return true;
}

void PtyLine::WriteLine(const QByteArray& line)
{
    if (m_master < 0)
        return;
    m_output += line;
    m_output += '\n';
    Flush();
}

bool PtyLine::Delivered() const
{
    if (m_master < 0)
        return true;
    if (!m_output.isEmpty())
        return false;
    if (m_slave < 0)
        return true;
    // What the master wrote reaches the slave's input queue only when the
    // kernel's flip-buffer work has run, a moment after write() returned, and
    // FIONREAD counts the queue alone. A poll on the slave pushes pending
    // bytes into the queue first, so the count then includes them.
    pollfd pending{m_slave, POLLIN, 0};
    if (::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN))
        return false;
    int unread = 0;
    return !(::ioctl(m_slave, FIONREAD, &unread) == 0 && unread > 0);
}

void PtyLine::Close()
{
    m_inputTimer.stop();
    m_outputTimer.stop();
    // Close may run inside a notifier's own signal: let the loop delete them.
    for (auto* notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
    m_output.clear();
}

void PtyLine::OnReadable()
{
    char buffer[4096];
    for (;;) {
        const qint64 allowed = std::min<qint64>(m_inputBudget.Available(), sizeof buffer);
        if (allowed <= 0) {
            PauseInput();
            return;
        }
        const ssize_t n = ::read(m_master, buffer, size_t(allowed));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // EAGAIN: drained. EIO or end: nobody can write to us any more; stop
            // watching so a dead line cannot keep the loop busy.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_readNotifier->setEnabled(false);
            return;
        }
        m_inputBudget.Spend(n);
        if (!Take(QByteArrayView(buffer, n)))
            return; // a receiver hung up
    }
}

void PtyLine::PauseInput()
{
    // The bytes stay in the pty, which holds the PC's writes back once full.
    if (!m_readNotifier)
        return;
    m_readNotifier->setEnabled(false);
    m_inputTimer.start(m_inputBudget.MsUntilRefilled());
}

bool PtyLine::Take(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        if (!m_discarding) {
            m_input.append(lf < 0 ? bytes : bytes.first(lf));
            if (m_input.size() > kMaxLine) {
                m_input.clear();
                m_discarding = true; // drop the rest of an overlong line
            }
        }
        if (lf < 0)
            return true;
        bytes = bytes.sliced(lf + 1);
        if (!m_discarding) {
            if (m_input.endsWith('\r'))
                m_input.chop(1);
            emit lineReceived(m_input);
        }
        m_input.clear();
        m_discarding = false;
        if (m_master < 0)
            return false;
    }
    return true;
}

void PtyLine::OnWritable()
{
    Flush();
}

void PtyLine::Flush()
{
    bool full = false;
    while (!m_output.isEmpty() && m_master >= 0) {
        const qint64 allowed = std::min<qint64>(m_outputBudget.Available(), m_output.size());
        if (allowed <= 0) {
            if (!m_outputTimer.isActive())
                m_outputTimer.start(m_outputBudget.MsUntilRefilled());
            break;
        }
        const ssize_t n = ::write(m_master, m_output.constData(), size_t(allowed));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                m_output.clear();
            full = !m_output.isEmpty();
            break;
        }
        m_outputBudget.Spend(n);
        m_output.remove(0, n);
    }
    // Room in the pty is awaited by the notifier, budget by the timer.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(full);
}
