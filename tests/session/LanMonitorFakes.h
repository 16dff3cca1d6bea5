#pragma once
#include "session/LanMonitorSource.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <utility>
#include <vector>

// A file server's counters and events whose values a test changes between
// polls: the counters drive the display, the events (a login, a file asked
// for, a file sent whole or broken off) what happened.
class FakeLanSource : public LanMonitorSource
{
public:
    int GetFilesSent() const override { std::lock_guard l(m_mutex); return m_files; }
    int GetBytesSent() const override { std::lock_guard l(m_mutex); return m_bytes; }
    void ResetFilesSent() override
    {
        std::lock_guard l(m_mutex);
        m_log << QStringLiteral("ResetFiles:%1").arg(m_files);
        m_files = 0;
    }
    void ResetBytesSent() override
    {
        std::lock_guard l(m_mutex);
        m_log << QStringLiteral("ResetBytes:%1").arg(m_bytes);
        m_bytes = 0;
    }
    QString GetRequestedFile() const override { std::lock_guard l(m_mutex); return m_name; }
    void ClearRequestedFile() override
    {
        std::lock_guard l(m_mutex);
        m_log << QStringLiteral("ClearName");
        m_name.clear();
    }
    std::vector<ServerEvent> TakeEvents() override
    {
        std::lock_guard l(m_mutex);
        return std::exchange(m_events, {});
    }

    void AddBytes(int n) { std::lock_guard l(m_mutex); m_bytes += n; }
    // The session opens and the client logs in.
    void LogIn()
    {
        std::lock_guard l(m_mutex);
        m_events.push_back({ServerEvent::SessionOpened, {}, 0});
        m_events.push_back({ServerEvent::LoggedIn, {}, 0});
    }
    // RETR: the name is stored as the display reads it, and the server notes the request.
    void Request(const QString &name)
    {
        std::lock_guard l(m_mutex);
        m_name = name.toLower();
        m_events.push_back({ServerEvent::FileRequested, name, 0});
    }
    // The file went out to its end.
    void CompleteDownload(const QString &name, qint64 bytes)
    {
        std::lock_guard l(m_mutex);
        ++m_files;
        m_events.push_back({ServerEvent::FileDone, name, bytes});
    }
    void FailDownload(const QString &name)
    {
        std::lock_guard l(m_mutex);
        m_events.push_back({ServerEvent::FileFailed, name, 0});
    }
    void Set(int files, int bytes, const QString &name)
    {
        std::lock_guard l(m_mutex);
        m_files = files;
        m_bytes = bytes;
        m_name = name;
    }
    QStringList Log() const { std::lock_guard l(m_mutex); return m_log; }

private:
    mutable std::mutex m_mutex;
    int m_files = 0;
    int m_bytes = 0;
    QString m_name;
    std::vector<ServerEvent> m_events;
    QStringList m_log;
};
