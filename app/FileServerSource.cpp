/*
 * Gives the LAN monitor one file server's counters, requested file and commands, for every client
 * or for one followed address. m_peer, guarded by m_lock, decides which: null reads the global
 * values, otherwise that address's own. Commands and refusals arrive through observers registered
 * with the server, which filter by the same address before they call a sink.
 */
#include "FileServerSource.h"

#include "CFileServer.h"
#include "RequestedFile.h"

FileServerSource::FileServerSource() : FileServerSource(TheFileServer()) {}

FileServerSource::FileServerSource(CFileServer &server) : m_server(server) {}

FileServerSource::~FileServerSource()
{
    // Both observers capture this, so they must be gone before the members they use are destroyed.
    SetCommandSink({});
    SetRefusalSink({});
}

bool FileServerSource::Followed(const QHostAddress &peer) const
{
    const QHostAddress followed = FollowedPeer();
    return followed.isNull() || followed.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
}

void FileServerSource::SetRefusalSink(RefusalSink sink)
{
    // The old observer is removed before a new one is added, as its sink lives inside the lambda
    // and cannot be swapped.
    if (m_refusalKey) {
        m_server.RemoveCommandObserver(m_refusalKey); // waits for a call in progress
        m_refusalKey = 0;
    }
    if (!sink)
        return;
    m_refusalKey = m_server.AddCommandObserver(
        [this, sink = std::move(sink)](const QHostAddress &peer, const QString &verb, const QString &argument) {
            if (verb == CFileServer::RefusedVerb() && Followed(peer))
                sink(peer, argument);
        });
}

void FileServerSource::SetCommandSink(CommandSink sink)
{
    const bool wanted = bool(sink);
    // Removal comes before m_sinkLock is taken: it waits for a running call, which may itself need
    // that lock to finish. Replacing one sink with another keeps the observer and swaps only
    // m_sink.
    if (!wanted && m_observerKey) {
        // Waits for a call in progress; none follows.
        m_server.RemoveCommandObserver(m_observerKey);
        m_observerKey = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        m_sink = std::move(sink);
    }
    // Registered after m_sink is set, so that the first command already finds its sink.
    if (wanted && !m_observerKey) {
        m_observerKey = m_server.AddCommandObserver(
            [this](const QHostAddress &peer, const QString &verb, const QString &argument) {
                if (!Followed(peer) || verb == CFileServer::RefusedVerb())
                    return; // another client than the instrument, or no command of one
                const QString line = argument.isEmpty() ? verb : verb + QLatin1Char(' ') + argument;
                std::lock_guard<std::mutex> lock(m_sinkLock);
                if (m_sink)
                    m_sink(line);
            });
    }
}

int FileServerSource::ServerPort() const
{
    return m_server.IsActive() ? m_server.GetListeningPort() : 0;
}

void FileServerSource::FollowPeer(const QHostAddress &peer)
{
    // One lock spans the switch and the resets, so the getters cannot return the new peer's old
    // counts in between.
    std::lock_guard<std::mutex> lock(m_lock);
    m_peer = peer;
    m_server.ResetFilesSent(peer);
    m_server.ResetBytesSent(peer);
    m_server.ClearRequestedFile(peer);
}

void FileServerSource::FollowAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // m_pinned is null unless Pin was called, so this means every client or the pinned one.
    m_peer = m_pinned;
}

void FileServerSource::Pin(const QHostAddress &peer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Unlike FollowPeer, this leaves the address's counters and requested name as they are.
    m_pinned = peer;
    m_peer = peer;
}

QHostAddress FileServerSource::FollowedPeer() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peer;
}

int FileServerSource::GetFilesSent() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peer.isNull() ? m_server.GetFilesSent() : m_server.GetFilesSent(m_peer);
}

int FileServerSource::GetBytesSent() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peer.isNull() ? m_server.GetBytesSent() : m_server.GetBytesSent(m_peer);
}

void FileServerSource::ResetFilesSent()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_peer.isNull())
        m_server.ResetFilesSent();
    else
        m_server.ResetFilesSent(m_peer);
}

void FileServerSource::ResetBytesSent()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_peer.isNull())
        m_server.ResetBytesSent();
    else
        m_server.ResetBytesSent(m_peer);
}

QString FileServerSource::GetRequestedFile() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The scope operator is needed because the member hides the global function of the same name.
    return m_peer.isNull() ? ::GetRequestedFile() : m_server.GetRequestedFile(m_peer);
}

void FileServerSource::ClearRequestedFile()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_peer.isNull())
        SetRequestedFile(QString());
    else
        m_server.ClearRequestedFile(m_peer);
}
