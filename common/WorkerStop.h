#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

// A stop request for one worker: the worker checks it between steps and sleeps
// on it, so a request wakes a sleeping worker at once.
class WorkerStop
{
public:
    void Request()
    {
        {
            std::lock_guard lock(m_mutex);
            m_requested = true;
        }
        m_wake.notify_all();
    }

    bool Requested() const
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }

    // Sleeps for the given time; returns false at once when a stop is requested.
    bool SleepFor(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        const Asleep asleep{m_sleepers};
        return !m_wake.wait_for(lock, duration, [this] { return m_requested; });
    }

    // Sleeps until Nudge(), a stop or the time is up; false when a stop is requested.
    bool SleepUntilNudged(std::chrono::milliseconds longest)
    {
        std::unique_lock lock(m_mutex);
        {
            const Asleep asleep{m_sleepers};
            m_wake.wait_for(lock, longest, [this] { return m_requested || m_nudged; });
        }
        m_nudged = false;
        return !m_requested;
    }

    // Ends a SleepUntilNudged in progress, or the next one at once (any thread).
    void Nudge()
    {
        {
            std::lock_guard lock(m_mutex);
            m_nudged = true;
        }
        m_wake.notify_all();
    }

    // Threads in one of the sleeps above now: another thread can tell that a
    // worker has reached its pause.
    int Sleepers() const
    {
        std::lock_guard lock(m_mutex);
        return m_sleepers;
    }

private:
    struct Asleep // counted under m_mutex
    {
        int &count;
        explicit Asleep(int &c) : count(c) { ++count; }
        ~Asleep() { --count; }
        Asleep(const Asleep &) = delete;
        Asleep &operator=(const Asleep &) = delete;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_nudged = false;
    int m_sleepers = 0;
};
