#pragma once

#include "engine/blur.h"

#include <QBrush>
#include <QGradientStops>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>

class QPainter;

namespace vesk::host {

// The outlines the glass is drawn with. Each takes the rectangle it is drawn in.
struct GlassShape {
    // The rectangle inset by `inset` (negative grows it) with circular corners of
    // max(0, min(half its shorter side, radius − inset)); empty when nothing is left.
    [[nodiscard]] static QPainterPath path(const QRectF& rect, double radius, double inset = 0);
    // That outline (without inset) in whole pixels, for window masks and input shapes.
    [[nodiscard]] static QRegion region(const QRectF& rect, double radius);
};

struct GlassOutside {
    // Everything around the glass (filled even-odd): the rectangle grown by 80 points plus
    // the glass outline. A shadow clipped to it shows only outside the glass.
    [[nodiscard]] static QPainterPath path(const QRectF& rect, double radius);
};

struct GlassInnerBand {
    // A band `spread` wide along the inside of the edge, `dy` wider at the top (bottom when
    // negative), when filled even-odd and clipped to the glass.
    [[nodiscard]] static QPainterPath path(const QRectF& rect, double radius, double dy, double spread);
};

// A gradient angle as CSS writes it (degrees, 0 up, 90 right) as the unit start and end
// points of a linear gradient over `box`, in units of `frame` (each side at least 1).
struct CSSGradient {
    struct Points {
        QPointF start;
        QPointF end;
    };
    [[nodiscard]] static Points points(double angle, const QRectF& box, QSizeF frame);
};

// Painting steps the glass layers share.
struct GlassPaint {
    // Linear gradient of (colours, locations) pairs; the shorter list decides the stops.
    [[nodiscard]] static QGradientStops stops(const QList<QColor>& colors, const QList<double>& locations);
    // An angular gradient around `center` whose stops run clockwise from `startDegrees`
    // (0 pointing right, screen y downward), as the design states it. Qt's conical gradient
    // runs counter-clockwise, so angle and stops are mirrored here.
    [[nodiscard]] static QBrush clockwiseAngular(QPointF center, double startDegrees, const QGradientStops& stops);
    // The outline of a stroke of `width` along `path`, mitred as the rims are.
    [[nodiscard]] static QPainterPath stroke(const QPainterPath& path, double width);
    // `path` filled with `brush` and blurred by `blur` (a design blur radius), through the
    // engine's cached blurred shapes; `keep` and `clip` as the engine's.
    static void blurred(QPainter& painter, const QPainterPath& path, const QBrush& brush, double blur,
                        engine::BlurredShape::Keep keep = engine::BlurredShape::Keep::All,
                        const QPainterPath& clip = {});
};

} // namespace vesk::host
