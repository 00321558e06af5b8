#pragma once

#include <QColor>

namespace vesk::host::intro_palette {

// The backdrop's glow.
inline constexpr QColor introGreen{3, 79, 70};

} // namespace vesk::host::intro_palette
