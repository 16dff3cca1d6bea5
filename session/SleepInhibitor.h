#pragma once
#include <QString>

#include <chrono>

// Keeps the machine from sleeping or shutting down while an update runs, by
// holding a logind "block" inhibitor. Without logind (no system bus, as in
// containers and CI) it does nothing and reports that it holds nothing.
// Use it from one thread.
class SleepInhibitor
{
public:
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{3000};

    // An empty bus address means the system bus; tests pass a private bus.
    explicit SleepInhibitor(QString busAddress = {},
                            std::chrono::milliseconds callTimeout = kDefaultCallTimeout);
    ~SleepInhibitor();

    SleepInhibitor(const SleepInhibitor &) = delete;
    SleepInhibitor &operator=(const SleepInhibitor &) = delete;

    // Takes the inhibitor unless it is already held; true when it is held.
    bool Acquire();
    // Gives the inhibitor back at once; harmless when nothing is held.
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    // The held descriptor, or -1; logind keeps the inhibitor while it is open.
    int FileDescriptor() const { return m_fd; }

private:
    QString m_busAddress;
    std::chrono::milliseconds m_callTimeout;
    int m_fd = -1;
};
