#include "fileserver/CFileServer.h"

#include "fileserver/CConnectThread.h"
#include "fileserver/RequestedFile.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMetaObject>

#include <algorithm>
#include <csignal>

#include <sys/socket.h>

#include <unistd.h>

CFileServer &TheFileServer()
{
    static CFileServer server;
    return server;
}

CFileServer::CFileServer(QObject *parent)
    : QObject(parent), m_port(DefaultPort())
{
    m_listener.m_server = this;
}

CFileServer::~CFileServer()
{
    Stop();
    // Sessions that outlived Stop's wait: give them a last chance, never delete a running thread.
    m_stopping = true;  // the loop below reaps, not the notices it runs
    for (auto &thread : m_threads) {
        thread->RequestEnd();
        if (!WaitForEnd(thread.get(), m_timings.stopWaitMs))
            (void)thread.release();
    }
    m_threads.clear();
}

int CFileServer::DefaultPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("TAVRIN_FTP_PORT", &ok);
    return ok && port >= 0 && port <= 65535 ? port : 21;
}

void CFileServer::SetHomeDirectory(const CDirectory &home)
{
    CUser account = m_accounts.GetAccount();
    account.m_home = home;
    m_accounts.SetAccount(account);
}

void CFileServer::SetHomeFolder(const QString &localPath)
{
    CDirectory home = GetHomeDirectory();
    home.m_localPath = localPath;
    SetHomeDirectory(home);
}

CDirectory CFileServer::GetHomeDirectory() const
{
    return m_accounts.GetAccount().m_home;
}

void CFileServer::SetReceiveErrorHandler(std::function<void(const QString &)> handler)
{
    m_receiveErrorHandler = std::move(handler);
}

int CFileServer::GetListeningPort() const
{
    return m_active ? int(m_listener.serverPort()) : 0;
}

bool CFileServer::Start()
{
    if (m_active)
        return false;
    // A client that vanishes mid-transfer must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A burst of clients must all be greeted (or told the server is full), not left unanswered.
    m_listener.setListenBacklogSize(SOMAXCONN);
    if (!m_listener.listen(QHostAddress::AnyIPv4, quint16(m_port))) {
        m_strStartError = m_listener.errorString();
        m_listener.close();
        return false;
    }
    m_strStartError.clear();
    m_active = true;
    return true;
}

void CFileServer::Stop()
{
    if (!m_active)
        return;
    m_active = false;
    m_listener.close();
    m_stopping = true;
    {
        // Every session starts ending at once, so the waits below overlap.
        std::lock_guard<std::mutex> lock(m_sessionsLock);
        for (CConnectThread *session : m_sessions)
            session->RequestEnd();
    }
    // No connection is accepted from here on (the listener is closed and no
    // event loop runs), so the list of threads stays as it is.
    for (const auto &thread : m_threads) {
        thread->RequestEnd();
        if (!WaitForEnd(thread.get(), m_timings.stopWaitMs)) {
            // Left running: it is reaped once its last notice has run.
            std::lock_guard<std::mutex> lock(m_sessionsLock);
            m_sessions.remove(thread.get());
        }
    }
    m_stopping = false;
    ReapEndedThreads();
    ReportDeferredErrors();
}

bool CFileServer::WaitForEnd(CConnectThread *session, int timeoutMs)
{
    // A session needs nothing of this thread to end, so only the server's own
    // notices are run here (counters, nothing of the program): no event loop,
    // so nothing queued elsewhere in the program can run inside the wait.
    const auto ended = [this, session] { return m_endedThreads.contains(session); };
    const QDeadlineTimer deadline(timeoutMs);
    m_inbox.RunPending();
    while (!ended() && m_inbox.WaitAndRunPending(int(deadline.remainingTime()))) {
    }
    if (!ended())
        return false;
    session->wait();  // it has said its last word; only Qt's end of the thread remains
    return true;
}

void CFileServer::OnAccept(qintptr socketDescriptor)
{
    auto thread = std::make_unique<CConnectThread>(this, socketDescriptor);
    CConnectThread *session = thread.get();
    {
        std::lock_guard<std::mutex> lock(m_sessionsLock);
        m_sessions.push_back(session);
    }
    m_threads.push_back(std::move(thread));
    session->start();
}

