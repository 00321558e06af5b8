#pragma once

#include <QColor>

namespace vesk::host::intro_palette {

// The wordmark, the cursor, the mark's bars and the intro's light texts.
inline constexpr QColor introInk{250, 249, 246};
// The tagline's second text and the glows.
inline constexpr QColor introAccent{158, 217, 204};
// The backdrop's glow.
inline constexpr QColor introGreen{3, 79, 70};
// The name entry's error texts.
inline const QColor introError = QColor::fromRgbF(1.0f, 0.56f, 0.53f);

[[nodiscard]] inline QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace vesk::host::intro_palette
