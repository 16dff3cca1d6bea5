#include "controls/CTransparentStatic.h"

#include <QPainter>
#include <QStyle>

CTransparentStatic::CTransparentStatic(QWidget *parent) : CTransparentStatic(QString(), parent)
{
}

CTransparentStatic::CTransparentStatic(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    // Never claim the area as opaque: the widgets below must be repainted
    // under every update of the text.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void CTransparentStatic::SetTextColor(const QColor &color)
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
}

QColor CTransparentStatic::TextColor() const
{
    return palette().color(QPalette::WindowText);
}

void CTransparentStatic::SetText(const QString &text)
{
    setText(text);
    repaint();
}

void CTransparentStatic::paintEvent(QPaintEvent *)
{
    // Only the text: no frame, no background, whatever the style would add.
    QPainter painter(this);
    int flags = QStyle::visualAlignment(layoutDirection(), alignment());
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), text(),
                          foregroundRole());
}
