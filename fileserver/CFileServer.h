#pragma once

#include "fileserver/CAccountStore.h"
#include "fileserver/CDirectory.h"
#include "fileserver/FtpTypes.h"
#include "fileserver/CServerListener.h"
#include "fileserver/FileServerEvent.h"
#include "fileserver/CServerTimings.h"
#include "common/ThreadInbox.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CConnectThread;

// The FTP server the instrument fetches the update files from. Lives in the GUI
// thread and is the sink of the sessions' notices, which arrive through the
// server's inbox (byte and status notices, a thread's end). No session ever
// waits for this thread: a session counts itself open and closed with atomics
// on its own thread, so Stop joins the sessions without running an event loop.
class CFileServer : public QObject
{
    Q_OBJECT

public:
    explicit CFileServer(QObject *parent = nullptr);
    ~CFileServer() override;

    // Listens on all IPv4 interfaces; false when already active or the port cannot be bound.
    bool Start();
    // Closes the listener and ends every session, waiting up to stopWaitMs for each.
    // Runs nothing but the server's own notices meanwhile (its counters): no event
    // loop, so no queued call of the program runs inside Stop.
    void Stop();
    bool IsActive() const { return m_active; }

    // Settings; take effect at the next Start.
    void SetPort(int port) { m_port = port; }
    // The number of sessions served at once (10 by default); takes effect for the next connection.
    void SetMaxUsers(int maxUsers) { m_maxUsers.store(maxUsers); }
    void SetHomeDirectory(const CDirectory &home);
    void SetHomeFolder(const QString &localPath);
    void SetTimings(const CServerTimings &timings) { m_timings = timings; }
    // What to do with a receive error besides the receiveError signal (none by default).
    void SetReceiveErrorHandler(std::function<void(const QString &)> handler);

    int GetPort() const { return m_port; }
    // Why the last Start could not listen (the system's words), "" after one that could.
    QString StartError() const { return m_strStartError; }
    // The port the listener is bound to (differs from GetPort when that is 0).
    int GetListeningPort() const;
    int GetMaxUsers() const { return m_maxUsers.load(); }
    CDirectory GetHomeDirectory() const;
    CServerTimings GetTimings() const { return m_timings; }
    CAccountStore &Accounts() { return m_accounts; }

    // Port 21 unless the setting TAVRIN_FTP_PORT names another.
    static int DefaultPort();

    // Session-side queries (read from session threads).
    // Whether a session that made the number of open sessions openSessions is one too many.
    bool TooManyUsers(int openSessions) const { return openSessions > m_maxUsers.load(); }
    QString GetWelcome() const { return m_welcome; }
    QString GetGoodbye() const { return m_goodbye; }

    int GetBytesSent() const { return m_bytesSent.load(); }
    void ResetBytesSent() { m_bytesSent.exchange(0); }
    int GetFilesSent() const { return m_downloadsDone.load(); }
    void ResetFilesSent() { m_downloadsDone.exchange(0); }
    int GetBytesReceived() const { return m_bytesReceived.load(); }
    int GetOpenSessions() const { return m_openSessions.load(); }
    // The sessions of one client address open now.
    int GetOpenSessions(const QHostAddress &peer) const;
    int GetTotalSessions() const { return m_totalSessions.load(); }
    int GetUploadsDone() const { return m_uploadsDone.load(); }
    int GetDownloadsFailed() const { return m_downloadsFailed.load(); }
    int GetUploadsFailed() const { return m_uploadsFailed.load(); }
    // The same counters for the sessions of one client address, so that a monitor can
    // follow one instrument among other clients. Counted from the server's creation or
    // the last reset for that address; an address never seen reads 0 and "".
    int GetFilesSent(const QHostAddress &peer) const;
    int GetBytesSent(const QHostAddress &peer) const;
    void ResetFilesSent(const QHostAddress &peer);
    void ResetBytesSent(const QHostAddress &peer);
    QString GetRequestedFile(const QHostAddress &peer) const;  // its latest RETR argument, lower-cased
    void SetRequestedFile(uint32_t peer, const QString &name); // session threads
    void ClearRequestedFile(const QHostAddress &peer);

    // Session threads that exist now (running or not yet reaped).
    int GetSessionThreadCount() const { return int(m_threads.size()); }

    // Session threads, as a session opens: counts it and returns the number of
    // sessions open with it. In a burst of connections the first to count are let in.
    int OpenSession(uint32_t peer);
    // Session threads, as a session has closed its connections.
    void CloseSession(uint32_t peer);

