#pragma once
#include "LanMonitorSource.h"
#include "UpdateView.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <utility>

// A file server's counters whose values a test changes between polls.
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

    void AddBytes(int n) { std::lock_guard l(m_mutex); m_bytes += n; }
    void CompleteDownload() { std::lock_guard l(m_mutex); ++m_files; }
    void SetRequestedFile(const QString &name) { std::lock_guard l(m_mutex); m_name = name; }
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
    QStringList m_log;
};

// Records what a worker does to the dialog and keeps the display's state.
class FakeView : public UpdateView
{
public:
    struct State
    {
        QString fileLabel;
        QString totalLabel;
        QString info;
        std::pair<int, int> fileRange{0, 0};
        int filePos = 0;
        std::pair<int, int> totalRange{0, 0};
        int totalPos = 0;
        double timeTotal = 0;
        double timeProgress = 0;
        int timeStarts = 0;
    };

    std::function<void(const QString &)> onShowError; // runs inside the blocking box
    std::function<void()> onShowSuccess;

    void SetFileLabel(const QString &text) override { Note("FileLabel:" + text, [&](State &s) { s.fileLabel = text; }); }
    void SetTotalLabel(const QString &text) override { Note("TotalLabel:" + text, [&](State &s) { s.totalLabel = text; }); }
    void SetInfoText(const QString &text) override { Note("Info:" + text, [&](State &s) { s.info = text; }); }
    void SetFileRange(int lower, int upper) override
    {
        Note(QStringLiteral("FileRange:%1-%2").arg(lower).arg(upper), [&](State &s) { s.fileRange = {lower, upper}; });
    }
    void SetFilePos(int pos) override { Note(QStringLiteral("FilePos:%1").arg(pos), [&](State &s) { s.filePos = pos; }); }
    void SetTotalRange(int lower, int upper) override
    {
        Note(QStringLiteral("TotalRange:%1-%2").arg(lower).arg(upper), [&](State &s) { s.totalRange = {lower, upper}; });
    }
    void SetTotalPos(int pos) override { Note(QStringLiteral("TotalPos:%1").arg(pos), [&](State &s) { s.totalPos = pos; }); }
    void TimeSetTotal(double bytes) override { Note(QStringLiteral("TimeSetTotal"), [&](State &s) { s.timeTotal = bytes; }); }
    void TimeStart() override { Note(QStringLiteral("TimeStart"), [](State &s) { ++s.timeStarts; }); }
    void TimeAddProgress(double bytes) override
    {
        // Logged only in the state: one call per transfer poll would swamp the log.
        std::lock_guard l(m_mutex);
        m_state.timeProgress += bytes;
    }
    void TimeReset() override { Note(QStringLiteral("TimeReset"), [](State &) {}); }
    void LockControls() override { Note(QStringLiteral("LockControls"), [](State &) {}); }
    void ResetUi() override { Note(QStringLiteral("ResetUi"), [](State &) {}); }
    void ShowError(const QString &text) override
    {
        Note("Error:" + text, [](State &) {});
        if (onShowError)
            onShowError(text);
    }
    void ShowUpdateSuccess() override
    {
        Note(QStringLiteral("ShowUpdateSuccess"), [](State &) {});
        if (onShowSuccess)
            onShowSuccess();
    }
    void EndDialog() override { Note(QStringLiteral("EndDialog"), [](State &) {}); }

    State Current() const { std::lock_guard l(m_mutex); return m_state; }
    QStringList Log() const { std::lock_guard l(m_mutex); return m_log; }
    int Count(const QString &entry) const { std::lock_guard l(m_mutex); return int(m_log.count(entry)); }
    int IndexOf(const QString &entry, int from = 0) const { std::lock_guard l(m_mutex); return int(m_log.indexOf(entry, from)); }
    int LastIndexOf(const QString &entry) const { std::lock_guard l(m_mutex); return int(m_log.lastIndexOf(entry)); }

private:
    template <typename Change>
    void Note(const QString &entry, Change change)
    {
        std::lock_guard l(m_mutex);
        m_log << entry;
        change(m_state);
    }

    mutable std::mutex m_mutex;
    State m_state;
    QStringList m_log;
};
