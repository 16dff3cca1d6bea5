/*
 * Turns the file server's callbacks into a queue of events and a stream of command lines for a
 * monitor. An event passes the peer filter, is queued under m_lock, and then the wake runs so that
 * the monitor can fetch it with TakeEvents. Command lines take a separate way through m_queue
 * under m_sinkLock. A null m_peer means every client is followed, and the counter methods then ask
 * the server without naming a peer.
 */
#include "hosting/FileServerSource.h"

#include "fileserver/CFileServer.h"
#include "hosting/FtpCommandLineQueue.h"
#include "fileserver/RequestedFile.h"

#include <QtDebug>

#include <algorithm>

namespace {

// The kinds dropped first when the queue is full, then those dropped next; what
// a monitor decides an attempt by (logins, completed files) goes last.
bool DroppedFirst(ServerEvent::Kind kind)
{
    return kind == ServerEvent::SessionOpened || kind == ServerEvent::SessionClosed
        || kind == ServerEvent::FileRequested;
}

bool DroppedNext(ServerEvent::Kind kind)
{
    return kind == ServerEvent::FileFailed || kind == ServerEvent::LoginRefused;
}

ServerEvent::Kind MonitorKind(FileServerEvent::Kind kind)
{
    // CountersMoved never gets here, since OnServerEvent filters it out, so the return after the
    // switch serves SessionClosed.
    switch (kind) {
    case FileServerEvent::SessionOpened: return ServerEvent::SessionOpened;
    case FileServerEvent::LoggedIn: return ServerEvent::LoggedIn;
    case FileServerEvent::LoginRefused: return ServerEvent::LoginRefused;
    case FileServerEvent::FileRequested: return ServerEvent::FileRequested;
    case FileServerEvent::FileDone: return ServerEvent::FileDone;
    case FileServerEvent::FileFailed: return ServerEvent::FileFailed;
    case FileServerEvent::SessionClosed:
    case FileServerEvent::CountersMoved: break; // not queued
    }
    return ServerEvent::SessionClosed;
}

} // namespace

FileServerSource::FileServerSource() : FileServerSource(TheFileServer()) {}

FileServerSource::FileServerSource(CFileServer &server) : m_server(server)
{
    m_eventObserverKey = m_server.AddEventObserver([this](const FileServerEvent &event) { OnServerEvent(event); });
}

FileServerSource::~FileServerSource()
{
    // Waits for a hand-over in progress; none follows.
    m_server.RemoveEventObserver(m_eventObserverKey);
    SetCommandSink({});
}

void FileServerSource::OnServerEvent(const FileServerEvent &event)
{
    {
        // This lock ends before the wake runs, so a wake that calls TakeEvents does not block on
        // m_lock.
        std::lock_guard<std::mutex> lock(m_lock);
        if (!FollowsLocked(event.peer))
            return; // another client than the instrument
        // CountersMoved queues nothing but still reaches the wake, so a waiting monitor can read
        // the counters again.
        if (event.kind != FileServerEvent::CountersMoved) {
            ServerEvent queued;
            queued.kind = MonitorKind(event.kind);
            queued.name = OwnCopy(event.name);
            queued.bytes = event.bytes;
            QueueLocked(event.peer, std::move(queued));
        }
    }
    std::lock_guard<std::mutex> lock(m_wakeLock);
    if (m_wake)
        m_wake();
}

bool FileServerSource::FollowsLocked(uint32_t peer) const
{
    if (m_peer.isNull())
        return true;
    bool ok = false;
    const uint32_t followed = m_peer.toIPv4Address(&ok);
    return ok && followed == peer;
}

// The caller holds m_lock. A full queue gives up one event for each new one, the oldest of the
// least important kind present. With LoggedIn, FileFailed and FileRequested queued, FileRequested
// goes first although it is the newest.
void FileServerSource::QueueLocked(uint32_t peer, ServerEvent event)
{
    if (m_events.size() >= kMaxEvents) {
        auto victim = std::find_if(m_events.begin(), m_events.end(),
                                   [](const QueuedEvent &queued) { return DroppedFirst(queued.event.kind); });
        if (victim == m_events.end())
            victim = std::find_if(m_events.begin(), m_events.end(),
                                  [](const QueuedEvent &queued) { return DroppedNext(queued.event.kind); });
        if (victim == m_events.end()) {
            victim = m_events.begin();
            // Only logins and completed files are left at this point, so the counter leaves out
            // the cheaper drops above. The warning appears for the first such loss only.
            if (m_droppedEvents++ == 0)
                qWarning("File server events not taken: the oldest login and file events are being dropped");
        }
        m_events.erase(victim);
    }
    m_events.push_back({peer, std::move(event)});
}

