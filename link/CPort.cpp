#include "link/CPort.h"
#include "link/SerialLine.h"
#include "link/SerialPortList.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

const char kConnFlagWrong[] = "ConnFlag wrong - maybe object instance was not connected properly";
const char kInvalidHandleText[] = "Error: invalid_handle_value\n";

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(0, left));
}

void CloseDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}


} // namespace

CPort::CPort()
    : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_outputProbe([this](int fd) { return SerialLine::PendingOutput(fd, &m_bLineStatus); })
{
}

CPort::~CPort()
{
    if (m_hComm >= 0)
        CloseTty(m_hComm);
    CloseDescriptor(m_socket);
    CloseDescriptor(m_wakeFd);
}

void CPort::CloseTty(int fd)
{
    // Closing a tty waits (up to the driver's closing_wait, 30 s by default)
    // for its queued output to leave; on a line that does not drain that
    // would hold whoever closes. Only output still queued is discarded: a
    // pseudo-terminal would also drop what its far end has not read yet.
    if (m_outputProbe(fd) > 0)
        ::tcflush(fd, TCOFLUSH);
    ::close(fd);
}

QString CPort::DeviceForComPort(int comPort)
{
    const QString named = SerialPortList::ComVariable(comPort);
    if (!named.isEmpty())
        return named;
    // Read afresh each time: adapters come and go while the program runs.
    const QList<SerialPortEntry> ports = SerialPortList::Current();
    const SerialPortEntry *port = SerialPortList::ForComButton(comPort, ports);
    return port ? port->device : QString();
}

// ---- interruption ----------------------------------------------------------

void CPort::Interrupt()
{
    // Only the flag and the eventfd: every wait of the port, the output drain
    // included, polls the eventfd, so nothing here waits for the line.
    m_interrupted = true;
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
}

void CPort::ClearInterrupt()
{
    m_interrupted = false;
    if (m_wakeFd >= 0) {
        std::uint64_t count = 0;
        (void)!::read(m_wakeFd, &count, sizeof count);
    }
}

bool CPort::IsInterrupted() const
{
    return m_interrupted;
}

void CPort::ThrowIfInterrupted() const
{
    if (m_interrupted)
        throw CPortException(QStringLiteral("Interrupted"), EINTR);
}

CPort::WaitResult CPort::WaitFor(int fd, short events, int timeoutMs) const
{
    return WaitFor(fd, events, timeoutMs < 0 ? std::chrono::microseconds(-1) : std::chrono::milliseconds(timeoutMs));
}

CPort::WaitResult CPort::WaitFor(int fd, short events, std::chrono::microseconds timeout) const
{
    ThrowIfInterrupted();
    struct WaitMark
    {
        std::atomic<Wait> &current;
        ~WaitMark() { current.store(Wait::None); }
    } mark{m_currentWait};
    m_currentWait.store(fd < 0 ? Wait::Pause : (events & POLLIN) ? Wait::Input : Wait::Output);
    const bool unbounded = timeout.count() < 0;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::microseconds(0));
    for (;;) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, events, 0}};
        // ppoll: the output drain waits for a character time, well under a millisecond.
        timespec wait{};
        if (!unbounded) {
            const auto left = std::max(Clock::duration(0), deadline - Clock::now());
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
            wait.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        }
        ++m_waitCount;
        const int result = ::ppoll(fds, 2, unbounded ? nullptr : &wait, nullptr);
        if (m_interrupted || (fds[0].revents & POLLIN))
            throw CPortException(QStringLiteral("Interrupted"), EINTR);
        if (result > 0)
            return Ready;
        if (result == 0)
            return TimedOut;
        if (errno != EINTR)
            return Ready; // a failed wait counts as ready; the next call reports the error
    }
}

void CPort::Sleep(int ms)
{
    WaitFor(-1, 0, std::max(0, ms));
}

// ---- opening ---------------------------------------------------------------

int CPort::OpenSerial(int comPort, int baudRate, int dataBits, int parity, int stopBits)
{
    return OpenSerialDevice(DeviceForComPort(comPort), baudRate, dataBits, parity, stopBits);
}

int CPort::OpenSerialDevice(const QString &devicePath, int baudRate, int dataBits, int parity, int stopBits)
{
    // A second open must not leak the descriptor of the first.
    if (m_hComm >= 0)
        CloseTty(m_hComm);
    CloseDescriptor(m_socket);

    m_connFlag = ConnSerial;
    m_hComm = kNoHandle;

    m_nBaudRate = SerialLine::Normalise(baudRate, dataBits, parity, stopBits).baudRate;
    m_bLineStatus = true;
    const QByteArray device = devicePath.toLocal8Bit();
    // O_NONBLOCK: opening must not wait for a carrier; reads and writes wait
    // in poll(), where an Interrupt reaches them.
    const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        m_hComm = kInvalidHandle;
        throw CPortException(QString::fromLatin1(kInvalidHandleText), error);
    }
    // The port is used exclusively: a second opener fails like a shared open would.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        m_hComm = kInvalidHandle;
        throw CPortException(QString::fromLatin1(kInvalidHandleText), error);
    }
    m_hComm = fd;

    switch (SerialLine::Configure(fd, SerialLine::Normalise(baudRate, dataBits, parity, stopBits))) {
    case SerialLine::GetFailed:
        throw CPortException(QStringLiteral("Error: no getcommstate\n"));
    case SerialLine::SetFailed:
        throw CPortException(QStringLiteral("Error: no setcommstate\n"));
    case SerialLine::Ok:
        break;
    }
    SerialLine::RaiseModemLines(fd);

    if (m_hComm == kNoHandle)
        throw CPortException(QStringLiteral("Connection did not work"), 0);
    return 0;
}

