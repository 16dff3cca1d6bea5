#include "fileserver/CDataChannel.h"

#include "fileserver/CConnectThread.h"
#include "fileserver/CControlChannel.h"
#include "fileserver/CFileServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Largest amount handed to the kernel in one call; the socket buffer bounds what it
// takes. Each call is one notice to the GUI thread, so fewer, larger calls cost less.
constexpr qint64 kSendChunk = 1024 * CDataChannel::kBlockSize;
// Send buffer asked for a download (the kernel caps it at net.core.wmem_max). With
// the self-tuned buffer a fast receiver keeps it nearly empty and the sender wakes
// for every few hundred kilobytes; a large one saves about a third of the CPU a
// download costs. On a slow link the bytes counted as sent may run up to this far
// ahead of the wire, as they do once a self-tuned buffer has grown.
constexpr int kDownloadSendBuffer = 4 * 1024 * 1024;
// A download waits for socket space in place for up to this long, then lets the
// session's other events (ABOR, QUIT, Stop) run before it goes on.
constexpr int kSendSliceMs = 20;

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
}

CDataChannel::CDataChannel(CControlChannel *owner, quint64 generation)
    : QObject(owner),
      m_pOwner(owner),
      m_generation(generation),
      m_session(owner->Owner()),
      m_peerAddress(owner->PeerAddressValue())
{
}

CDataChannel::~CDataChannel()
{
    // A download cut short by ABOR, QUIT, a closed control connection or Stop.
    ReportDownloadEnd(NoticeDownloadFailed);
    m_bConnected = false;
    CloseFile();
    CloseSocket();
}

bool CDataChannel::CreatePassive(uint32_t localAddress)
{
    m_listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenSocket < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(localAddress);
    address.sin_port = 0;
    if (::bind(m_listenSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenSocket, 5) != 0)
        return false;
    m_acceptNotifier = new QSocketNotifier(m_listenSocket, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &CDataChannel::OnAccept);
    return true;
}

int CDataChannel::ListeningPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (m_listenSocket < 0 || ::getsockname(m_listenSocket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool CDataChannel::CreateSocket()
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return m_socket >= 0;
}

bool CDataChannel::Connect(uint32_t address, int port)
{
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(address);
    target.sin_port = htons(quint16(port));
    if (::connect(m_socket, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0) {
        Adopt(m_socket);
        return true;
    }
    if (errno != EINPROGRESS && !WouldBlock(errno))
        return false;
    m_connecting = true;
    m_writeNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &CDataChannel::OnConnect);
    return true;
}

void CDataChannel::Adopt(int socket)
{
    m_socket = socket;
    delete m_writeNotifier;
    m_readNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &CDataChannel::OnReceive);
    m_writeNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &CDataChannel::OnSend);
    m_bConnected = true;
    emit connectionReady();
}

void CDataChannel::OnAccept()
{
    sockaddr_in peer {};
    socklen_t length = sizeof peer;
    const int socket = ::accept4(m_listenSocket, reinterpret_cast<sockaddr *>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0)
        return;
    // Only the client on the control connection may take the data connection.
    if (ntohl(peer.sin_addr.s_addr) != m_pOwner->PeerAddressValue()) {
        ::close(socket);
        return;
    }
    m_acceptNotifier->setEnabled(false);
    m_acceptNotifier->deleteLater();
    m_acceptNotifier = nullptr;
    ::close(m_listenSocket);
    m_listenSocket = -1;
    Adopt(socket);
}

void CDataChannel::OnConnect()
{
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length);
    m_writeNotifier->setEnabled(false);
    m_writeNotifier->deleteLater();
    m_writeNotifier = nullptr;
    m_connecting = false;
    if (error != 0) {
        m_finished = true;
        m_pOwner->m_state = StateIdle;
        m_pOwner->SendReply(QStringLiteral("425 Can't open data connection."));
        m_pOwner->PostCloseRequest(this);
        emit connectionReady();
        return;
    }
    Adopt(m_socket);
}

void CDataChannel::SendListing(const QByteArray &listing)
{
    m_strListing = listing;
    m_nTotal = listing.size();
    m_nSent = 0;
    OnSend();
}

