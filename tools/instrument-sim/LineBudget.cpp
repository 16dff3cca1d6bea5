/*
 * Converts elapsed nanoseconds into a byte allowance: each query first credits the time since the
 * previous one, and the caller then reports through Spend() what it really moved.
 */
#include "tools/instrument-sim/LineBudget.h"

#include <algorithm>
#include <cmath>
#include <limits>

void LineBudget::SetRate(int baud)
{
    m_bytesPerSecond = baud > 0 ? baud / 10.0 : 0.0;
    // At least one byte, or a slow line could never move any.
    m_granule = std::max(1.0, m_bytesPerSecond * kGranularityMs / 1000.0);
    m_capacity = 2 * m_granule;
    m_tokens = 0;
    m_clock.start();
    m_lastNs = 0;
}

void LineBudget::Refill()
{
    const qint64 now = m_clock.nsecsElapsed();
    // Fractions are kept, so frequent calls lose nothing: at 57600 baud, 1 ms adds 5.76 bytes, up
    // to a capacity of 46.08.
    m_tokens = std::min(m_capacity, m_tokens + double(now - m_lastNs) * m_bytesPerSecond / 1e9);
    m_lastNs = now;
}

qint64 LineBudget::Available()
{
    if (!Limited())
        return std::numeric_limits<qint64>::max();
    Refill();
    return qint64(std::floor(m_tokens));
}

void LineBudget::Spend(qint64 bytes)
{
    if (Limited())
        m_tokens -= double(bytes);
}

int LineBudget::MsUntilRefilled()
{
    if (!Limited())
        return 1;
    Refill();
    const double missing = std::max(0.0, m_granule - m_tokens);
    const double ms = missing * 1000.0 / m_bytesPerSecond;
    return std::max(1, int(std::ceil(ms)));
}
