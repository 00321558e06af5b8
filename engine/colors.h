#pragma once

#include <QColor>

#include <cstdint>

namespace vesk::engine::colors {

// 0xAARRGGBB, the way design tokens are written.
[[nodiscard]] QColor argb(uint32_t value);
// The colour with its alpha replaced (0..1).
[[nodiscard]] QColor withOpacity(const QColor& color, double opacity);
// The colour with its alpha multiplied (0..1).
[[nodiscard]] QColor scaleOpacity(const QColor& color, double factor);
// Straight interpolation of each channel, alpha included; t outside 0..1 is clamped.
[[nodiscard]] QColor lerp(const QColor& from, const QColor& to, double t);
// `top` painted over `bottom` (source-over), as one opaque-or-not colour.
[[nodiscard]] QColor over(const QColor& top, const QColor& bottom);
// The relative luminance of the colour's sRGB channels, 0 (black) .. 1 (white); alpha is ignored.
[[nodiscard]] double relativeLuminance(const QColor& color);
// Mixes towards white (amount > 0) or black (amount < 0), keeping alpha.
[[nodiscard]] QColor shade(const QColor& color, double amount);

} // namespace vesk::engine::colors
