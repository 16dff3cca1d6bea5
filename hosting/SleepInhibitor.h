#pragma once
#include <QString>

#include <chrono>
#include <memory>

class QDBusPendingCallWatcher;

// Keeps the machine from sleeping or shutting down while an update runs, by
// holding a logind "block" inhibitor. The bus call is asynchronous: Acquire
// returns at once and the inhibitor is held once logind answers, so a slow or
// silent bus never holds the calling (GUI) thread. Without logind (no system
// bus, as in containers and CI) it does nothing and reports that it holds
// nothing. Use it from one thread, one with an event loop.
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

    // Asks for the inhibitor unless it is held or asked for already; never
    // waits for the answer. False when no request could go out (no bus).
    bool Acquire();
    // Gives the inhibitor back at once, or drops the question still open
    // (a late answer is then given back as it arrives); harmless when idle.
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    bool IsPending() const { return m_pending != nullptr; }
    // The held descriptor, or -1; logind keeps the inhibitor while it is open.
    int FileDescriptor() const { return m_fd; }

private:
    class Bus;

    void OnAnswer(QDBusPendingCallWatcher *watcher);

    QString m_busAddress;
    std::chrono::milliseconds m_callTimeout;
    std::unique_ptr<Bus> m_bus;                        // open while a question is
    std::unique_ptr<QDBusPendingCallWatcher> m_pending; // the open question
    int m_fd = -1;
};
