#pragma once
#include "common/WorkerStop.h"

#include <atomic>
#include <functional>
#include <thread>

// One update worker: a plain thread with its own stop request. Stop() sets
// the request, runs the wake-up that breaks whatever the worker may block on
// (the port's interrupt, the view's pending message box) and joins the thread,
// so once it returns nothing of the worker runs any more.
class WorkerThread
{
public:
    using Body = std::function<void(WorkerStop &stop)>;

    // Starts the thread at once.
    WorkerThread(Body body, std::function<void()> wake);
    ~WorkerThread();

    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    void Stop(); // idempotent; never call it from the worker itself
    bool IsFinished() const { return m_finished.load(); }

private:
    WorkerStop m_stop;
    std::function<void()> m_wake;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
