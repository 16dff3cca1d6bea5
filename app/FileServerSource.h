#pragma once
#include "LanMonitorSource.h"

#include <QHostAddress>

#include <QString>

#include <functional>
#include <mutex>

class CFileServer;

// The LAN monitor's view of a file server: its download and byte counters and the
// name of the file asked for last. It follows either every client of the server
// (the global counters) or the sessions of one client address (that client's own
// counters), so that other clients cannot move the monitor. Switching is safe
// from any thread while the monitor reads.
class FileServerSource : public LanMonitorSource
{
public:
    FileServerSource(); // the program's one server
    explicit FileServerSource(CFileServer &server);
    ~FileServerSource() override;
    FileServerSource(const FileServerSource &) = delete;
    FileServerSource &operator=(const FileServerSource &) = delete;

    // From now on only the sessions from this address count; its counters and
    // requested name start from nothing.
    void FollowPeer(const QHostAddress &peer) override;
    // Every client counts again.
    void FollowAll() override;
    // For a server shared by several instruments: this view belongs to one
    // address, and "every client" means that one from now on.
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
    // The server's refusal of a login by the followed client (it was full):
    // the client and the reply it was sent. Runs on a session's thread; must not block.
    using RefusalSink = std::function<void(const QHostAddress &peer, const QString &reply)>;
    void SetRefusalSink(RefusalSink sink);
    int ServerPort() const override;

private:
    CFileServer &m_server;
    mutable std::mutex m_lock;
    QHostAddress m_peer;   // null: every client
    QHostAddress m_pinned; // null: not pinned
    std::mutex m_sinkLock; // held while the sink runs
    CommandSink m_sink;
    int m_observerKey = 0; // the server's key of this source's observer, 0 for none
    int m_refusalKey = 0;  // the same for the refusal sink's
    bool Followed(const QHostAddress &peer) const;
};