int CPort::ConnectTcp(QString host, int port)
{
    if (m_hComm >= 0)
        CloseTty(m_hComm);
    m_hComm = kNoHandle;
    CloseDescriptor(m_socket);

    m_connFlag = ConnTcp;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw CPortException(QStringLiteral("no handle Create"));
    m_socket = fd;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int lookup = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (lookup != 0 || found == nullptr) {
        // The resolver's own code says more than errno, except for system errors.
        throw CPortException(QStringLiteral("GetHostByName"), lookup == EAI_SYSTEM ? errno : lookup);
    }
    sockaddr_in address{};
    address = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    if (m_traceConnect) {
        std::printf("%s:%d\n", dotted, port);
        std::fflush(stdout);
    }

    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            throw CPortException(QStringLiteral("Connect"));
        if (WaitFor(fd, POLLOUT, m_timeouts.connectMs) == TimedOut)
            throw CPortException(QStringLiteral("Connect"), ETIMEDOUT);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            throw CPortException(QStringLiteral("Connect"), error);
    }
    return 0;
}

QString CPort::PeerAddress() const
{
    if (m_connFlag != ConnTcp || m_socket < 0)
        return {};
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(m_socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return {};
    char dotted[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted) == nullptr)
        return {};
    return QString::fromLatin1(dotted);
}

QString CPort::LocalAddress() const
{
    if (m_connFlag != ConnTcp || m_socket < 0)
        return {};
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(m_socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return {}; // not connected
    sockaddr_in local{};
    length = sizeof local;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &length) != 0 || local.sin_family != AF_INET)
        return {};
    char dotted[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted) == nullptr)
        return {};
    return QString::fromLatin1(dotted);
}

// ---- sending ---------------------------------------------------------------

int CPort::Send(const QByteArray &text)
{
    const QByteArray line = text + '\n';
    switch (m_connFlag) {
    case ConnSerial:
        return SendSerial(line);
    case ConnTcp:
        return SendAll(line);
    default:
        throw CPortException(QString::fromLatin1(kConnFlagWrong), 0);
    }
}

int CPort::SendSerial(const QByteArray &text)
{
    if (m_hComm == kNoHandle)
        return 1;
    // One byte per write, each drained before the next: the instrument is
    // not able to take a burst.
    for (const char byte : text) {
        ThrowIfInterrupted();
        if (m_hComm < 0)
            continue; // a failed open: the write fails and is skipped
        WriteSerialByte(byte);
        DrainSerial();
    }
    return 0;
}

std::chrono::microseconds CPort::OutputBound(int pendingBytes) const
{
    const auto wire = std::chrono::microseconds(std::int64_t(std::max(pendingBytes, 1)) * 10 * 1000000 / m_nBaudRate);
    return wire + std::chrono::milliseconds(m_timeouts.outputMarginMs);
}

void CPort::WriteSerialByte(char byte)
{
    for (;;) {
        const ssize_t written = ::write(m_hComm, &byte, 1);
        if (written == 1)
            return;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            // The driver takes no more: its queue is full or output is
            // suspended. Room must come within the time the queue needs.
            if (WaitFor(m_hComm, POLLOUT, OutputBound(m_outputProbe(m_hComm))) == TimedOut)
                throw CPortException(QStringLiteral("Send timeout"), ETIMEDOUT);
            continue;
        }
        return; // a failed write is skipped
    }
}

void CPort::DrainSerial()
{
    // tcdrain() would wait without bound and out of reach of the eventfd, so
    // the queue is watched instead: each pending byte gets one character
    // time, the whole queue its time on the wire plus the margin.
    int pending = m_outputProbe(m_hComm);
    if (pending <= 0)
        return;
    const auto deadline = Clock::now() + OutputBound(pending);
    for (; pending > 0; pending = m_outputProbe(m_hComm)) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw CPortException(QStringLiteral("Send timeout"), ETIMEDOUT);
        const auto characters = std::chrono::microseconds(std::int64_t(pending) * 10 * 1000000 / m_nBaudRate);
        WaitFor(-1, 0, std::min(left, std::max(characters, std::chrono::microseconds(50))));
    }
}

