/*
 * Passes lines from the pushing threads to the sink through a bounded deque that one thread
 * drains, with the deque, the dropped count and the closing flag shared under m_lock, which is
 * released around sink calls.
 */
#include "hosting/FtpCommandLineQueue.h"

#include <utility>

FtpCommandLineQueue::FtpCommandLineQueue(Sink sink)
    : m_sink(std::move(sink))
    , m_thread([this] { Run(); })
{
}

FtpCommandLineQueue::~FtpCommandLineQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void FtpCommandLineQueue::Push(QString line)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_lines.size() >= kMaxLines) {
            ++m_dropped;
            return;
        }
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

QString FtpCommandLineQueue::DroppedText(int count)
{
    return QStringLiteral("(%1 more commands not recorded)").arg(count);
}

void FtpCommandLineQueue::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closing || !m_lines.empty() || m_dropped > 0; });
        // The note waits for an empty deque, so lines accepted after a drop still go out ahead of
        // it. Closing does not skip it: with 3 lines dropped, the sink gets "(3 more commands not
        // recorded)" before the thread ends.
        if (m_lines.empty() && m_dropped > 0) {
            const int dropped = std::exchange(m_dropped, 0);
            lock.unlock();
            m_sink(DroppedText(dropped));
            lock.lock();
            continue;
        }
        if (m_lines.empty())
            return; // closing, and everything handed over has been given
        QString line = std::move(m_lines.front());
        m_lines.pop_front();
        lock.unlock();
        m_sink(line); // outside the lock: Push never waits for it
        lock.lock();
    }
}
