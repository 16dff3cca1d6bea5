#include "fileserver/CConnectThread.h"

#include "fileserver/CControlChannel.h"
#include "fileserver/CFileServer.h"

#include <QTimer>

#include <unistd.h>

#include <memory>

CConnectThread::CConnectThread(CFileServer *server, qintptr acceptedSocket, QObject *parent)
    : QThread(parent),
      m_server(server),
      m_acceptedSocket(acceptedSocket),
      m_timings(server->GetTimings()),
      m_notices(std::make_shared<SessionNoticeQueue>())
{
    m_lastActivity.start();
}

CConnectThread::~CConnectThread()
{
    if (m_acceptedSocket >= 0)
        ::close(int(m_acceptedSocket));  // the thread never ran
}

void CConnectThread::RequestEnd()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_ending.store(true);
    }
    m_pauseWake.notify_all();
    quit();
}

bool CConnectThread::PauseUnlessEnding(int ms)
{
    std::unique_lock<std::mutex> lock(m_pauseLock);
    return !m_pauseWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ending.load(); });
}

void CConnectThread::SetLoggedIn(bool loggedIn)
{
    if (loggedIn)
        m_lastActivity.start();
    else if (m_loggedIn)
        m_loginClock.start();  // a fresh USER after a login starts a new deadline; before one it does not
    m_loggedIn = loggedIn;
}

void CConnectThread::run()
{
    m_lastActivity.start();
    m_loginClock.start();
    {
        CControlChannel control(this, CUser(m_server->GetHomeDirectory()));
        const int socket = int(m_acceptedSocket);
        m_acceptedSocket = -1;
        control.Attach(socket);
        m_peerAddress = control.PeerAddressValue();

        CFileServer *server = m_server;
        // Counted here, on this thread: nothing waits for the server's thread,
        // so a server that is stopping never holds a session back.
        const int openedAs = server->OpenSession(m_peerAddress);
        if (server->TooManyUsers(openedAs)) {
            server->NoteEvent(FileServerEvent::LoginRefused, m_peerAddress);
            control.SendReply(QStringLiteral("421 Too many users are connected, please try again later."));
        } else if (!m_ending.load()) {
            control.SendReply(QStringLiteral("220 %1").arg(server->GetWelcome()));
            QTimer idleTimer;
            QObject::connect(&idleTimer, &QTimer::timeout, &control, [this, &control] { CheckIdle(control); });
            idleTimer.start(m_timings.IdleCheckMs());
            if (!m_ending.load())
                exec();
        }
        // The control channel closes its sockets here.
    }
    m_server->RemoveSession(this);
    CFileServer *server = m_server;
    server->CloseSession(m_peerAddress);
    // The last word: from here on only Qt's end of the thread runs, and the
    // server may join and delete this object once it has seen this notice.
    server->Post([server, this] { server->OnSessionThreadEnded(this); });
}

void CConnectThread::CheckIdle(CControlChannel &control)
{
    if (!m_loggedIn) {
        // Connections that never log in must not hold a place among the sessions.
        if (m_loginClock.elapsed() > m_timings.loginMs) {
            control.SendReply(QStringLiteral("421 Login time-out, closing control connection."));
            RequestEnd();
        }
        return;
    }
    if (m_lastActivity.elapsed() > m_timings.idleMs) {
        control.SendReply(QStringLiteral("426 Connection timed out, aborting transfer"));
        RequestEnd();
    }
}

void CConnectThread::NoteBytesSent(int n)
{
    if (m_loggedIn)
        m_lastActivity.start();
    m_notices->bytesSent.fetch_add(n);
    PostNotice();
}

void CConnectThread::NoteBytesReceived(int n)
{
    if (m_loggedIn)
        m_lastActivity.start();
    m_notices->bytesReceived.fetch_add(n);
    PostNotice();
}

void CConnectThread::NoteTransferEvent(int code)
{
    // Carries the byte counts gathered so far, so the server sees them first.
    std::shared_ptr<SessionNoticeQueue> notices = m_notices;
    CFileServer *server = m_server;
    const uint32_t peer = m_peerAddress;
    server->Post([server, notices, code, peer] {
        server->OnPeerNotice(peer, NoticeBytesSent, notices->bytesSent.exchange(0));
        server->OnPeerNotice(peer, NoticeBytesReceived, notices->bytesReceived.exchange(0));
        server->OnPeerNotice(peer, NoticeStatus, code);
    });
}

void CConnectThread::PostNotice()
{
    if (m_notices->posted.exchange(true))
        return;  // the notice in flight will carry these bytes too
    std::shared_ptr<SessionNoticeQueue> notices = m_notices;
    CFileServer *server = m_server;
    const uint32_t peer = m_peerAddress;
    server->Post([server, notices, peer] {
        notices->posted.store(false);
        server->OnPeerNotice(peer, NoticeBytesSent, notices->bytesSent.exchange(0));
        server->OnPeerNotice(peer, NoticeBytesReceived, notices->bytesReceived.exchange(0));
    });
}
