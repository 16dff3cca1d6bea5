#include "common/ThreadInbox.h"

#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

ThreadInbox::ThreadInbox()
    : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    // Without an event dispatcher the notifier could never fire (and Qt warns);
    // such an owner runs its calls through RunPending.
    if (!QThread::currentThread()->eventDispatcher())
        return;
    m_notifier = std::make_unique<QSocketNotifier>(qintptr(m_wakeFd), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { RunPending(); });
}

ThreadInbox::~ThreadInbox()
{
    m_notifier.reset();
    ::close(m_wakeFd);
}

void ThreadInbox::Post(Call call)
{
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        wasEmpty = m_calls.empty();
        m_calls.push_back(std::move(call));
    }
    // The descriptor stays readable until the queue is found empty, so one
    // wake-up per batch is enough.
    if (wasEmpty)
        Wake();
}

void ThreadInbox::RunPending()
{
    for (;;) {
        Call next;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_calls.empty()) {
                // Under the lock: a call posted after this finds the queue
                // empty and wakes the owner again.
                ClearWake();
                return;
            }
            next = std::move(m_calls.front());
            m_calls.pop_front();
        }
        // The descriptor is still readable here, so a nested event loop inside
        // the call goes on delivering the calls behind it.
        next();
    }
}

bool ThreadInbox::WaitAndRunPending(int timeoutMs)
{
    pollfd wake {m_wakeFd, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&wake, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    RunPending();
    return true;
}

void ThreadInbox::Wake()
{
    const uint64_t one = 1;
    // Fails only when the counter is near overflow, and then it is readable anyway.
    (void)!::write(m_wakeFd, &one, sizeof one);
}

void ThreadInbox::ClearWake()
{
    uint64_t count = 0;
    (void)!::read(m_wakeFd, &count, sizeof count);
}
