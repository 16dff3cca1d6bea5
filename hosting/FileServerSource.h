#pragma once
#include "session/LanMonitorSource.h"

#include <QHostAddress>

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class CFileServer;
class FtpCommandLineQueue;
struct FileServerEvent;

// The LAN monitor's view of a file server: its download and byte counters, the
// name of the file asked for last and the events of the sessions. It follows
// either every client of the server (the global counters) or the sessions of
// one client address (that client's own counters and events), so that other
// clients cannot move the monitor. Switching is safe from any thread while the
// monitor reads.
class FileServerSource : public LanMonitorSource
{
public:
    static constexpr std::size_t kMaxEvents = 4096;

    FileServerSource(); // the program's one server
    explicit FileServerSource(CFileServer &server);
    ~FileServerSource() override;
    FileServerSource(const FileServerSource &) = delete;
    FileServerSource &operator=(const FileServerSource &) = delete;

    // From now on only the sessions from this address count; its counters,
    // requested name and queued events start from nothing (events queued
    // before belong to what was followed before, or to an earlier attempt).
    void FollowPeer(const QHostAddress &peer) override;
    // Every client counts again; the events queued so far stay.
    void FollowAll() override;
    // For a server shared by several instruments: this view belongs to one
    // address, and "every client" means that one from now on. Queued events
    // of other addresses are dropped.
    void Pin(const QHostAddress &peer);
    // The followed address, or a null address when every client counts.
    QHostAddress FollowedPeer() const;

    int GetFilesSent() const override;
    int GetBytesSent() const override;
    void ResetFilesSent() override;
    void ResetBytesSent() override;
    QString GetRequestedFile() const override;
    void ClearRequestedFile() override;
    void SetCommandSink(CommandSink sink) override;
    int ServerPort() const override;

    std::vector<ServerEvent> TakeEvents() override;
    int OpenSessions() const override;
    void SetActivityWake(std::function<void()> wake) override;
    bool SignalsActivity() const override { return true; }
    // FileDone and LoggedIn events dropped because the queue was full of them
    // (a reader that stopped taking events); each first drop is also logged.
    quint64 DroppedEvents() const;

private:
    struct QueuedEvent {
        uint32_t peer = 0;
        ServerEvent event;
    };

    void OnServerEvent(const FileServerEvent &event);
    bool FollowsLocked(uint32_t peer) const;
    void QueueLocked(uint32_t peer, ServerEvent event);

    CFileServer &m_server;
    mutable std::mutex m_lock;  // the followed address and the queued events
    QHostAddress m_peer;   // null: every client
    QHostAddress m_pinned; // null: not pinned
    std::deque<QueuedEvent> m_events;
    quint64 m_droppedEvents = 0;
    // The sink runs on the queue's thread: the server calls its observers
    // under one lock for all sessions, which only hands the line over.
    std::mutex m_sinkLock; // held while a line is handed over
    std::unique_ptr<FtpCommandLineQueue> m_queue;
    int m_observerKey = 0; // the server's key of this source's command observer, 0 for none
    std::mutex m_wakeLock; // held while the wake runs
    std::function<void()> m_wake;
    int m_eventObserverKey = 0;
};
