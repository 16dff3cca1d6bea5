#include "CConnectThread.h"

#include "CControlChannel.h"
#include "CFileServer.h"

#include <QMetaObject>
#include <QTimer>

#include <unistd.h>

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
    m_ending.store(true);
    quit();
}

void CConnectThread::run()
{
    m_lastActivity.start();
    {
        CControlChannel control(this, CUser(m_server->GetHomeDirectory()));
        const int socket = int(m_acceptedSocket);
        m_acceptedSocket = -1;
        control.Attach(socket);

        CFileServer *server = m_server;
        QMetaObject::invokeMethod(server, [server, this] { server->OnSessionOpened(this); },
                                  Qt::BlockingQueuedConnection);
        if (server->TooManyUsers()) {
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
    QMetaObject::invokeMethod(server, [server, this] { server->OnSessionClosed(this); },
                              Qt::BlockingQueuedConnection);
}

void CConnectThread::CheckIdle(CControlChannel &control)
{
    if (m_lastActivity.elapsed() > m_timings.idleMs) {
        control.SendReply(QStringLiteral("426 Connection timed out, aborting transfer"));
        RequestEnd();
    }
}

void CConnectThread::NoteBytesSent(int n)
{
    m_lastActivity.start();
    m_notices->bytesSent.fetch_add(n);
    PostNotice();
}

void CConnectThread::NoteBytesReceived(int n)
{
    m_lastActivity.start();
    m_notices->bytesReceived.fetch_add(n);
    PostNotice();
}

void CConnectThread::NoteTransferEvent(int code)
{
    // Carries the byte counts gathered so far, so the server sees them first.
    std::shared_ptr<SessionNoticeQueue> notices = m_notices;
    CFileServer *server = m_server;
    QMetaObject::invokeMethod(
        server,
        [server, notices, code] {
            server->OnSessionNotice(NoticeBytesSent, notices->bytesSent.exchange(0));
            server->OnSessionNotice(NoticeBytesReceived, notices->bytesReceived.exchange(0));
            server->OnSessionNotice(NoticeStatus, code);
        },
        Qt::QueuedConnection);
}

void CConnectThread::PostNotice()
{
    if (m_notices->posted.exchange(true))
        return;  // the notice in flight will carry these bytes too
    std::shared_ptr<SessionNoticeQueue> notices = m_notices;
    CFileServer *server = m_server;
    QMetaObject::invokeMethod(
        server,
        [server, notices] {
            notices->posted.store(false);
            server->OnSessionNotice(NoticeBytesSent, notices->bytesSent.exchange(0));
            server->OnSessionNotice(NoticeBytesReceived, notices->bytesReceived.exchange(0));
        },
        Qt::QueuedConnection);
}