int CPort::SendAll(const QByteArray &text)
{
    if (m_socket < 0)
        throw CPortException(QStringLiteral("Send"), EBADF);
    qsizetype sent = 0;
    while (sent < text.size()) {
        if (WaitFor(m_socket, POLLOUT, m_timeouts.sendMs) == TimedOut)
            throw CPortException(QStringLiteral("Send timeout"), ETIMEDOUT);
        // MSG_NOSIGNAL: a peer that went away is an error, not a SIGPIPE.
        const ssize_t count = ::send(m_socket, text.constData() + sent, static_cast<size_t>(text.size() - sent), MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            throw CPortException(QStringLiteral("Send"));
        }
        sent += count;
    }
    return static_cast<int>(sent);
}

// ---- receiving -------------------------------------------------------------

int CPort::Receive(QByteArray &reply)
{
    switch (m_connFlag) {
    case ConnSerial:
        return ReceiveSerial(reply);
    case ConnTcp:
        return ReceiveSocket(reply);
    default:
        throw CPortException(QString::fromLatin1(kConnFlagWrong), 0);
    }
}

int CPort::ReceiveSerial(QByteArray &reply)
{
    reply.clear();
    if (m_hComm < 0) {
        ThrowIfInterrupted();
        return 0; // no device: the read fails, which ends the reply
    }
    // One byte per read, each waiting up to the read time-out; a reply ends
    // at LF (kept) or at the first silence, and a line that never ends is cut
    // by length and time (the rest stays for the next read).
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeouts.replyMs);
    while (reply.size() < kMaxReply) {
        const int left = MillisecondsLeft(deadline);
        if (left <= 0)
            break;
        if (WaitFor(m_hComm, POLLIN, std::min(left, m_timeouts.serialReadMs)) == TimedOut)
            break;
        char byte = 0;
        const ReadResult read = ReadSerialByte(byte);
        if (read == NothingYet)
            continue;
        if (read == Failed)
            break;
        reply.append(byte);
        if (byte == '\n')
            break;
    }
    return static_cast<int>(reply.size());
}

CPort::ReadResult CPort::ReadSerialByte(char &byte)
{
    const ssize_t count = ::read(m_hComm, &byte, 1);
    if (count == 1)
        return GotByte;
    const int error = count == 0 ? EIO : errno;
    switch (error) {
    case EINTR:
    case EAGAIN:
        return NothingYet;
    case EIO:    // hung up: the adapter pulled, the far end of a pseudo-terminal closed (reads as end of file)
    case ENXIO:  // the device removed
    case ENODEV:
    case EBADF:  // the descriptor no longer valid
        // Nothing will ever arrive: waiting on would wait for ever.
        throw CPortException(QStringLiteral("Receive"), error);
    default:
        return Failed; // a failed read ends the reply
    }
}

int CPort::ReceiveSocket(QByteArray &reply)
{
    if (m_socket < 0)
        throw CPortException(QStringLiteral("Receive"), EBADF);
    // What arrives is appended to what the caller's string holds already.
    if (WaitFor(m_socket, POLLIN, m_timeouts.receiveMs) == TimedOut)
        throw CPortException(QStringLiteral("Receive timeout"), ETIMEDOUT);
    char piece[kPieceSize];
    // Continuation pieces are bounded like the serial line: a peer that keeps
    // sending cannot hold the caller or grow the reply without end.
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeouts.replyMs);
    const qsizetype limit = reply.size() + kMaxReply;
    for (;;) {
        const ssize_t count = ::recv(m_socket, piece, sizeof piece, 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (WaitFor(m_socket, POLLIN, m_timeouts.receiveMs) == TimedOut)
                    throw CPortException(QStringLiteral("Receive timeout"), ETIMEDOUT);
                continue;
            }
            throw CPortException(QStringLiteral("Receive"));
        }
        if (count == 0)
            break; // the peer closed
        reply.append(piece, count);
        if (count < kPieceSize)
            break;
        // A full piece may have more behind it; wait a bounded time for it so
        // that a reply whose length is a multiple of the piece cannot stall.
        const int left = MillisecondsLeft(deadline);
        if (reply.size() >= limit || left <= 0)
            break;
        if (WaitFor(m_socket, POLLIN, std::min(left, m_timeouts.continuationMs)) == TimedOut)
            break;
    }
    return static_cast<int>(reply.size());
}

// ---- closing ---------------------------------------------------------------

int CPort::Close()
{
    switch (m_connFlag) {
    case ConnSerial:
        return CloseSerial();
    case ConnTcp:
        return CloseSocket();
    default:
        throw CPortException(QStringLiteral("Port could not be closed"), 0);
    }
}

int CPort::CloseSerial()
{
    if (m_hComm >= 0)
        CloseTty(m_hComm); // also releases the exclusive lock
    m_hComm = kNoHandle;
    return 1;
}

int CPort::CloseSocket()
{
    if (m_socket >= 0) {
        const int result = ::close(m_socket);
        // Linux releases the descriptor even when close() reports an error,
        // so it is forgotten either way; keeping it would close a stranger's.
        m_socket = -1;
        if (result != 0)
            throw CPortException(QStringLiteral("Close"));
    }
    return 1;
}

bool CPort::IsConnected() const
{
    switch (m_connFlag) {
    case ConnSerial:
        return m_hComm != kNoHandle;
    case ConnTcp:
        return m_socket >= 0;
    default:
        return false;
    }
}
