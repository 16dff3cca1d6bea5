#pragma once
#include <QFont>
#include <QRect>

// Converts dialog-template units to pixels from a font's metrics, so a layout
// keeps its proportions on any screen: x and width in quarters of the average
// character width, y and height in eighths of the line height.
namespace DialogUnits {
int ToPixelsX(const QFont &font, int dluX);
int ToPixelsY(const QFont &font, int dluY);
QRect ToPixels(const QFont &font, const QRect &dlu);
QFont DialogFont(); // the dialog font ("MS Sans Serif" 8 maps to Liberation Sans)
} // namespace DialogUnits
