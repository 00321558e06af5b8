/*
 * Turns a rectangle and a corner radius into the paths, gradient points and brushes the glass is
 * painted with. The rounded outline is the base: the mask region, the outside shape and the inner
 * band are all built from it. The last two are even-odd paths, so a larger rectangle with the
 * outline added leaves the glass as a hole. Nothing here keeps state; blurring is handed on to the
 * engine's shadow painter.
 */
#include "host/glass/glass_shapes.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace vesk::host {

namespace {

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.width() <= 0 || rect.height() <= 0) return path;
    // A 40 by 20 rectangle asked for radius 30 gets 10, a full capsule end; a negative radius, as
    // after a deep inset, becomes square corners.
    const double r = std::max(0.0, std::min(std::min(rect.width(), rect.height()) / 2, radius));
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace

QPainterPath GlassShape::path(const QRectF& rect, double radius, double inset) {
    return rounded(rect.adjusted(inset, inset, -inset, -inset), radius - inset);
}

QRegion GlassShape::region(const QRectF& rect, double radius) {
    return QRegion(path(rect, radius).toFillPolygon().toPolygon());
}

QPainterPath GlassOutside::path(const QRectF& rect, double radius) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(rect.adjusted(-80, -80, 80, 80));
    path.addPath(GlassShape::path(rect, radius));
    return path;
}

QPainterPath GlassInnerBand::path(const QRectF& rect, double radius, double dy, double spread) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(rect.adjusted(-40, -40, 40, 40));
    // With spread 2 and dy 3 the hole's top lies 5 below the edge, while its bottom lies 1 beyond
    // it, so no band is left there once clipped.
    const QRectF inner = rect.adjusted(spread, spread, -spread, -spread).translated(0, dy);
    path.addPath(rounded(inner, radius - spread));
    return path;
}

CSSGradient::Points CSSGradient::points(double angle, const QRectF& box, QSizeF frame) {
    const double w = box.width(), h = box.height();
    const QPointF c = box.center();
    const double theta = angle * M_PI / 180;
    // For a 100 by 50 box at the origin, 90 degrees gives length 100, running from (0, 25) to
    // (100, 25) before the division by the frame.
    const double length = std::abs(h * std::cos(theta)) + std::abs(w * std::sin(theta));
    const double dx = length * std::sin(theta) / 2;
    const double dy = -std::cos(theta) * length / 2;
    const double fw = std::max(1.0, frame.width()), fh = std::max(1.0, frame.height());
    return {QPointF((c.x() - dx) / fw, (c.y() - dy) / fh), QPointF((c.x() + dx) / fw, (c.y() + dy) / fh)};
}

QGradientStops GlassPaint::stops(const QList<QColor>& colors, const QList<double>& locations) {
    QGradientStops result;
    const qsizetype n = std::min(colors.size(), locations.size());
    for (qsizetype i = 0; i < n; ++i) result.append({std::clamp(locations[i], 0.0, 1.0), colors[i]});
    return result;
}

QBrush GlassPaint::clockwiseAngular(QPointF center, double startDegrees, const QGradientStops& stops) {
    QConicalGradient gradient(center, -startDegrees);
    QGradientStops mirrored;
    // Walking backwards keeps the mirrored positions ascending: stops at 0.25 and 1 come out as 0
    // and 0.75.
    for (auto it = stops.crbegin(); it != stops.crend(); ++it) mirrored.append({1.0 - it->first, it->second});
    gradient.setStops(mirrored);
    return QBrush(gradient);
}

QPainterPath GlassPaint::stroke(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    return stroker.createStroke(path);
}

void GlassPaint::blurred(QPainter& painter, const QPainterPath& path, const QBrush& brush, double blur,
                         engine::BlurredShape::Keep keep, const QPainterPath& clip) {
    if (path.isEmpty()) return;
    engine::ShadowPainter::paint(painter, engine::BlurredShape{path, brush, engine::blurSigma(blur), keep, clip});
}

} // namespace vesk::host
