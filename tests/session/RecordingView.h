/*
 * Turns calls on the view interface into text lines, so that a test can compare a whole
 * conversation as one string list. The overrides format their name and arguments and hand the line
 * to Add, which appends it under the mutex. Readers go through Calls, so Has and Matching search a
 * copy and hold no lock while they do.
 */
#pragma once
#include "UpdateView.h"

#include <QStringList>

#include <mutex>

// An UpdateView for tests that records every call as a line of text, from any thread.
class RecordingView : public UpdateView
{
public:
    QStringList Calls() const
    {
        // The returned list is copied while the lock is held, so later calls from another thread
        // do not change what the test is comparing.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool Has(const QString &call) const { return Calls().contains(call); }
    // The prefix is escaped and anchored, so "FilePos" matches "FilePos 5" but not a line that
    // merely contains it.
    QStringList Matching(const QString &prefix) const { return Calls().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix))); }

    void SetFileLabel(const QString &text) override { Add(QStringLiteral("FileLabel ") + text); }
    void SetTotalLabel(const QString &text) override { Add(QStringLiteral("TotalLabel ") + text); }
    void SetInfoText(const QString &text) override { Add(QStringLiteral("Info ") + text); }
    void SetFileRange(int lower, int upper) override { Add(QStringLiteral("FileRange %1 %2").arg(lower).arg(upper)); }
    void SetFilePos(int pos) override { Add(QStringLiteral("FilePos %1").arg(pos)); }
    void SetTotalRange(int lower, int upper) override { Add(QStringLiteral("TotalRange %1 %2").arg(lower).arg(upper)); }
    void SetTotalPos(int pos) override { Add(QStringLiteral("TotalPos %1").arg(pos)); }
    void TimeSetTotal(double bytes) override { Add(QStringLiteral("TimeSetTotal %1").arg(bytes)); }
    void TimeStart() override { Add(QStringLiteral("TimeStart")); }
    void TimeAddProgress(double bytes) override { Add(QStringLiteral("TimeAddProgress %1").arg(bytes)); }
    void TimeReset() override { Add(QStringLiteral("TimeReset")); }
    void LockControls() override { Add(QStringLiteral("LockControls")); }
    void ResetUi() override { Add(QStringLiteral("ResetUi")); }
    void ShowError(const QString &text) override { Add(QStringLiteral("Error ") + text); }
    void ShowUpdateSuccess() override { Add(QStringLiteral("Success")); }
    void EndDialog() override { Add(QStringLiteral("EndDialog")); }

private:
    void Add(const QString &call)
    {
        std::lock_guard lock(m_mutex);
        m_calls << call;
    }
    // Mutable because Calls is const and still has to lock.
    mutable std::mutex m_mutex;
    QStringList m_calls;
};
