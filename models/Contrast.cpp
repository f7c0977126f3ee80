#include "models/Contrast.h"

#include <cmath>

namespace contrast {

namespace {

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QColor readable(const QColor &wanted, const QColor &unrounded, double least)
{
    // As painted, eight bits a channel.
    const QColor background(unrounded.rgba());
    if (ratio(QColor(wanted.rgba()), background) >= least)
        return wanted;
    // Black or white always reaches 4.5:1 against one side; go towards the one that does best.
    const bool darker = ratio(Qt::black, background) >= ratio(Qt::white, background);
    float h = 0, s = 0, l = 0, a = 0;
    wanted.toHsl().getHslF(&h, &s, &l, &a);
    auto at = [&](float lightness) { return QColor(QColor::fromHslF(h, s, lightness, a).rgba()); };
    // Lightness moves the luminance one way only: the nearest lightness that reaches `least`.
    float reached = darker ? 0.0f : 1.0f, missed = l;
    for (int i = 0; i < 24; ++i) {
        const float mid = (reached + missed) / 2;
        if (ratio(at(mid), background) >= least)
            reached = mid;
        else
            missed = mid;
    }
    return at(reached);
}

QColor warning(const QColor &background)
{
    return readable(QColor(0xb0, 0x00, 0x20), background);
}

QColor quiet(const QColor &text, const QColor &background)
{
    const QColor t = text.toRgb(), b = background.toRgb();
    const QColor halfway((t.red() + b.red()) / 2, (t.green() + b.green()) / 2, (t.blue() + b.blue()) / 2);
    return readable(halfway, background);
}

} // namespace contrast
