#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

// Calls handed from any thread to one owning thread, run there in the order
// they were posted. The calls wait in a queue behind a std::mutex and the
// owner's event loop is woken through an eventfd watched by a socket notifier:
// the call, everything it captured and everything its poster did before
// posting are handed over through synchronisation that ThreadSanitizer sees,
// unlike Qt's posted-event queue.
//
// A call may open a nested event loop (a message box); calls posted meanwhile
// are run inside it, as queued events would be. Calls not yet run when the
// inbox is destroyed are dropped.
class ThreadInbox
{
public:
    using Call = std::function<void()>;

    // Created and destroyed on the thread that runs the calls. That thread
    // must have an event dispatcher for the calls to run by themselves
    // (RunPending runs them in any case). No call may destroy the inbox.
    ThreadInbox();
    ~ThreadInbox();
    ThreadInbox(const ThreadInbox &) = delete;
    ThreadInbox &operator=(const ThreadInbox &) = delete;

    // Whether the owner's event loop runs the calls (it had an event dispatcher).
    bool RunsByItself() const { return m_notifier != nullptr; }

    // Any thread, while the inbox exists.
    void Post(Call call);

    // Owner's thread: runs every call waiting now and those posted while they
    // run. For owners that are not in their event loop (a shutdown wait).
    void RunPending();
    // Owner's thread: waits up to timeoutMs for a call to be posted, then
    // runs what is waiting. False when the time ran out with nothing posted.
    bool WaitAndRunPending(int timeoutMs);

private:
    void Wake();
    void ClearWake();

    const int m_wakeFd;
    std::mutex m_lock;
    std::deque<Call> m_calls;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
