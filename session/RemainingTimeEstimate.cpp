#include "session/RemainingTimeEstimate.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;
// Far beyond any real estimate; keeps the conversion to an integer defined.
constexpr double kMaxSeconds = 1e15;
} // namespace

RemainingTimeEstimate::RemainingTimeEstimate(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&RemainingTimeEstimate::SystemSeconds))
{
}

qint64 RemainingTimeEstimate::SystemSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString RemainingTimeEstimate::FormatRemaining(qint64 seconds)
{
    // The estimate goes negative once more bytes were counted than the total
    // (the file server also counts its replies); that reads as no time left.
    const qint64 withinDay = seconds > 0 ? seconds % kSecondsPerDay : 0;
    return QString::asprintf("%02d:%02d:%02d", int(withinDay / 3600), int(withinDay / 60 % 60),
                             int(withinDay % 60));
}

void RemainingTimeEstimate::Start()
{
    m_tStart = m_clock();
    m_dBytesDone = 0;
}

bool RemainingTimeEstimate::AddProgress(double bytes)
{
    m_dBytesSinceShown += bytes;
    m_dBytesDone += bytes;
    const qint64 elapsed = m_clock() - m_tStart;
    if (elapsed <= 1 || elapsed - m_nLastSecond <= 0 || m_dBytesSinceShown < m_dRate)
        return false;
    // Without a positive byte count there is no rate to divide by.
    if (!(m_dBytesDone > 0))
        return false;

    m_nLastSecond = elapsed;
    m_dBytesSinceShown = 0;
    m_dRate = m_dBytesDone / static_cast<double>(elapsed);

    double remaining = (m_dTotalBytes - m_dBytesDone) * static_cast<double>(elapsed) / m_dBytesDone;
    if (std::isnan(remaining))
        remaining = 0;
    remaining = std::clamp(remaining, -kMaxSeconds, kMaxSeconds);
    const qint64 seconds = static_cast<qint64>(remaining);
    const QString text = m_strPrefix + FormatRemaining(seconds);
    if (text == m_strText)
        return false;
    m_strText = text;
    m_nSeconds = std::max<qint64>(seconds, 0);
    return true;
}

bool RemainingTimeEstimate::Reset()
{
    m_dBytesSinceShown = 0;
    m_nLastSecond = 0;
    m_dRate = 1.0;
    const bool had = !m_strText.isEmpty();
    m_strText.clear();
    m_nSeconds = -1;
    return had;
}
