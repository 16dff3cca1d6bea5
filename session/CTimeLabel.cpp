#include "CTimeLabel.h"

#include <QDateTime>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;
// Far beyond any real estimate; keeps the conversion to an integer defined.
constexpr double kMaxSeconds = 1e15;
} // namespace

CTimeLabel::CTimeLabel(QWidget *parent, Clock clock)
    : QLabel(parent)
    , m_clock(clock ? std::move(clock) : Clock(&CTimeLabel::SystemSeconds))
{
    // Fixed at construction: button-face background, black text.
    m_crBackground = palette().color(QPalette::Active, QPalette::Button);
    m_crText = Qt::black;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_crBackground);
    pal.setColor(QPalette::WindowText, m_crText);
    setPalette(pal);
    setAutoFillBackground(true);
}

qint64 CTimeLabel::SystemSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString CTimeLabel::FormatRemaining(qint64 seconds)
{
    // The estimate goes negative once more bytes were counted than the total
    // (the file server also counts its replies); that reads as no time left.
    const qint64 withinDay = seconds > 0 ? seconds % kSecondsPerDay : 0;
    return QString::asprintf("%02d:%02d:%02d", int(withinDay / 3600), int(withinDay / 60 % 60),
                             int(withinDay % 60));
}

void CTimeLabel::Start()
{
    m_tStart = m_clock();
    m_dBytesDone = 0;
}

void CTimeLabel::AddProgress(double bytes)
{
    m_dBytesSinceShown += bytes;
    m_dBytesDone += bytes;
    const qint64 elapsed = m_clock() - m_tStart;
    if (elapsed <= 1 || elapsed - m_nLastSecond <= 0 || m_dBytesSinceShown < m_dRate)
        return;
    // Without a positive byte count there is no rate to divide by.
    if (!(m_dBytesDone > 0))
        return;

    m_nLastSecond = elapsed;
    m_dBytesSinceShown = 0;
    m_dRate = m_dBytesDone / static_cast<double>(elapsed);

    double remaining = (m_dTotalBytes - m_dBytesDone) * static_cast<double>(elapsed) / m_dBytesDone;
    if (std::isnan(remaining))
        remaining = 0;
    remaining = std::clamp(remaining, -kMaxSeconds, kMaxSeconds);
    ShowText(m_strPrefix + FormatRemaining(static_cast<qint64>(remaining)));
}

void CTimeLabel::Reset()
{
    m_dBytesSinceShown = 0;
    m_nLastSecond = 0;
    m_dRate = 1.0;
    m_strText.clear();
    setText(QString());
    repaint();
}

void CTimeLabel::ShowText(const QString &text)
{
    if (text == m_strText)
        return;
    m_strText = text;
    setText(text);
    repaint(); // at once: the caller may keep the event loop busy
}
