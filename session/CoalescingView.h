#pragma once
#include "UpdateView.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Sits between a polling worker and its queued view and drops a setting that
// repeats the one passed on last, so that a worker that states the same label
// and bar positions every few milliseconds does not wake the GUI thread each
// time. A repeat still goes through once the refresh interval has passed since
// that setting was last passed on, which bounds how long a change made on the
// GUI side can stay hidden. The calls that change the dialog as a whole
// (ResetUi, the message boxes) go through always and forget what was passed.
// Use it from the worker's thread only.
class CoalescingView : public UpdateView
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kDefaultRefresh{250};

    explicit CoalescingView(UpdateView &target, std::chrono::milliseconds refresh = kDefaultRefresh,
                            Clock clock = &std::chrono::steady_clock::now);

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

private:
    // The last value passed on for one setting, and when.
    template <typename T>
    struct Last
    {
        std::optional<T> value;
        std::chrono::steady_clock::time_point at;
    };
    template <typename T>
    bool Pass(Last<T> &last, const T &value);
    void Forget();

    UpdateView &m_target;
    std::chrono::milliseconds m_refresh;
    Clock m_clock;
    Last<QString> m_fileLabel, m_totalLabel, m_infoText;
    Last<std::pair<int, int>> m_fileRange, m_totalRange;
    Last<int> m_filePos, m_totalPos;
    Last<double> m_timeTotal;
    Last<bool> m_locked;
};
