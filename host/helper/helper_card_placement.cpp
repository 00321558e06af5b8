/*
 * Computes the helper card's top-left corner from the settings window if there is one, otherwise
 * from the screen's free area.
 */
#include "host/helper/helper_card_placement.h"

#include <cmath>

namespace vesk::host {

namespace {

constexpr int kAboveWindowBottom = 14;
constexpr int kAboveScreenBottom = 40;

QPoint centredAbove(QSize card, const QRect& area, int gap) {
    const double middle = area.x() + area.width() / 2.0;
    const int x = int(std::lround(middle - card.width() / 2.0));
    // Nothing is clamped to the area. A 112 high card over a window with y = 50 and height 700
    // lands at 50 + 700 - 14 - 112 = 624.
    return {x, area.y() + area.height() - gap - card.height()};
}

} // namespace

std::optional<QPoint> helperCardOrigin(QSize card, const std::optional<QRect>& settingsWindow,
                                       const std::optional<QRect>& screenArea) {
    if (settingsWindow) return centredAbove(card, *settingsWindow, kAboveWindowBottom);
    if (screenArea) return centredAbove(card, *screenArea, kAboveScreenBottom);
    return std::nullopt;
}

} // namespace vesk::host