void CFileServer::RemoveSession(CConnectThread *session)
{
    std::lock_guard<std::mutex> lock(m_sessionsLock);
    m_sessions.remove(session);
}

void CFileServer::OnSessionThreadEnded(CConnectThread *session)
{
    m_endedThreads.insert(session);
    if (!m_stopping)
        ReapEndedThreads();  // while Stop runs, it is still looking at these threads and reaps them itself
}

void CFileServer::ReapEndedThreads()
{
    // Only threads whose last notice has run: what they did before it is ordered
    // before their deletion through the inbox's lock, which QThread::wait alone
    // does not show to a race detector.
    auto ended = [this](const std::unique_ptr<CConnectThread> &thread) {
        if (!m_endedThreads.erase(thread.get()))
            return false;
        thread->wait();
        return true;
    };
    m_threads.erase(std::remove_if(m_threads.begin(), m_threads.end(), ended), m_threads.end());
}

int CFileServer::OpenSession(uint32_t peer)
{
    const int openedAs = m_openSessions.fetch_add(1) + 1;
    m_totalSessions.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(m_peersLock);
        ++m_peers[peer].openSessions;
    }
    NoteEvent(FileServerEvent::SessionOpened, peer);
    return openedAs;
}

void CFileServer::CloseSession(uint32_t peer)
{
    {
        std::lock_guard<std::mutex> lock(m_peersLock);
        --m_peers[peer].openSessions;
    }
    m_openSessions.fetch_sub(1);
    NoteEvent(FileServerEvent::SessionClosed, peer);
}

int CFileServer::OnSessionNotice(int kind, int value)
{
    switch (kind) {
    case NoticeBytesSent:
        m_bytesSent.fetch_add(value);
        break;
    case NoticeBytesReceived:
        m_bytesReceived.fetch_add(value);
        break;
    case NoticeStatus:
        switch (value) {
        case NoticeDownloadDone: m_downloadsDone.fetch_add(1); break;
        case NoticeUploadDone: m_uploadsDone.fetch_add(1); break;
        case NoticeDownloadFailed: m_downloadsFailed.fetch_add(1); break;
        case NoticeUploadFailed: m_uploadsFailed.fetch_add(1); break;
        default: break;
        }
        break;
    default:
        break;
    }
    return 1;
}

namespace {
bool PeerKey(const QHostAddress &peer, uint32_t &key)
{
    bool ok = false;
    key = peer.toIPv4Address(&ok);
    return ok;
}
}

int CFileServer::OnPeerNotice(uint32_t peer, int kind, int value)
{
    OnSessionNotice(kind, value);
    if (kind == NoticeBytesReceived || (kind == NoticeStatus && value != NoticeDownloadDone))
        return 1;
    if (kind == NoticeBytesSent && value == 0)
        return 1;
    {
        std::lock_guard<std::mutex> lock(m_peersLock);
        PeerCounters &counters = m_peers[peer];
        if (kind == NoticeBytesSent)
            counters.bytesSent += value;
        else if (kind == NoticeStatus)
            ++counters.filesSent;
    }
    NoteEvent(FileServerEvent::CountersMoved, peer);
    return 1;
}

// The one place that finds a client's counters: fn runs under the lock with
// them, and not at all for an address never seen or not IPv4.
template <typename Self, typename Fn>
void CFileServer::VisitPeer(Self &self, const QHostAddress &peer, Fn &&fn)
{
    uint32_t key = 0;
    if (!PeerKey(peer, key))
        return;
    std::lock_guard<std::mutex> lock(self.m_peersLock);
    const auto found = self.m_peers.find(key);
    if (found != self.m_peers.end())
        fn(found->second);
}

int CFileServer::GetFilesSent(const QHostAddress &peer) const
{
    int files = 0;
    VisitPeer(*this, peer, [&](const PeerCounters &counters) { files = counters.filesSent; });
    return files;
}

int CFileServer::GetOpenSessions(const QHostAddress &peer) const
{
    int open = 0;
    VisitPeer(*this, peer, [&](const PeerCounters &counters) { open = counters.openSessions; });
    return open;
}

