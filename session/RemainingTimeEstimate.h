#pragma once
#include <QString>

#include <functional>

// The remaining-time estimate of a running update, without a widget: fed with
// byte counts as data leaves the PC, it works out the average rate since
// Start and the time left for the rest, and forms prefix + "HH:MM:SS". A new
// text at most once per second, and only after about a second's worth of
// bytes at the last rate. Use it from one thread.
class RemainingTimeEstimate
{
public:
    // The current time in whole seconds; injectable for tests.
    using Clock = std::function<qint64()>;

    explicit RemainingTimeEstimate(Clock clock = {});

    static qint64 SystemSeconds();
    // Seconds as "HH:MM:SS" within the day; a negative time reads 00:00:00.
    static QString FormatRemaining(qint64 seconds);

    void SetPrefix(const QString &prefix) { m_strPrefix = prefix; }
    void SetTotal(double totalBytes) { m_dTotalBytes = totalBytes; }
    void Start();
    // True when the text has changed.
    bool AddProgress(double bytes);
    // Empties the text; true when there was one.
    bool Reset();

    QString GetText() const { return m_strText; }
    QString GetPrefix() const { return m_strPrefix; }
    // The seconds behind the text; -1 while there is none.
    qint64 GetSeconds() const { return m_nSeconds; }

private:
    Clock m_clock;
    qint64 m_nLastSecond = 0;   // elapsed seconds at the last estimate
    double m_dTotalBytes = 0;
    QString m_strText;
    QString m_strPrefix;
    double m_dBytesDone = 0;       // since Start
    double m_dBytesSinceShown = 0; // since the last estimate
    double m_dRate = 1.0;          // bytes per second at the last estimate
    qint64 m_tStart = 0;
    qint64 m_nSeconds = -1;
};
