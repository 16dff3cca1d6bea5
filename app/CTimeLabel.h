#pragma once
#include "session/RemainingTimeEstimate.h"

#include <QColor>
#include <QLabel>
#include <QString>

// The "Remaining time" label. It shows the texts of a RemainingTimeEstimate:
// either one of its own, fed with byte counts (SetTotal, Start, AddProgress),
// or the engine's, whose texts arrive ready made (ShowText). It repaints only
// when the text changes, and at once. GUI thread only.
class CTimeLabel : public QLabel
{
    Q_OBJECT
public:
    using Clock = RemainingTimeEstimate::Clock;

    explicit CTimeLabel(QWidget *parent = nullptr, Clock clock = {});

    static qint64 SystemSeconds() { return RemainingTimeEstimate::SystemSeconds(); }
    static QString FormatRemaining(qint64 seconds) { return RemainingTimeEstimate::FormatRemaining(seconds); }

    void SetPrefix(const QString &prefix) { m_estimate.SetPrefix(prefix); }
    void SetTotal(double totalBytes) { m_estimate.SetTotal(totalBytes); }
    void Start() { m_estimate.Start(); }
    void AddProgress(double bytes);
    void Reset();
    // A text formed elsewhere ("" empties the label).
    void ShowText(const QString &text);

    QString GetText() const { return m_strText; }
    QString GetPrefix() const { return m_estimate.GetPrefix(); }
    QColor BackgroundColor() const { return m_crBackground; }
    QColor TextColor() const { return m_crText; }

private:
    RemainingTimeEstimate m_estimate;
    QColor m_crBackground;
    QColor m_crText;
    QString m_strText;
};
