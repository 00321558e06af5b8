/*
 * Draws the pill's surface in layers: two drop shadows unless the style is opaque, then a clipped
 * stack of fills, edge bands, rim and sheen, and last two border strokes. GlassSurface::paint()
 * has this rendered into a cached picture with room for the shadows around it, keyed by size,
 * radius and style but not by position. The layers blend over one another, so changing their order
 * changes the look.
 */
#include "host/pill/glass_surface.h"

#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"
#include "host/glass/glass_shapes.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace vesk::host {

namespace {

using engine::colors::withOpacity;

QColor rgbF(double r, double g, double b, double opacity) {
    QColor c = QColor::fromRgbF(float(r), float(g), float(b));
    c.setAlphaF(float(opacity));
    return c;
}
QColor white(double opacity) { return rgbF(1, 1, 1, opacity); }
QColor black(double opacity) { return rgbF(0, 0, 0, opacity); }

struct SurfaceShadows {
    engine::ShadowPainter::Shadow close;
    engine::ShadowPainter::Shadow wide;
};

// Shadow radii as the design states them are Gaussians of half that deviation. Outer box
// shadows show only outside the surface, which is all the surround mask asks.
SurfaceShadows shadows(bool dark, bool raised) {
    // Only the colours depend on dark; blur and offset depend at most on raised. The wide shadow
    // gets 14 / 2 = 7 and an offset of 6 when raised, 3.5 and 4 at rest.
    SurfaceShadows s;
    s.close = {black(dark ? 0.32 : 0.2), 1.5 / 2, QPointF(0, 2.5), 0, false};
    const QColor wideColor = dark ? black(raised ? 0.32 : 0.24) : rgbF(0.15, 0.15, 0.17, raised ? 0.16 : 0.12);
    s.wide = {wideColor, (raised ? 14.0 : 7.0) / 2, QPointF(0, raised ? 6 : 4), 0, false};
    return s;
}

// What the desktop's popover material would give behind the tint: a fill of the surface's
// own tone, translucent with a compositor and solid without.
QColor backdrop(bool dark, bool opaque) {
    const double alpha = opaque ? 1.0 : 0.8;
    return dark ? rgbF(0.11, 0.118, 0.141, alpha) : rgbF(0.965, 0.973, 0.98, alpha);
}

void paintBody(QPainter& p, const QRectF& rect, double radius, const GlassSurface::Style& style) {
    const bool dark = style.dark;
    const QPainterPath shape = GlassShape::path(rect, radius);

    if (!style.opaque) {
        const SurfaceShadows s = shadows(dark, style.raised);
        // A corner cannot exceed half the shorter side: radius 30 on a 200 by 40 surface becomes
        // 20.
        const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
        engine::ShadowPainter::paint(p, rect, r, s.wide);
        engine::ShadowPainter::paint(p, rect, r, s.close);
    }

    {
        const engine::PainterStateGuard clipped(p);
        p.setClipPath(shape, Qt::IntersectClip);
        // 1. The backdrop's stand-in.
        p.fillPath(shape, backdrop(dark, style.opaque));
        // 2. Tint.
        {
            // The axis leans slightly: on a surface 200 wide it runs from x = 74 at the top edge
            // to x = 126 at the bottom.
            QLinearGradient tint(rect.left() + 0.37 * rect.width(), rect.top(), rect.left() + 0.63 * rect.width(),
                                 rect.bottom());
            if (dark) {
                tint.setColorAt(0, rgbF(0.137, 0.145, 0.18, 0.62));
                tint.setColorAt(0.5, rgbF(0.078, 0.086, 0.114, 0.72));
                tint.setColorAt(1, rgbF(0.137, 0.145, 0.18, 0.62));
            } else {
                tint.setColorAt(0, rgbF(0.90, 0.96, 1.0, 0.24));
                tint.setColorAt(0.5, rgbF(0.94, 0.98, 1.0, 0.44));
                tint.setColorAt(1, rgbF(0.90, 0.96, 1.0, 0.24));
            }
            p.fillPath(shape, tint);
        }
        // 3, 4. Inner edges: a shadow along the top, a highlight along the bottom.
        using Keep = engine::BlurredShape::Keep;
        GlassPaint::blurred(p, EdgeBand::path(rect, radius, 2), black(dark ? 0.28 : 0.07), 1.5, Keep::InsideClip,
                            shape);
        GlassPaint::blurred(p, EdgeBand::path(rect, radius, -2), white(dark ? 0.22 : 0.65), 1.5, Keep::InsideClip,
                            shape);
        // 5. A soft inner rim; only its inner half shows.
        GlassPaint::blurred(p, GlassPaint::stroke(shape, 8), dark ? white(0.06) : rgbF(0.82, 0.92, 1.0, 0.3), 1.6,
                            Keep::InsideClip, shape);
        // 6. Sheen, from the top leading to the bottom trailing corner.
        {
            const double peak = dark ? 0.1 : 0.35;
            QLinearGradient sheen(rect.topLeft(), rect.bottomRight());
            sheen.setColorAt(0, white(0));
            sheen.setColorAt(0.22, white(peak));
            sheen.setColorAt(0.3, white(peak));
            sheen.setColorAt(0.38, white(0));
            sheen.setColorAt(1, white(0));
            // Screen can only lighten what is already painted. The mode is set back right after
            // the fill so that it covers the sheen alone.
            p.setCompositionMode(QPainter::CompositionMode_Screen);
            p.fillPath(shape, sheen);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    }

    // Border: two 1-point strokes inside the edge.
    const QPainterPath inside = GlassShape::path(rect, radius, 0.5);
    {
        QLinearGradient vertical(rect.topLeft(), rect.bottomLeft());
        vertical.setColorAt(0, dark ? white(0.22) : rgbF(0.86, 0.94, 1.0, 0.5));
        vertical.setColorAt(1, dark ? white(0.07) : rgbF(0.94, 0.98, 1.0, 0.5));
        // A pen of width 1 centred on an outline inset by 0.5 stays within the first point inside
        // the edge.
        p.strokePath(inside, QPen(QBrush(vertical), 1));
    }
    {
        const QColor x = dark ? QColor(255, 255, 255) : QColor::fromRgbF(0.08f, 0.24f, 0.47f);
        const double m = dark ? 0.32 : 0.45;
        // The off colour keeps the hue at zero opacity, so the glints fade without a colour shift.
        // They sit half a turn apart, and the equal stops at 0 and 1 close the sweep without a
        // seam.
        const QColor on = withOpacity(x, m), off = withOpacity(x, 0);
        const QGradientStops glints{{0, on}, {0.05, off}, {0.4, off}, {0.5, on}, {0.6, off}, {0.95, off}, {1, on}};
        p.strokePath(inside, QPen(GlassPaint::clockwiseAngular(rect.center(), -165, glints), 1));
    }
}

} // namespace

// Even-odd filling leaves what exactly one of the two copies covers. For a rect from y = 0 to 40
// and offset 2, that is a band from 0 to 2 at the top and another from 40 to 42 below the shape,
// which the caller's clip removes.
QPainterPath EdgeBand::path(const QRectF& rect, double cornerRadius, double offset) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addPath(GlassShape::path(rect, cornerRadius));
    path.addPath(GlassShape::path(rect.translated(0, offset), cornerRadius));
    return path;
}

