#pragma once

#include "fileserver/CServerTimings.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CFileServer;
class CControlChannel;

// Byte counts a session has not yet handed to the server. One queued notice at a
// time carries everything gathered so far, so a fast transfer cannot flood the
// GUI thread's queue; the counts reach the server unchanged.
struct SessionNoticeQueue {
    std::atomic<int> bytesSent {0};
    std::atomic<int> bytesReceived {0};
    std::atomic<bool> posted {false};
};

// The thread of one control connection. It runs the connection's event loop:
// the control and data sockets, the idle timer and the requests posted to the
// session all live in this thread. No signals or slots of its own (requests go
// to the control channel, which lives in the thread), so no meta-object either:
// once the thread has posted its last notice, only Qt's code touches it.
class CConnectThread : public QThread
{
public:
    CConnectThread(CFileServer *server, qintptr acceptedSocket, QObject *parent = nullptr);
    ~CConnectThread() override;

    // Ends the session soon (any thread): the event loop quits, a pause ends, the connection closes.
    void RequestEnd();
    bool IsEnding() const { return m_ending.load(); }
    // Waits up to ms unless the session is asked to end; false when it was.
    bool PauseUnlessEnding(int ms);

    // Before login only the login deadline runs; once logged in, the session's own
    // traffic keeps it alive (session thread).
    void SetLoggedIn(bool loggedIn);
    // The client's IPv4 address, host byte order (set when the session starts).
    uint32_t PeerAddress() const { return m_peerAddress; }

    // Session-thread side.
    void NoteBytesSent(int n);
    void NoteBytesReceived(int n);
    void NoteTransferEvent(int code);
    CFileServer *Server() const { return m_server; }
    const CServerTimings &Timings() const { return m_timings; }

protected:
    void run() override;

private:
    void PostNotice();
    void CheckIdle(CControlChannel &control);

    CFileServer *const m_server;
    qintptr m_acceptedSocket;
    CServerTimings m_timings;
    QElapsedTimer m_lastActivity;
    QElapsedTimer m_loginClock;
    bool m_loggedIn = false;
    uint32_t m_peerAddress = 0;
    std::atomic<bool> m_ending {false};
    std::mutex m_pauseLock;
    std::condition_variable m_pauseWake;
    std::shared_ptr<SessionNoticeQueue> m_notices;
};