void CDataChannel::SendFile(const QString &localPath, const QString &requestedName)
{
    m_requestedName = requestedName;
    m_fileBytesSent = 0;
    m_downloadOpen = true;
    if (!OpenFileForSend(localPath)) {
        ReportDownloadEnd(NoticeDownloadFailed);
        m_pOwner->m_state = StateIdle;
        m_pOwner->SendReply(QStringLiteral("426 Connection closed; transfer aborted."));
        m_finished = true;
        m_pOwner->PostCloseRequest(this);
        return;
    }
    if (m_socket >= 0)
        ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &kDownloadSendBuffer, sizeof kDownloadSendBuffer);
    OnSend();
}

void CDataChannel::ReceiveFile(const QString &localPath)
{
    if (!OpenFileForReceive(localPath)) {
        m_pOwner->m_state = StateIdle;
        m_pOwner->SendReply(QStringLiteral("450 Can't access file."));
        m_finished = true;
        m_pOwner->PostCloseRequest(this);
        m_pOwner->Owner()->NoteTransferEvent(NoticeUploadFailed);
        return;
    }
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
}

bool CDataChannel::OpenFileForSend(const QString &localPath)
{
    CloseFile();
    m_file = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
    if (m_file < 0)
        return false;
    struct stat st {};
    if (::fstat(m_file, &st) != 0 || !S_ISREG(st.st_mode)) {
        CloseFile();
        return false;
    }
    m_nTotal = st.st_size;
    // RETR refuses a marker at or past the end; should the file shrink meanwhile, send nothing
    // rather than all of it.
    m_nSent = std::clamp<qint64>(m_pOwner->m_startOffset, 0, m_nTotal);
    return true;
}

