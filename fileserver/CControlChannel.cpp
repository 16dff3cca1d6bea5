/*
 * Runs the control connection of an FTP session on a non-blocking socket watched by two Qt
 * notifiers. Received bytes collect in m_inBuffer and are cut at CR LF; a line then passes through
 * m_commands to ExecuteCommand, which answers through SendReply and WriteOut. What the kernel does
 * not take at once waits in m_outBuffer for OnSendReady. Attach must succeed before replies can go
 * out, because it creates the notifiers. An end has two halves: CloseSocket releases the
 * descriptor, and RequestEndSession tells the owning thread. Requests to close the data channel go
 * through the event loop and carry a generation number.
 */
#include "fileserver/CControlChannel.h"

#include "fileserver/CConnectThread.h"
#include "fileserver/CDataChannel.h"
#include "fileserver/CFileServer.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CControlChannel::CControlChannel(CConnectThread *owner, const CUser &account)
    : m_ownerThread(owner), m_account(account)
{
}

CControlChannel::~CControlChannel()
{
    // The data channel was given a pointer to this object, so it goes first, while the control
    // channel is still whole.
    DestroyDataConnection();
    CloseSocket();
}

bool CControlChannel::Attach(int socketDescriptor)
{
    // From here the descriptor belongs to this object, and CloseSocket closes it. A negative one
    // stays in m_socket, which the other methods read as closed.
    m_socket = socketDescriptor;
    if (m_socket < 0)
        return false;
    ::fcntl(m_socket, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getpeername(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_peerAddress = ntohl(address.sin_addr.s_addr);
    // The length is both input and output: getpeername may have changed it, so it is set again
    // before the next call.
    length = sizeof address;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_localAddress = ntohl(address.sin_addr.s_addr);
    m_readNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &CControlChannel::OnReceive);
    m_writeNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so this notifier would fire without pause.
    // WriteOut enables it only while m_outBuffer holds something.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &CControlChannel::OnSendReady);
    return true;
}

bool CControlChannel::Attach(int socketDescriptor, uint32_t peerAddress, uint32_t localAddress)
{
    if (!Attach(socketDescriptor))
        return false;
    // Set after the plain Attach, which may have filled both from a socket that has no IPv4
    // address.
    m_peerAddress = peerAddress;
    m_localAddress = localAddress;
    return true;
}

void CControlChannel::CloseSocket()
{
    // Deferred: this may run inside a notifier's own signal.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            // deleteLater leaves the notifier alive until the event loop runs again, so it must
            // stop watching the descriptor now, before that is closed.
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (m_socket >= 0) {
        // Hand what is still queued to the kernel before closing.
        if (!m_outBuffer.isEmpty())
            (void)::send(m_socket, m_outBuffer.constData(), size_t(m_outBuffer.size()), MSG_NOSIGNAL);
        // Closing with unread input sends a reset, which can destroy the last reply
        // before the client reads it: take what has arrived first.
        char sink[4096];
        // At most 16 reads of 4096 bytes, 64 KiB in all, so a client that keeps sending cannot
        // hold the session here.
        for (int i = 0; i < 16 && ::recv(m_socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
        }
        ::close(m_socket);
        m_socket = -1;
    }
    m_outBuffer.clear();
}

void CControlChannel::PostRequest(int request)
{
    if (request == RequestEndSession) {
        m_ownerThread->RequestEnd();
        return;
    }
    if (request == RequestCloseData) {
        const quint64 generation = m_dataGeneration;
        // Queued, so the data channel is not deleted in the middle of the call that asked for it.
        // The generation is taken now, not when the request runs.
        QMetaObject::invokeMethod(this, [this, generation] { OnCloseRequest(generation); }, Qt::QueuedConnection);
    }
}

void CControlChannel::PostCloseRequest(const CDataChannel *channel)
{
    const quint64 generation = channel->Generation();
    QMetaObject::invokeMethod(this, [this, generation] { OnCloseRequest(generation); }, Qt::QueuedConnection);
}

void CControlChannel::OnCloseRequest(quint64 generation)
{
    // A request that outlived its data channel must not drop a newer one.
    if (m_dataChannel && m_dataChannel->Generation() == generation)
        DestroyDataConnection();
}

void CControlChannel::OnReceive()
{
    char buffer[4096];
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (n < 0) {
        // Copied at once, since later calls may overwrite errno; the lambda below also takes it by
        // value.
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return;
        if (error == ECONNRESET || error == ECONNABORTED || error == ENOTCONN || error == ETIMEDOUT
            || error == EPIPE) {
            OnClose();
            return;
        }
        CFileServer *server = m_ownerThread->Server();
        server->Post([server, error] { server->ReportReceiveError(error); });
        OnClose();  // a persistent error would otherwise wake this handler forever
        return;
    }
    if (n == 0) {
        OnClose();  // the client has closed: end the session now, not after the idle time-out
        return;
    }
    m_ownerThread->NoteBytesReceived(int(n));
    m_inBuffer.append(buffer, n);
    if (m_discardingLine) {
        // Drop the rest of an overlong line up to its CR LF.
        const qsizetype end = m_inBuffer.indexOf("\r\n");
        if (end < 0) {
            // A CR at the very end may be the first half of the CR LF, with its LF in the next
            // read, so it is kept.
            m_inBuffer = m_inBuffer.endsWith('\r') ? QByteArray("\r") : QByteArray();
            return;
        }
        m_discardingLine = false;
        m_inBuffer.remove(0, end + 2);
    }
    ProcessLines();
}

void CControlChannel::ProcessLines()
{
    // Lines a client has queued must not hold up the end of the session.
    while (!m_inBuffer.isEmpty() && m_socket >= 0 && !m_lockedOut && !m_ownerThread->IsEnding()) {
        const qsizetype end = m_inBuffer.indexOf("\r\n");
        if (end < 0) {
            if (m_inBuffer.size() > kMaxLineLength) {
                const bool pendingCr = m_inBuffer.endsWith('\r');
                m_inBuffer = pendingCr ? QByteArray("\r") : QByteArray();
                // The refusal is sent once; from now on OnReceive drops input silently until the
                // line ends.
                m_discardingLine = true;
                SendReply(QStringLiteral("500 Command line too long."));
            }
            return;
        }
        if (end > kMaxLineLength) {
            // Here the overlong line has arrived with its end, so it is cut out whole and the next
            // line is handled normally.
            m_inBuffer.remove(0, end + 2);
            SendReply(QStringLiteral("500 Command line too long."));
            continue;
        }
        const QByteArray line = m_inBuffer.left(end);
        m_inBuffer.remove(0, end + 2);
        if (line.isEmpty())
            continue;
        m_commands.append(QString::fromUtf8(line));
        ExecuteCommand();
    }
}

bool CControlChannel::NextCommand(QString &command, QString &argument)
{
    if (m_commands.isEmpty())
        return false;
    const QString line = m_commands.takeFirst();
    // Only the first blank separates: "RETR a b.txt" gives "RETR" and "a b.txt". A line that
    // starts with a blank has an empty command and gets no reply.
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank >= 0) {
        command = line.left(blank);
        argument = line.mid(blank + 1);
    } else {
        command = line;
    }
    if (command.isEmpty())
        return false;
    command = command.toUpper();
    // Clients may send Telnet interrupt bytes right before ABOR, so the word is recognised by its
    // end.
    if (command.endsWith(QLatin1String("ABOR")))
        command = QStringLiteral("ABOR");
    return true;
}

bool CControlChannel::IsConnectionLost() const
{
    if (m_socket < 0)
        return true;
    // Only a reset or an error counts. The client's end of data alone may be a
    // half-close (shutdown after QUIT): that client still reads its reply.
    pollfd probe {m_socket, POLLIN, 0};
    if (::poll(&probe, 1, 0) <= 0)
        return false;
    if (probe.revents & (POLLERR | POLLHUP))
        return true;
    char byte;
    // MSG_PEEK leaves the byte in the socket for OnReceive to read.
    const ssize_t n = ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0)
        return false;
    return errno == ENETRESET || errno == ECONNABORTED || errno == ECONNRESET || errno == EINVAL;
}