int CFileServer::GetBytesSent(const QHostAddress &peer) const
{
    int bytes = 0;
    VisitPeer(*this, peer, [&](const PeerCounters &counters) { bytes = counters.bytesSent; });
    return bytes;
}

void CFileServer::ResetFilesSent(const QHostAddress &peer)
{
    VisitPeer(*this, peer, [](PeerCounters &counters) { counters.filesSent = 0; });
}

void CFileServer::ResetBytesSent(const QHostAddress &peer)
{
    VisitPeer(*this, peer, [](PeerCounters &counters) { counters.bytesSent = 0; });
}

QString CFileServer::GetRequestedFile(const QHostAddress &peer) const
{
    QString name;
    VisitPeer(*this, peer, [&](const PeerCounters &counters) { name = OwnCopy(counters.requestedFile); });
    return name;
}

void CFileServer::SetRequestedFile(uint32_t peer, const QString &name)
{
    const QString stored = OwnCopy(name);
    std::lock_guard<std::mutex> lock(m_peersLock);
    m_peers[peer].requestedFile = stored;
}

void CFileServer::ClearRequestedFile(const QHostAddress &peer)
{
    VisitPeer(*this, peer, [](PeerCounters &counters) { counters.requestedFile.clear(); });
}

void CFileServer::ReportReceiveError(int error)
{
    if (m_stopping) {
        // What the program does with it may open a box: not inside Stop.
        m_deferredErrors.push_back(error);
        return;
    }
    const QString text = QStringLiteral("OnReceive error: %1").arg(error);
    emit receiveError(text);
    if (m_receiveErrorHandler)
        m_receiveErrorHandler(text);
}

int CFileServer::AddCommandObserver(CommandObserver observer)
{
    std::lock_guard<std::mutex> lock(m_observersLock);
    const int key = m_nextObserverKey++;
    m_commandObservers.emplace_back(key, std::move(observer));
    return key;
}

void CFileServer::RemoveCommandObserver(int key)
{
    std::lock_guard<std::mutex> lock(m_observersLock);
    std::erase_if(m_commandObservers, [key](const auto &entry) { return entry.first == key; });
}

void CFileServer::NoteCommand(uint32_t peer, const QString &verb, const QString &argument)
{
    const bool secret = verb == QLatin1String("PASS") && !argument.isEmpty();
    const QString shown = secret ? MaskedPassword() : argument;
    const QHostAddress address(peer);
    // Called under the lock, so that a removed observer is never called again.
    std::lock_guard<std::mutex> lock(m_observersLock);
    for (const auto &entry : m_commandObservers)
        entry.second(address, verb, shown);
}

void CFileServer::ReportDeferredErrors()
{
    if (m_deferredErrors.empty())
        return;
    // After Stop has returned, from this thread's event loop.
    QMetaObject::invokeMethod(this, [this, errors = std::exchange(m_deferredErrors, {})] {
        for (const int error : errors)
            ReportReceiveError(error);
    }, Qt::QueuedConnection);
}

int CFileServer::AddEventObserver(EventObserver observer)
{
    std::unique_lock<std::shared_mutex> lock(m_eventObserversLock);
    const int key = m_nextEventObserverKey++;
    m_eventObservers.emplace_back(key, std::move(observer));
    return key;
}

void CFileServer::RemoveEventObserver(int key)
{
    // Exclusive: waits for every call in progress to return.
    std::unique_lock<std::shared_mutex> lock(m_eventObserversLock);
    std::erase_if(m_eventObservers, [key](const auto &entry) { return entry.first == key; });
}

void CFileServer::NoteEvent(const FileServerEvent &event)
{
    // Shared: the sessions of several clients report side by side.
    std::shared_lock<std::shared_mutex> lock(m_eventObserversLock);
    for (const auto &entry : m_eventObservers)
        entry.second(event);
}

void CFileServer::NoteEvent(FileServerEvent::Kind kind, uint32_t peer, const QString &name, qint64 bytes)
{
    FileServerEvent event;
    event.kind = kind;
    event.peer = peer;
    event.name = name;
    event.bytes = bytes;
    NoteEvent(event);
}
