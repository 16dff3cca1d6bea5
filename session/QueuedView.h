#pragma once
#include "UpdateView.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The view a worker thread talks to. Every call is handed to the context
// object's thread (the GUI thread) as a queued invocation and applied to the
// target only while `accept` still says yes there, so the calls of a worker
// that has been stopped are dropped. The blocking calls wait for the GUI
// thread's answer, but Wake() (any thread) makes them return at once, now and
// for good: a stopped worker never waits for a message box.
class QueuedView : public UpdateView
{
public:
    using Accept = std::function<bool()>;

    QueuedView(QObject *context, UpdateView &target, Accept accept);

    void SetFileLabel(const QString &text) override;
    void SetTotalLabel(const QString &text) override;
    void SetInfoText(const QString &text) override;
    void SetFileRange(int lower, int upper) override;
    void SetFilePos(int pos) override;
    void SetTotalRange(int lower, int upper) override;
    void SetTotalPos(int pos) override;

    void TimeSetTotal(double bytes) override;
    void TimeStart() override;
    void TimeAddProgress(double bytes) override;
    void TimeReset() override;

    void LockControls() override;
    void ResetUi() override;

    void ShowError(const QString &text) override;
    void ShowUpdateSuccess() override;
    void EndDialog() override;

    // A step that runs on the GUI thread against the target. Steps must not
    // capture the QueuedView itself: a queued step may outlive it.
    using Step = std::function<void(UpdateView &target)>;

    // Queues a step (dropped like the rest once not accepted).
    void Post(Step step);
    // Runs a step and waits until it has finished, or until Wake(). Returns
    // false when it was woken (or the context is gone) instead.
    bool Call(Step step);

    void Wake();
    bool Woken() const;

private:
    struct Wait
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };

    QObject *m_context; // outlives every worker: the owner joins them first
    UpdateView *m_target; // lives as long as the context
    Accept m_accept;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<Wait> m_current; // the blocking call in progress, if any
    bool m_woken = false;
};
