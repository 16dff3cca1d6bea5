/*
 * Filters display settings on their way to another view. Each setting has its own slot with the
 * value last passed on and its time; the setters hand their value to Pass and call the target only
 * when it returns true. Resetting the dialog or showing a message empties the slots first, so the
 * next setting of each kind goes through whatever its value.
 */
#include "CoalescingView.h"

CoalescingView::CoalescingView(UpdateView &target, std::chrono::milliseconds refresh, Clock clock)
    : m_target(target), m_refresh(refresh), m_clock(std::move(clock))
{
}

template <typename T>
bool CoalescingView::Pass(Last<T> &last, const T &value)
{
    const auto now = m_clock();
    // A changed value passes at any time. With a refresh of 250 ms, position 40 passed on at 0 ms
    // is dropped at 100 and 249 ms and passes again at 250. A dropped repeat leaves the stored
    // time alone; otherwise steady repeats would put off the refresh forever.
    if (last.value && *last.value == value && now - last.at < m_refresh)
        return false;
    last.value = value;
    last.at = now;
    return true;
}

void CoalescingView::Forget()
{
    m_fileLabel = {};
    m_totalLabel = {};
    m_infoText = {};
    m_fileRange = {};
    m_totalRange = {};
    m_filePos = {};
    m_totalPos = {};
    m_timeTotal = {};
    m_locked = {};
}

void CoalescingView::SetFileLabel(const QString &text)
{
    if (Pass(m_fileLabel, text))
        m_target.SetFileLabel(text);
}

void CoalescingView::SetTotalLabel(const QString &text)
{
    if (Pass(m_totalLabel, text))
        m_target.SetTotalLabel(text);
}

void CoalescingView::SetInfoText(const QString &text)
{
    if (Pass(m_infoText, text))
        m_target.SetInfoText(text);
}

void CoalescingView::SetFileRange(int lower, int upper)
{
    if (Pass(m_fileRange, std::pair{lower, upper}))
        m_target.SetFileRange(lower, upper);
}

void CoalescingView::SetFilePos(int pos)
{
    if (Pass(m_filePos, pos))
        m_target.SetFilePos(pos);
}

void CoalescingView::SetTotalRange(int lower, int upper)
{
    if (Pass(m_totalRange, std::pair{lower, upper}))
        m_target.SetTotalRange(lower, upper);
}

void CoalescingView::SetTotalPos(int pos)
{
    if (Pass(m_totalPos, pos))
        m_target.SetTotalPos(pos);
}

void CoalescingView::TimeSetTotal(double bytes)
{
    if (Pass(m_timeTotal, bytes))
        m_target.TimeSetTotal(bytes);
}

void CoalescingView::TimeStart() { m_target.TimeStart(); }
// Not filtered: two equal byte counts are two steps of progress, and dropping one would lose
// bytes.
void CoalescingView::TimeAddProgress(double bytes) { m_target.TimeAddProgress(bytes); }

void CoalescingView::TimeReset()
{
    // A total stated after the reset must reach the target even if it equals the previous one.
    m_timeTotal = {};
    m_target.TimeReset();
}

void CoalescingView::LockControls()
{
    if (Pass(m_locked, true))
        m_target.LockControls();
}

void CoalescingView::ResetUi()
{
    Forget();
    m_target.ResetUi();
}

void CoalescingView::ShowError(const QString &text)
{
    Forget();
    m_target.ShowError(text);
}

void CoalescingView::ShowUpdateSuccess()
{
    Forget();
    m_target.ShowUpdateSuccess();
}

void CoalescingView::EndDialog() { m_target.EndDialog(); }