    // The notification sink of the byte and status notices (GUI thread). Returns 1.
    int OnSessionNotice(int kind, int value);
    // A notice of the sessions of one client (IPv4, host order): the global counters and its own.
    int OnPeerNotice(uint32_t peer, int kind, int value);

    // Called by the listener for every accepted control connection.
    void OnAccept(qintptr socketDescriptor);
    // Session threads: runs call on the server's thread, after the notices posted before it.
    void Post(ThreadInbox::Call call) { m_inbox.Post(std::move(call)); }
    // A session thread takes itself off the list of running sessions as it ends.
    void RemoveSession(CConnectThread *session);
    // A session thread's last notice, posted as its run ends.
    void OnSessionThreadEnded(CConnectThread *session);
    // A receive error on a control connection; shown on the GUI thread.
    void ReportReceiveError(int error);

    // Every command a session reads, as the client sent it: the client's address,
    // the verb (upper-cased) and the argument, with PASS's argument masked so that
    // the password never leaves the server. Observers run on the session's thread
    // under one lock shared by every session: they must not block, write or call
    // back into the server (what takes time goes to a thread of their own);
    // removing one waits for a call of it in progress.
    using CommandObserver = std::function<void(const QHostAddress &peer, const QString &verb, const QString &argument)>;
    int AddCommandObserver(CommandObserver observer); // returns its key
    void RemoveCommandObserver(int key);
    void NoteCommand(uint32_t peer, const QString &verb, const QString &argument); // session threads
    static QString MaskedPassword() { return QStringLiteral("***"); }

    // What happens in the sessions (logins, the files asked for and how each
    // download ended), with the client's address. Observers run on the thread
    // of the session (CountersMoved: the server's thread) as it happens; they
    // must be cheap, must not block beyond a short lock and must not call
    // back into the server. Sessions call them side by side; removing one
    // waits for its calls in progress, and none follows.
    using EventObserver = std::function<void(const FileServerEvent &event)>;
    int AddEventObserver(EventObserver observer); // returns its key
    void RemoveEventObserver(int key);
    void NoteEvent(const FileServerEvent &event); // session threads
    void NoteEvent(FileServerEvent::Kind kind, uint32_t peer, const QString &name = QString(), qint64 bytes = 0);

signals:
    void receiveError(const QString &text);

private:
    struct PeerCounters {
        int filesSent = 0;
        int bytesSent = 0;
        int openSessions = 0;
        QString requestedFile;
    };

    template <typename Self, typename Fn>
    static void VisitPeer(Self &self, const QHostAddress &peer, Fn &&fn);
    void ReapEndedThreads();
    bool WaitForEnd(CConnectThread *session, int timeoutMs);
    void ReportDeferredErrors();

    mutable CAccountStore m_accounts;
    std::mutex m_sessionsLock;
    std::list<CConnectThread *> m_sessions;
    std::vector<std::unique_ptr<CConnectThread>> m_threads;  // owned, GUI thread only
    // Threads whose last notice has run: all they did is visibly done (GUI thread only).
    std::unordered_set<const CConnectThread *> m_endedThreads;
    ThreadInbox m_inbox;
    CServerListener m_listener;
    int m_port;
    QString m_strStartError;
    std::atomic<int> m_maxUsers {10};
    QString m_welcome = QStringLiteral("Welcome");
    QString m_goodbye = QStringLiteral("Bye Bye");
    CServerTimings m_timings;
    bool m_active = false;
    bool m_stopping = false;
    std::function<void(const QString &)> m_receiveErrorHandler;
    std::vector<int> m_deferredErrors;  // receive errors seen while Stop ran (GUI thread only)

    std::atomic<int> m_bytesReceived {0};
    std::atomic<int> m_bytesSent {0};
    std::atomic<int> m_openSessions {0};
    std::atomic<int> m_totalSessions {0};
    std::atomic<int> m_downloadsDone {0};
    std::atomic<int> m_uploadsDone {0};
    std::atomic<int> m_downloadsFailed {0};
    std::atomic<int> m_uploadsFailed {0};

    std::mutex m_observersLock;
    std::vector<std::pair<int, CommandObserver>> m_commandObservers;
    int m_nextObserverKey = 1;

    // Shared while sessions call the observers, exclusive to change the list.
    std::shared_mutex m_eventObserversLock;
    std::vector<std::pair<int, EventObserver>> m_eventObservers;
    int m_nextEventObserverKey = 1;

    mutable std::mutex m_peersLock;
    std::unordered_map<uint32_t, PeerCounters> m_peers;  // by IPv4 address, host order
};

// The process-wide server.
CFileServer &TheFileServer();
