#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

class QWidget;

namespace vesk::engine {

// Where a widget shows in its window: a subtree painted as a picture at its parent's origin
// (SubtreeFade) shows there, wherever its real widgets stand.
[[nodiscard]] QPoint shownPos(const QWidget* widget);
// Whether `candidate` is an outer layer (rings, shadows) of `widget` or of a widget inside it.
[[nodiscard]] bool isOuterLayerOf(const QWidget* candidate, const QWidget* widget);
// What our own window paints beneath `widget` over `area` (window coordinates) at `dpr`: from the
// window down, each ancestor's own painting, then its children stacked under the branch that
// holds the widget; the widget's own outer layers and subtrees shown as pictures left out.
[[nodiscard]] QImage renderBeneath(const QWidget* widget, const QRect& area, double dpr);

} // namespace vesk::engine
