/*
 * Scales positions and sizes separately in integer arithmetic, dropping fractions of a pixel.
 */
#include "controls/DialogUnits.h"

#include <QFontMetrics>

namespace DialogUnits {

int ToPixelsX(const QFont &font, int dluX)
{
    // Multiplying first keeps precision: 7 units at an average width of 6 give 42 / 4 = 10 pixels.
    return dluX * QFontMetrics(font).averageCharWidth() / 4;
}

int ToPixelsY(const QFont &font, int dluY)
{
    return dluY * QFontMetrics(font).height() / 8;
}

QRect ToPixels(const QFont &font, const QRect &dlu)
{
    return QRect(ToPixelsX(font, dlu.x()), ToPixelsY(font, dlu.y()),
                 ToPixelsX(font, dlu.width()), ToPixelsY(font, dlu.height()));
}

QFont DialogFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(8);
    return font;
}

} // namespace DialogUnits
