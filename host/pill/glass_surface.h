#pragma once

#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace vesk::host {

// The pill's own glass, lighter than the host glass: a small dark or light capsule over the
// desktop, raised (wider shadow) while a card shows. There is no blur of what lies behind a
// window on X11: the backdrop is a translucent tinted fill where a compositor blends windows,
// and opaque where none does.
class GlassSurface {
public:
    struct Style {
        bool dark = false;
        bool raised = false;
        bool opaque = false; // no compositor: no translucency, no shadows
    };

    // Paints the surface in `rect` with corner `radius`, its shadows outside it, through the
    // engine's picture cache (a size painted again, at rest, comes from it).
    static void paint(QPainter& painter, const QRectF& rect, double radius, const Style& style);
    // How far the shadows reach beyond the surface on the side that reaches furthest (below).
    [[nodiscard]] static double shadowExtent(bool raised);
};

// A crescent of height |offset| along the top edge (positive offset) or the bottom edge
// (negative), filled even-odd.
struct EdgeBand {
    [[nodiscard]] static QPainterPath path(const QRectF& rect, double cornerRadius, double offset);
};

} // namespace vesk::host
