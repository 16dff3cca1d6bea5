#include "controls/CGroupFrame.h"

#include <QPainter>
#include <QStyle>

namespace {

// The title starts this far right of the border, with this much space on
// either side of the text, in average character widths.
constexpr double TitleIndent = 1.0;
constexpr double TitlePadding = 0.25;

} // namespace

CGroupFrame::CGroupFrame(const QString &title, QWidget *parent) : QGroupBox(title, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

int CGroupFrame::BorderTop() const
{
    return fontMetrics().height() / 2;
}

QRect CGroupFrame::InsideRect() const
{
    return rect().adjusted(2, fontMetrics().height(), -2, -2);
}

void CGroupFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const QColor window = palette().color(QPalette::Window);
    const QColor dark = window.darker(140);
    const QRect border = rect().adjusted(0, BorderTop(), -1, -1);
    if (isFlat()) {
        painter.setPen(dark);
        painter.drawRect(border);
    } else { // etched: a dark line with a light one inside and below it
        painter.setPen(window.lighter(120));
        painter.drawRect(border.adjusted(1, 1, 0, 0));
        painter.setPen(dark);
        painter.drawRect(border.adjusted(0, 0, -1, -1));
    }
    if (title().isEmpty())
        return;
    const int indent = qRound(metrics.averageCharWidth() * TitleIndent);
    const int padding = qRound(metrics.averageCharWidth() * TitlePadding);
    const QRect titleRect(indent, 0, metrics.horizontalAdvance(title()) + 2 * padding, metrics.height());
    painter.fillRect(titleRect, window);
    style()->drawItemText(&painter, titleRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), title(),
                          QPalette::WindowText);
}
