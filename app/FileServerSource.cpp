#include "FileServerSource.h"

#include "CFileServer.h"
#include "RequestedFile.h"

FileServerSource::FileServerSource() : FileServerSource(TheFileServer()) {}

FileServerSource::FileServerSource(CFileServer &server) : m_server(server) {}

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
