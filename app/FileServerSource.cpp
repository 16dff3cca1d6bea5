#include "FileServerSource.h"

#include "CFileServer.h"
#include "CommandLineQueue.h"
#include "RequestedFile.h"

FileServerSource::FileServerSource() : FileServerSource(TheFileServer()) {}

FileServerSource::FileServerSource(CFileServer &server) : m_server(server) {}

FileServerSource::~FileServerSource()
{
    SetCommandSink({});
}

void FileServerSource::SetCommandSink(CommandSink sink)
{
    const bool wanted = bool(sink);
    if (!wanted && m_observerKey) {
        // Waits for a hand-over in progress; none follows.
        m_server.RemoveCommandObserver(m_observerKey);
        m_observerKey = 0;
    }
    std::unique_ptr<CommandLineQueue> old;
    {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        old = std::move(m_queue);
        if (wanted)
            m_queue = std::make_unique<CommandLineQueue>(std::move(sink));
    }
    old.reset(); // the old sink gets the lines it was handed, outside the lock
    if (wanted && !m_observerKey) {
        m_observerKey = m_server.AddCommandObserver(
            [this](const QHostAddress &peer, const QString &verb, const QString &argument) {
                const QHostAddress followed = FollowedPeer();
                if (!followed.isNull() && !followed.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
                    return; // another client than the instrument
                QString line = argument.isEmpty() ? verb : verb + QLatin1Char(' ') + argument;
                std::lock_guard<std::mutex> lock(m_sinkLock);
                if (m_queue)
                    m_queue->Push(std::move(line));
            });
    }
}

int FileServerSource::ServerPort() const
{
    return m_server.IsActive() ? m_server.GetListeningPort() : 0;
}

void FileServerSource::FollowPeer(const QHostAddress &peer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_peer = peer;
    m_server.ResetFilesSent(peer);
    m_server.ResetBytesSent(peer);
    m_server.ClearRequestedFile(peer);
}

void FileServerSource::FollowAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_peer = m_pinned;
}

void FileServerSource::Pin(const QHostAddress &peer)
{
    std::lock_guard<std::mutex> lock(m_lock);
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
