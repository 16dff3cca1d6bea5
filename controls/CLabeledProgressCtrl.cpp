#include "controls/CLabeledProgressCtrl.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <limits>

namespace {

// Width reported for an empty or reversed range, where no bar exists. It never
// equals a real width, so the first position change after the range became
// empty repaints once (drawing nothing) and later ones do not.
constexpr int kNoBar = std::numeric_limits<int>::min();

// Truncates toward zero like a plain cast, but stays defined for values
// outside int's range (a position far outside the range) and for NaN.
int TruncToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

CLabeledProgressCtrl::CLabeledProgressCtrl(QWidget *parent)
    : QWidget(parent)
{
    // Read once: the bar keeps these colours even if the palette changes later.
    m_crBar = palette().color(QPalette::Active, QPalette::Highlight);
    m_crTrack = palette().color(QPalette::Active, QPalette::Base);
    m_crTextOnTrack = m_crBar;
    m_crTextOnBar = m_crTrack;
    // Painting covers the whole client area while the range is valid, so
    // nothing needs to be drawn under it first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    UpdateAccessibleText();
}

void CLabeledProgressCtrl::SetRange(int lower, int upper)
{
    m_nLower = lower;
    m_nUpper = upper;
    // With an empty range nothing is painted, so what lies beneath must show.
    setAttribute(Qt::WA_OpaquePaintEvent, !RangeIsEmpty());
    UpdateAccessibleText();
}

int CLabeledProgressCtrl::SetPos(int pos)
{
    if (!testAttribute(Qt::WA_WState_Created))
        return -1;
    const int oldPos = m_nPos;
    m_nPos = pos;
    UpdateAccessibleText();
    const int width = BarWidthFor(rect().width());
    if (width != m_nBarWidth) {
        m_nBarWidth = width;
        repaint();
    }
    return oldPos;
}

void CLabeledProgressCtrl::SetWindowText(const QString &text)
{
    if (text == m_strCustomText)
        return;
    m_strCustomText = text;
    UpdateAccessibleText();
    update();
}

QString CLabeledProgressCtrl::DisplayText() const
{
    if (!m_strCustomText.isEmpty())
        return m_strCustomText;
    if (RangeIsEmpty())
        return QString();
    return QString::number(TruncToInt(Fraction() * 100.0)) + QLatin1Char('%');
}

QSize CLabeledProgressCtrl::sizeHint() const
{
    return QSize(150, fontMetrics().height() + 4);
}

double CLabeledProgressCtrl::Fraction() const
{
    // In double: the difference of two ints may not fit an int.
    return (static_cast<double>(m_nPos) - m_nLower) / (static_cast<double>(m_nUpper) - m_nLower);
}

int CLabeledProgressCtrl::BarWidthFor(int clientWidth) const
{
    if (RangeIsEmpty())
        return kNoBar;
    return TruncToInt(Fraction() * clientWidth);
}

void CLabeledProgressCtrl::UpdateAccessibleText()
{
    const QString text = DisplayText();
    if (accessibleDescription() != text)
        setAccessibleDescription(text);
}

void CLabeledProgressCtrl::paintEvent(QPaintEvent *event)
{
    if (RangeIsEmpty())
        return;

    const QRect client = rect();
    const int edge = client.left() + TruncToInt(client.width() * Fraction());
    // The fraction is not clamped; the split point only has to stay drawable.
    const int split = qBound(client.left(), edge, client.left() + client.width());
    const QRect done(client.left(), client.top(), split - client.left(), client.height());
    const QRect rest(split, client.top(), client.left() + client.width() - split, client.height());

    // Draw off screen at the size of the area to repaint, then copy in one step.
    const QRect box = event->rect();
    const qreal ratio = devicePixelRatioF();
    QPixmap buffer(box.size() * ratio);
    buffer.setDevicePixelRatio(ratio);
    {
        QPainter painter(&buffer);
        painter.translate(-box.topLeft());
        painter.fillRect(done, m_crBar);
        painter.fillRect(rest, m_crTrack);
        painter.setFont(font());
        const QString text = DisplayText();
        const int flags = Qt::AlignCenter | Qt::TextSingleLine;
        painter.setClipRect(done);
        painter.setPen(m_crTextOnBar);
        painter.drawText(client, flags, text);
        painter.setClipRect(rest);
        painter.setPen(m_crTextOnTrack);
        painter.drawText(client, flags, text);
    }
    QPainter(this).drawPixmap(box.topLeft(), buffer);
}

void CLabeledProgressCtrl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_nBarWidth = -1;
}