bool CDataChannel::OpenFileForReceive(const QString &localPath)
{
    CloseFile();
    m_file = ::open(QFile::encodeName(localPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (m_file < 0)
        return false;
    m_nSent = 0;
    const off_t length = off_t(std::max<long long>(0, m_pOwner->m_startOffset));
    if (::ftruncate(m_file, length) != 0 || ::lseek(m_file, 0, SEEK_END) < 0) {
        CloseFile();
        return false;
    }
    return true;
}

void CDataChannel::OnSend()
{
    switch (m_pOwner->m_state) {
    case StateSendingFile:
        SendFileBlocks();
        break;
    case StateSendingList:
        SendListingBlocks();
        break;
    default:
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(false);
        break;
    }
}

void CDataChannel::NoteSent(qint64 n)
{
    // One notice per send call, whatever it carried: the counters reach the same
    // totals at the same moment as with one notice per 4096-byte block, and the GUI
    // thread wakes once per call instead of up to 256 times.
    m_pOwner->Owner()->NoteBytesSent(int(n));
}

void CDataChannel::SendFileBlocks()
{
    if (m_file < 0 || m_socket < 0)
        return;
    QElapsedTimer slice;
    slice.start();
    while (m_nSent < m_nTotal) {
        off_t offset = off_t(m_nSent);
        const ssize_t n = ::sendfile(m_socket, m_file, &offset, size_t(std::min(kSendChunk, m_nTotal - m_nSent)));
        if (n < 0 && WouldBlock(errno)) {
            // Waiting here for space costs fewer wake-ups than a trip through the event loop.
            const int left = kSendSliceMs - int(slice.elapsed());
            pollfd writable {m_socket, POLLOUT, 0};
            if (left > 0 && ::poll(&writable, 1, left) > 0)
                continue;
            m_writeNotifier->setEnabled(true);  // continue at the next writable notification
            return;
        }
        if (n <= 0) {
            // A send error, or the file shrank under us: the download has failed.
            EndTransfer("426 Connection closed; transfer aborted.", NoticeDownloadFailed);
            return;
        }
        m_nSent += n;
        m_fileBytesSent += n;
        NoteSent(n);
        if (slice.elapsed() >= kSendSliceMs && m_nSent < m_nTotal) {
            m_writeNotifier->setEnabled(true);  // the socket has room: this comes back at once
            return;
        }
    }
    EndTransfer("226 Transfer complete", NoticeDownloadDone);
}

void CDataChannel::SendListingBlocks()
{
    if (m_socket < 0)
        return;
    while (m_nSent < m_nTotal) {
        const qint64 count = std::min<qint64>(kSendChunk, m_nTotal - m_nSent);
        const ssize_t n = ::send(m_socket, m_strListing.constData() + m_nSent, size_t(count), MSG_NOSIGNAL);
        if (n < 0 && WouldBlock(errno)) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        if (n <= 0) {
            EndTransfer("426 Connection closed; transfer aborted.", 0);
            return;
        }
        m_nSent += n;
        NoteSent(n);
    }
    EndTransfer("226 Transfer complete", 0);
}

void CDataChannel::EndTransfer(const char *reply, int status)
{
    // Before the reply: a client that has read it finds the event already out.
    if (status == NoticeDownloadDone || status == NoticeDownloadFailed)
        ReportDownloadEnd(status);
    CloseFile();
    CloseSocket();
    m_nTotal = 0;
    m_nSent = 0;
    m_strListing.clear();
    m_finished = true;
    m_pOwner->m_state = StateIdle;
    m_pOwner->SendReply(QString::fromLatin1(reply));
    m_pOwner->PostCloseRequest(this);
    if (status != 0)
        m_pOwner->Owner()->NoteTransferEvent(status);
}

void CDataChannel::ReportDownloadEnd(int status)
{
    if (!m_downloadOpen)
        return;
    m_downloadOpen = false;
    if (status == NoticeDownloadDone)
        m_session->Server()->NoteEvent(FileServerEvent::FileDone, m_peerAddress, m_requestedName, m_fileBytesSent);
    else
        m_session->Server()->NoteEvent(FileServerEvent::FileFailed, m_peerAddress, m_requestedName);
}

void CDataChannel::OnReceive()
{
    if (m_pOwner->m_state == StateReceivingFile && m_file >= 0) {
        // A few blocks per wake-up; the notifier fires again while data is waiting.
        for (int i = 0; i < 16; ++i) {
            const int n = ReceiveChunk();
            if (n <= 0)
                return;
        }
        return;
    }
    if (m_pOwner->m_state == StateSendingFile || m_pOwner->m_state == StateSendingList) {
        // Data or a half close while we send: the send path reports a real failure.
        char scratch[256];
        const ssize_t n = ::recv(m_socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0 && m_readNotifier)
            m_readNotifier->setEnabled(false);
        return;
    }
    char probe;
    const ssize_t n = ::recv(m_socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && !WouldBlock(errno)))
        OnClose();
    else if (n > 0 && m_readNotifier)
        m_readNotifier->setEnabled(false);  // unexpected data before a transfer: ignore it
}

int CDataChannel::ReceiveChunk()
{
    if (m_pOwner->m_state != StateReceivingFile || m_file < 0)
        return 0;
    char buffer[kBlockSize];
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
        if (WouldBlock(errno))
            return -1;
        EndTransfer("426 Connection closed; transfer aborted.", NoticeUploadFailed);
        return -1;
    }
    if (n == 0) {
        EndTransfer("226 Transfer complete", NoticeUploadDone);
        return 0;
    }
    m_pOwner->Owner()->NoteBytesReceived(int(n));
    if (::write(m_file, buffer, size_t(n)) != n) {
        EndTransfer("450 Can't access file.", NoticeUploadFailed);
        return 0;
    }
    return int(n);
}

void CDataChannel::OnClose()
{
    // The client closed the data connection while nothing was being transferred:
    // no transfer was aborted, so there is nothing to answer. A reply here would be
    // read by the client as the answer to its next command.
    if (m_finished)
        return;
    CloseSocket();
    m_bConnected = false;
    m_finished = true;
    m_pOwner->PostCloseRequest(this);
}

void CDataChannel::CloseFile()
{
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
    }
}

void CDataChannel::CloseSocket()
{
    // Deferred: this may run inside a notifier's own signal.
    for (QSocketNotifier **notifier : {&m_readNotifier, &m_writeNotifier, &m_acceptNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    if (m_listenSocket >= 0) {
        ::close(m_listenSocket);
        m_listenSocket = -1;
    }
}
