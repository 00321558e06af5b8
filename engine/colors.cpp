/*
 * Builds and mixes colours by value, leaving the inputs untouched. Mixing and luminance convert to
 * RGB first, so a colour held in another spec works too.
 */
#include "engine/colors.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine::colors {

QColor argb(uint32_t value) {
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff), int(value >> 24));
}

QColor withOpacity(const QColor& color, double opacity) {
    QColor c = color;
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QColor scaleOpacity(const QColor& color, double factor) {
    return withOpacity(color, color.alphaF() * std::clamp(factor, 0.0, 1.0));
}

QColor lerp(const QColor& from, const QColor& to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    const QColor a = from.toRgb(), b = to.toRgb();
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

QColor over(const QColor& top, const QColor& bottom) {
    const QColor t = top.toRgb(), b = bottom.toRgb();
    const float ta = t.alphaF(), ba = b.alphaF();
    const float a = ta + ba * (1 - ta);
    // With both alphas 0 the division below would be 0 / 0.
    if (a <= 0) return QColor(0, 0, 0, 0);
    // Weights by alpha, then divides back to straight colour: half-opaque white over opaque black
    // gives a = 1 and channels of 0.5.
    auto ch = [&](float tc, float bc) { return (tc * ta + bc * ba * (1 - ta)) / a; };
    return QColor::fromRgbF(ch(t.redF(), b.redF()), ch(t.greenF(), b.greenF()), ch(t.blueF(), b.blueF()), a);
}

// The target takes the colour's own alpha, so mixing doesn't fade it; -0.25 goes a quarter of the
// way to black.
QColor shade(const QColor& color, double amount) {
    const QColor target = amount >= 0 ? QColor(255, 255, 255, color.alpha()) : QColor(0, 0, 0, color.alpha());
    return lerp(color, target, std::abs(amount));
}

double relativeLuminance(const QColor& color) {
    // Undoes the sRGB curve, since the weights apply to linear light.
    auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

} // namespace vesk::engine::colors