double GlassSurface::shadowExtent(bool raised) {
    // Either value of dark gives the same extent, since it changes colours only.
    const SurfaceShadows s = shadows(false, raised);
    return std::max(engine::ShadowPainter::extent(s.wide).bottom(), engine::ShadowPainter::extent(s.close).bottom());
}

void GlassSurface::paint(QPainter& painter, const QRectF& rect, double radius, const Style& style) {
    if (rect.isEmpty()) return;
    // The raised extent serves both styles, so the picture's margin does not vary with raised.
    // Rounding up and adding 1 leaves spare room for antialiased edges.
    const double margin = std::ceil(shadowExtent(true)) + 1;
    // A dark, raised, translucent surface of 200 by 40 with radius 20 gives "pill-surface 200x40
    // r20 110". Anything new that affects paintBody() must join the key, or a stale picture would
    // be shown.
    const QByteArray key = QStringLiteral("pill-surface %1x%2 r%3 %4%5%6")
                               .arg(rect.width())
                               .arg(rect.height())
                               .arg(radius)
                               .arg(int(style.dark))
                               .arg(int(style.raised))
                               .arg(int(style.opaque))
                               .toLatin1();
    const QRectF area = rect.adjusted(-margin, -margin, margin, margin);
    engine::PictureCache::paint(painter, key, area, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        // The body is drawn at the margin rather than at the rect's own position, which is what
        // lets one picture serve every place.
        paintBody(p, QRectF(QPointF(margin, margin), rect.size()), radius, style);
    });
}

} // namespace vesk::host
