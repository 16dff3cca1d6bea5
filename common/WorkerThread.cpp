/*
 * Runs the body on its own thread and joins it on Stop or destruction.
 */
#include "common/WorkerThread.h"

WorkerThread::WorkerThread(Body body, std::function<void()> wake)
    : m_wake(std::move(wake))
{
    m_thread = std::thread([this, body = std::move(body)] {
        body(m_stop);
        m_finished.store(true);
    });
}

WorkerThread::~WorkerThread()
{
    Stop();
}

void WorkerThread::Stop()
{
    if (!m_thread.joinable())
        return;
    // Set before the wake-up, so a worker that it unblocks finds the stop request.
    m_stop.Request();
    if (m_wake)
        m_wake();
    m_thread.join();
}
