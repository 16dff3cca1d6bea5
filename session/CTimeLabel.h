#pragma once
#include <QColor>
#include <QLabel>
#include <QString>

#include <functional>

// The "Remaining time" label: fed with byte counts as an update moves data, it
// estimates the time left from the average rate since Start and shows it as
// prefix + "HH:MM:SS". It forms a new text at most once per second, and only
// after about a second's worth of bytes at the last rate, and repaints only
// when the text changes. Used from the GUI thread only (the workers reach it
// through queued calls).
class CTimeLabel : public QLabel
{
    Q_OBJECT
public:
    // Returns the current time in whole seconds; injectable for tests.
    using Clock = std::function<qint64()>;

    explicit CTimeLabel(QWidget *parent = nullptr, Clock clock = {});

    // The wall clock in whole seconds since the epoch (the production clock).
    static qint64 SystemSeconds();
    // Seconds as "HH:MM:SS" within the day; a negative time reads 00:00:00.
    static QString FormatRemaining(qint64 seconds);

    void SetPrefix(const QString &prefix) { m_strPrefix = prefix; }
    void SetTotal(double totalBytes) { m_dTotalBytes = totalBytes; }
    void Start();
    void AddProgress(double bytes);
    void Reset();

    QString GetText() const { return m_strText; }
    QString GetPrefix() const { return m_strPrefix; }
    QColor BackgroundColor() const { return m_crBackground; }
    QColor TextColor() const { return m_crText; }

private:
    void ShowText(const QString &text);

    Clock m_clock;
    QColor m_crBackground;
    QColor m_crText;
    qint64 m_nLastSecond = 0;   // elapsed seconds at the last shown estimate
    double m_dTotalBytes = 0;
    QString m_strText;
    QString m_strPrefix;
    double m_dBytesDone = 0;       // since Start
    double m_dBytesSinceShown = 0; // since the last shown estimate
    double m_dRate = 1.0;          // bytes per second at the last shown estimate
    qint64 m_tStart = 0;
};
