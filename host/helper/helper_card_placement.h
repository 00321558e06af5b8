#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace vesk::host {

// Where the helper card's top-left goes, in the toolkit's screen coordinates (y down). Beside
// the settings window it is centred on the window's middle with its bottom edge 14 above the
// window's bottom edge; without one, centred on the screen's free area with its bottom edge
// 40 above that area's bottom. Nothing without either: the card keeps its place.
[[nodiscard]] std::optional<QPoint> helperCardOrigin(QSize card, const std::optional<QRect>& settingsWindow,
                                                     const std::optional<QRect>& screenArea);

} // namespace vesk::host
