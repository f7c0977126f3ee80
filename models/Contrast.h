#pragma once

#include <QColor>

// Text colours that stay readable whatever the palette: the contrast ratio of two colours (as
// WCAG 2 measures it, from 1:1 to 21:1) and colours of a wanted hue made just dark or light
// enough to reach a ratio against their background.
namespace contrast {

constexpr double kText = 4.5;

double ratio(const QColor &a, const QColor &b);

// The wanted colour if it reaches `least` against the background; else the same hue darkened
// (or, on a dark background, lightened) no further than needed.
QColor readable(const QColor &wanted, const QColor &background, double least = kText);

// Red text that warns of a damaged value.
QColor warning(const QColor &background);
// Text that is quieter than `text` (halfway to the background) and still readable.
QColor quiet(const QColor &text, const QColor &background);

} // namespace contrast
