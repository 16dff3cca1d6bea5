/*
 * Carries a worker's view calls to the context object's thread as queued steps. Plain updates go
 * through Post and return at once, while the two message calls go through Call, which blocks on a
 * Wait shared with the queued step. Wake sets a lasting flag and rouses the blocked call, and from
 * then on Call refuses new steps, whereas Post still queues them and leaves the decision to the
 * accept function.
 */
#include "QueuedView.h"

#include <QMetaObject>

QueuedView::QueuedView(QObject *context, UpdateView &target, Accept accept)
    : m_context(context), m_target(&target), m_accept(std::move(accept))
{
}

void QueuedView::Post(Step step)
{
    QObject *context = m_context;
    if (!context)
        return;
    // The context guards the invocation: if it is gone, Qt drops the event.
    QMetaObject::invokeMethod(
        context,
        [accept = m_accept, step = std::move(step), target = m_target] {
            if (accept())
                step(*target);
        },
        Qt::QueuedConnection);
}

bool QueuedView::Call(Step step)
{
    // Shared with the queued step, which may run after a woken Call has already returned and must
    // still find a live mutex and condition.
    auto wait = std::make_shared<Wait>();
    {
        // Testing the flag and publishing the wait under one lock leaves no gap: Wake either comes
        // first and is seen here, or comes later and finds this wait.
        std::lock_guard lock(m_mutex);
        if (m_woken)
            return false;
        m_current = wait;
    }
    QObject *context = m_context;
    if (!context)
        return false;
    QMetaObject::invokeMethod(
        context,
        [accept = m_accept, step = std::move(step), target = m_target, wait] {
            // A refused step still counts as finished below, so the worker is released and Call
            // returns true although the target was not touched.
            if (accept())
                step(*target);
            {
                std::lock_guard lock(wait->mutex);
                wait->finished = true;
            }
            wait->done.notify_all();
        },
        Qt::QueuedConnection);

    bool finished = false;
    {
        std::unique_lock lock(wait->mutex);
        // Wake() takes wait->mutex before it notifies, so no wake-up is lost.
        wait->done.wait(lock, [&] { return wait->finished || Woken(); });
        finished = wait->finished;
    }
    std::lock_guard lock(m_mutex);
    m_current.reset();
    return finished;
}

void QueuedView::Wake()
{
    // The pointer is copied out so that m_mutex is free again before the wait's mutex is taken.
    // The waiting thread locks them the other way round, as its predicate calls Woken() while
    // holding the wait's mutex, and nesting them here could deadlock.
    std::shared_ptr<Wait> current;
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        current = m_current;
    }
    if (current) {
        { std::lock_guard lock(current->mutex); }
        current->done.notify_all();
    }
}

bool QueuedView::Woken() const
{
    std::lock_guard lock(m_mutex);
    return m_woken;
}

void QueuedView::SetFileLabel(const QString &text) { Post([text](UpdateView &t) { t.SetFileLabel(text); }); }
void QueuedView::SetTotalLabel(const QString &text) { Post([text](UpdateView &t) { t.SetTotalLabel(text); }); }
void QueuedView::SetInfoText(const QString &text) { Post([text](UpdateView &t) { t.SetInfoText(text); }); }
void QueuedView::SetFileRange(int lower, int upper) { Post([lower, upper](UpdateView &t) { t.SetFileRange(lower, upper); }); }
void QueuedView::SetFilePos(int pos) { Post([pos](UpdateView &t) { t.SetFilePos(pos); }); }
void QueuedView::SetTotalRange(int lower, int upper) { Post([lower, upper](UpdateView &t) { t.SetTotalRange(lower, upper); }); }
void QueuedView::SetTotalPos(int pos) { Post([pos](UpdateView &t) { t.SetTotalPos(pos); }); }
void QueuedView::TimeSetTotal(double bytes) { Post([bytes](UpdateView &t) { t.TimeSetTotal(bytes); }); }
void QueuedView::TimeStart() { Post([](UpdateView &t) { t.TimeStart(); }); }
void QueuedView::TimeAddProgress(double bytes) { Post([bytes](UpdateView &t) { t.TimeAddProgress(bytes); }); }
void QueuedView::TimeReset() { Post([](UpdateView &t) { t.TimeReset(); }); }
void QueuedView::LockControls() { Post([](UpdateView &t) { t.LockControls(); }); }
void QueuedView::ResetUi() { Post([](UpdateView &t) { t.ResetUi(); }); }
void QueuedView::EndDialog() { Post([](UpdateView &t) { t.EndDialog(); }); }
void QueuedView::ShowError(const QString &text) { Call([text](UpdateView &t) { t.ShowError(text); }); }
void QueuedView::ShowUpdateSuccess() { Call([](UpdateView &t) { t.ShowUpdateSuccess(); }); }
