#pragma once
#include <QElapsedTimer>
#include <QtGlobal>

// How many bytes a serial line at a given rate may move now: a token bucket
// filled at the line's byte rate (10 bits per byte: start, 8 data, stop) and
// holding at most two granules of line time, so that bytes move in chunks on
// a timer instead of one wait per byte, and a timer that fires a little late
// does not cost line time. Rate 0: unlimited.
class LineBudget
{
public:
    // The timer's step; the bucket holds two of them.
    static constexpr int kGranularityMs = 4;

    void SetRate(int baud);
    bool Limited() const { return m_bytesPerSecond > 0; }
    // Whole bytes that may move now (the bucket is refilled first).
    qint64 Available();
    void Spend(qint64 bytes);
    // Milliseconds until a granule's worth of bytes is available (>= 1).
    int MsUntilRefilled();

private:
    void Refill();

    double m_bytesPerSecond = 0;
    double m_granule = 0;   // bytes per granule
    double m_capacity = 0;
    double m_tokens = 0;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
};