bool CControlChannel::SendReply(const QString &text)
{
    if (IsConnectionLost()) {
        CloseSocket();
        PostRequest(RequestEndSession);
        return false;
    }
    const QByteArray bytes = text.toUtf8() + "\r\n";
    if (!WriteOut(bytes)) {
        CloseSocket();
        PostRequest(RequestEndSession);
        return false;
    }
    m_ownerThread->NoteBytesSent(int(bytes.size()));
    return true;
}

bool CControlChannel::WriteOut(const QByteArray &bytes)
{
    if (m_outBuffer.isEmpty()) {
        // Sent directly only when nothing is queued; otherwise this reply would overtake earlier
        // ones.
        const ssize_t n = ::send(m_socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (n == bytes.size())
            return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // If 60 of 100 bytes went out, the last 40 are queued; if the socket would block, all 100
        // are.
        m_outBuffer = bytes.mid(n > 0 ? n : 0);
    } else {
        m_outBuffer += bytes;
    }
    // A client that sends commands but reads no replies must not make the queue grow without end.
    if (m_outBuffer.size() > kMaxPendingOutput)
        return false;
    m_writeNotifier->setEnabled(true);
    return true;
}

void CControlChannel::OnSendReady()
{
    const ssize_t n = ::send(m_socket, m_outBuffer.constData(), size_t(m_outBuffer.size()), MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        OnClose();
        return;
    }
    m_outBuffer.remove(0, n);
    if (m_outBuffer.isEmpty())
        m_writeNotifier->setEnabled(false);
}

void CControlChannel::OnClose()
{
    CloseSocket();
    PostRequest(RequestEndSession);
}