std::vector<ServerEvent> FileServerSource::TakeEvents()
{
    std::deque<QueuedEvent> taken;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Swapping keeps the lock short: the server's callbacks can queue again while the events
        // are being moved out, oldest first.
        taken.swap(m_events);
    }
    std::vector<ServerEvent> events;
    events.reserve(taken.size());
    for (QueuedEvent &queued : taken)
        events.push_back(std::move(queued.event));
    return events;
}

int FileServerSource::OpenSessions() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The lock spans the test and the call, so the followed peer cannot change between them.
    return m_peer.isNull() ? m_server.GetOpenSessions() : m_server.GetOpenSessions(m_peer);
}

// An empty function turns the wake off. The wake itself must not call this, because m_wakeLock is
// not recursive.
void FileServerSource::SetActivityWake(std::function<void()> wake)
{
    // Under the lock the wake runs under: an old one in progress ends first.
    std::lock_guard<std::mutex> lock(m_wakeLock);
    m_wake = std::move(wake);
}

quint64 FileServerSource::DroppedEvents() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_droppedEvents;
}

// An empty sink ends the observation; another sink replaces the queue while the observer stays
// registered. m_observerKey, 0 when there is no observer, is used without a lock, so calls must
// not overlap.
void FileServerSource::SetCommandSink(CommandSink sink)
{
    const bool wanted = bool(sink);
    // Done before m_sinkLock is taken: the observer takes that lock too, and waiting for it while
    // holding the lock would deadlock.
    if (!wanted && m_observerKey) {
        // Waits for a hand-over in progress; none follows.
        m_server.RemoveCommandObserver(m_observerKey);
        m_observerKey = 0;
    }
    std::unique_ptr<FtpCommandLineQueue> old;
    {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        old = std::move(m_queue);
        if (wanted)
            m_queue = std::make_unique<FtpCommandLineQueue>(std::move(sink));
    }
    old.reset(); // the old sink gets the lines it was handed, outside the lock
    // The observer is added after the queue exists, so the first command already has somewhere to
    // go.
    if (wanted && !m_observerKey) {
        m_observerKey = m_server.AddCommandObserver(
            [this](const QHostAddress &peer, const QString &verb, const QString &argument) {
                const QHostAddress followed = FollowedPeer();
                if (!followed.isNull() && !followed.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
                    return; // another client than the instrument
                const QString line = argument.isEmpty() ? verb : verb + QLatin1Char(' ') + argument;
                std::lock_guard<std::mutex> lock(m_sinkLock);
                if (m_queue)
                    m_queue->Push(line);
            });
    }
}

int FileServerSource::ServerPort() const
{
    // A server about to listen (a re-armed road's pause) will listen on its setting.
    return m_server.IsActive() ? m_server.GetListeningPort() : m_server.GetPort();
}

// Starts afresh with this peer: its counters, its requested file and all queued events go, even
// the peer's own. The pin stays.
void FileServerSource::FollowPeer(const QHostAddress &peer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_peer = peer;
    m_server.ResetFilesSent(peer);
    m_server.ResetBytesSent(peer);
    m_server.ClearRequestedFile(peer);
    m_events.clear();
}

void FileServerSource::FollowAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Falls back to the pinned peer; everyone is followed only when no pin is set.
    m_peer = m_pinned;
}

void FileServerSource::Pin(const QHostAddress &peer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pinned = peer;
    m_peer = peer;
    // FollowsLocked reads m_peer, so it is set first. Unlike FollowPeer, this keeps the peer's
    // queued events, and a null peer removes none.
    std::erase_if(m_events, [this](const QueuedEvent &queued) { return !FollowsLocked(queued.peer); });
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
    // The leading :: is needed: without it the name would find this class's own method.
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
