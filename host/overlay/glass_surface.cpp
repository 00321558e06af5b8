/*
 * Paints a rounded glass surface by rendering it into an image and reusing that image on later
 * paints. GlassSurface::paint looks the image up by size, radius, style and pixel ratio; on a miss
 * paintBody draws it, from the outer shadows through backdrop, tint, inner edges and sheen to the
 * border. EdgeBand and Surround supply the paths that confine the inner edges and the shadows. The
 * images sit in one process-wide cache without a lock, so painting has to stay on one thread.
 */
#include "host/overlay/glass_surface.h"

#include "engine/blur.h"
#include "engine/colors.h"
#include "host/glass/glass_shapes.h"

#include <QCache>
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

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    // Half the shorter side is the largest radius that fits: 100 by 30 with radius 20 gets 15, a
    // full pill end.
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

// A shadow radius as the pill's design states it (a Gaussian of half that deviation) in the
// engine's blur radius.
double shadowBlur(double radius) { return std::max(0.0, (radius / 2 - 0.5) / 0.57735); }

struct ShadowSpec {
    engine::ShadowPainter::Shadow close;
    engine::ShadowPainter::Shadow wide;
};

ShadowSpec shadows(bool dark, bool raised) {
    ShadowSpec s;
    s.close = {black(dark ? 0.32 : 0.2), shadowBlur(1.5), QPointF(0, 2.5), 0};
    const QColor wideColor = dark ? black(raised ? 0.32 : 0.24) : rgbF(0.15, 0.15, 0.17, raised ? 0.16 : 0.12);
    // shadowBlur turns the design radii into about 11.26 for 14 and 5.2 for 7; the close shadow's
    // 1.5 gives 0.43, and radii below 1 would give 0.
    s.wide = {wideColor, shadowBlur(raised ? 14.0 : 7.0), QPointF(0, raised ? 6 : 4), 0};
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
    const QPainterPath shape = roundedPath(rect, radius);

    if (!style.opaque) {
        p.save();
        // The shadows are kept outside the shape, as they would otherwise show through the
        // translucent body and darken it.
        p.setClipPath(Surround::path(rect, radius));
        const ShadowSpec s = shadows(dark, style.raised);
        const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
        engine::ShadowPainter::paint(p, rect, r, s.wide);
        engine::ShadowPainter::paint(p, rect, r, s.close);
        p.restore();
    }

    p.save();
    p.setClipPath(shape, Qt::IntersectClip);
    // 1. The backdrop's stand-in.
    p.fillPath(shape, backdrop(dark, style.opaque));
    // 2. Tint.
    {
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
    GlassPaint::blurredFill(p, EdgeBand::path(rect, radius, 2), black(dark ? 0.28 : 0.07), 1.5);
    GlassPaint::blurredFill(p, EdgeBand::path(rect, radius, -2), white(dark ? 0.22 : 0.65), 1.5);
    // 5. A soft inner rim; the clip keeps its inner half.
    GlassPaint::blurredStroke(p, shape, dark ? white(0.06) : rgbF(0.82, 0.92, 1.0, 0.3), 8, 1.6);
    // 6. Sheen, from the top leading to the bottom trailing corner.
    {
        const double peak = dark ? 0.1 : 0.35;
        // Rises to the peak at 22 percent of the diagonal, holds to 30 and is gone at 38. Screen
        // mode can only lighten what lies below; the mode is set back for later painting.
        QLinearGradient sheen(rect.topLeft(), rect.bottomRight());
        sheen.setColorAt(0, white(0));
        sheen.setColorAt(0.22, white(peak));
        sheen.setColorAt(0.3, white(peak));
        sheen.setColorAt(0.38, white(0));
        sheen.setColorAt(1, white(0));
        p.setCompositionMode(QPainter::CompositionMode_Screen);
        p.fillPath(shape, sheen);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.restore();

    // Border: two 1-point strokes inside the edge.
    const QPainterPath inside = roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5));
    {
        QLinearGradient vertical(rect.topLeft(), rect.bottomLeft());
        vertical.setColorAt(0, dark ? white(0.22) : rgbF(0.86, 0.94, 1.0, 0.5));
        vertical.setColorAt(1, dark ? white(0.07) : rgbF(0.94, 0.98, 1.0, 0.5));
        // The path lies half a point inside, so the 1-point pen reaches to the edge of rect and no
        // further.
        p.strokePath(inside, QPen(QBrush(vertical), 1));
    }
    {
        const QColor x = dark ? QColor(255, 255, 255) : QColor::fromRgbF(0.08f, 0.24f, 0.47f);
        const double m = dark ? 0.32 : 0.45;
        const QColor on = withOpacity(x, m), off = withOpacity(x, 0);
        // Two bright spots lie half a turn apart. The one across 0 and 1 spans 0.95 to 0.05, a
        // tenth of the turn, the one at 0.5 a fifth; equal colours at 0 and 1 avoid a seam.
        const QGradientStops glints{{0, on}, {0.05, off}, {0.4, off}, {0.5, on}, {0.6, off}, {0.95, off}, {1, on}};
        p.strokePath(inside, QPen(GlassPaint::clockwiseAngular(rect.center(), -165, glints), 1));
    }
}

