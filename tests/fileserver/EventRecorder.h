#pragma once

#include "fileserver/CFileServer.h"
#include "fileserver/RequestedFile.h"

#include <mutex>
#include <vector>

// Records the server's session events (all but the counter notices) as they
// come, from whatever thread they come on.
class EventRecorder
{
public:
    explicit EventRecorder(CFileServer &server) : m_server(server)
    {
        m_key = server.AddEventObserver([this](const FileServerEvent &event) {
            if (event.kind == FileServerEvent::CountersMoved)
                return;
            FileServerEvent copy = event;
            copy.name = OwnCopy(event.name);  // no text shared with the session's thread
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back(std::move(copy));
        });
    }
    ~EventRecorder() { m_server.RemoveEventObserver(m_key); }
    EventRecorder(const EventRecorder &) = delete;
    EventRecorder &operator=(const EventRecorder &) = delete;

    std::vector<FileServerEvent> Events() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    bool Has(FileServerEvent::Kind kind) const
    {
        for (const FileServerEvent &event : Events())
            if (event.kind == kind)
                return true;
        return false;
    }
    // One line per event: "kind name bytes" with the name and bytes only where they mean something.
    QStringList Lines() const
    {
        static const char *const names[] = {"SessionOpened", "LoggedIn", "LoginRefused", "FileRequested",
                                            "FileDone", "FileFailed", "SessionClosed", "CountersMoved"};
        QStringList lines;
        for (const FileServerEvent &event : Events()) {
            QString line = QLatin1String(names[event.kind]);
            if (!event.name.isEmpty())
                line += QLatin1Char(' ') + event.name;
            if (event.kind == FileServerEvent::FileDone)
                line += QLatin1Char(' ') + QString::number(event.bytes);
            lines << line;
        }
        return lines;
    }

private:
    CFileServer &m_server;
    int m_key = 0;
    mutable std::mutex m_lock;
    std::vector<FileServerEvent> m_events;
};