QCache<QString, QImage>& cache() {
    static QCache<QString, QImage> images(8 * 1024 * 1024);
    return images;
}

} // namespace

QPainterPath EdgeBand::path(const QRectF& rect, double cornerRadius, double offset) {
    QPainterPath path;
    // The odd-even rule drops the area both shapes share. With y from 0 to 40 and an offset of 2,
    // bands at 0 to 2 and 40 to 42 remain; the clip in paintBody removes the lower one. An offset
    // of -2 leaves the band from 38 to 40 inside instead.
    path.setFillRule(Qt::OddEvenFill);
    path.addPath(roundedPath(rect, cornerRadius));
    path.addPath(roundedPath(rect.translated(0, offset), cornerRadius));
    return path;
}

QPainterPath Surround::path(const QRectF& rect, double cornerRadius) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // The outer rectangle reaches 80 points out; a shadow extending further would be cut there.
    path.addRect(rect.adjusted(-80, -80, 80, 80));
    path.addPath(roundedPath(rect, cornerRadius));
    return path;
}

double GlassSurface::shadowExtent(bool raised) {
    // Light and dark differ in colour alone, so the light set gives the extent for both.
    const ShadowSpec s = shadows(false, raised);
    return std::max(engine::ShadowPainter::extent(s.wide), engine::ShadowPainter::extent(s.close));
}

void GlassSurface::paint(QPainter& painter, const QRectF& rect, double radius, const Style& style) {
    if (rect.isEmpty()) return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double margin = std::ceil(shadowExtent(true)) + 1;
    // Sizes are kept to quarter points so animated frames land on few entries.
    const QSizeF size(std::round(rect.width() * 4) / 4, std::round(rect.height() * 4) / 4);
    // Must name whatever changes the pixels, or a wrong image would be reused. Width 100.1 becomes
    // 100 and 100.13 becomes 100.25; the radius is not rounded.
    const QString key = QStringLiteral("%1x%2 r%3 %4%5%6 @%7")
                            .arg(size.width()).arg(size.height()).arg(radius)
                            .arg(int(style.dark)).arg(int(style.raised)).arg(int(style.opaque)).arg(dpr);
    QImage* image = cache().object(key);
    if (!image) {
        const QSize pixels(int(std::ceil((size.width() + 2 * margin) * dpr)),
                           int(std::ceil((size.height() + 2 * margin) * dpr)));
        auto* rendered = new QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        rendered->fill(Qt::transparent);
        rendered->setDevicePixelRatio(dpr);
        {
            QPainter p(rendered);
            p.setRenderHint(QPainter::Antialiasing);
            paintBody(p, QRectF(QPointF(margin, margin), size), radius, style);
        }
        // The cache owns the image from here on and deletes at once one that costs more than the
        // whole limit, so the pointer is looked up again.
        cache().insert(key, rendered, int(rendered->sizeInBytes()));
        image = cache().object(key);
        if (!image) return;
    }
    // Centred on rect, so the rounding difference is split between both sides.
    painter.drawImage(QPointF(rect.center().x() - size.width() / 2 - margin, rect.center().y() - size.height() / 2 - margin),
                      *image);
}

void GlassSurface::clearCache() { cache().clear(); }

} // namespace vesk::host
