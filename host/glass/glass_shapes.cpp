#include "host/glass/glass_shapes.h"

#include "engine/blur.h"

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
    const double r = std::max(0.0, std::min(std::min(rect.width(), rect.height()) / 2, radius));
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace

QPainterPath GlassShape::path(const QRectF& rect, double radius, double inset) {
    return rounded(rect.adjusted(inset, inset, -inset, -inset), radius - inset);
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
    const QRectF inner = rect.adjusted(spread, spread, -spread, -spread).translated(0, dy);
    path.addPath(rounded(inner, radius - spread));
    return path;
}

CSSGradient::Points CSSGradient::points(double angle, const QRectF& box, QSizeF frame) {
    const double w = box.width(), h = box.height();
    const QPointF c = box.center();
    const double theta = angle * M_PI / 180;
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
    for (auto it = stops.crbegin(); it != stops.crend(); ++it) mirrored.append({1.0 - it->first, it->second});
    gradient.setStops(mirrored);
    return QBrush(gradient);
}

void GlassPaint::blurredFill(QPainter& painter, const QPainterPath& path, const QBrush& brush, double blur) {
    if (path.isEmpty()) return;
    if (blur <= 0) {
        painter.fillPath(path, brush);
        return;
    }
    const double sigma = engine::blurSigma(blur);
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Only the part the painter can show is rendered: an even-odd frame around a band may
    // reach far beyond it.
    QRectF bounds = path.boundingRect();
    const QTransform toDevice = painter.worldTransform();
    const double margin = engine::blurMargin(sigma);
    if (painter.hasClipping()) {
        const QRectF clip = painter.clipBoundingRect().adjusted(-margin, -margin, margin, margin);
        bounds = bounds.intersected(clip);
    }
    if (bounds.isEmpty()) return;
    bounds = bounds.adjusted(-margin, -margin, margin, margin);
    const double scale = dpr * std::sqrt(std::abs(toDevice.determinant()));
    const QSize pixels((bounds.size() * scale).toSize() + QSize(1, 1));
    if (pixels.width() > 8192 || pixels.height() > 8192) return;
    QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.translate(-bounds.topLeft());
        p.fillPath(path, Qt::black);
    }
    QImage blurred = engine::blurAlphaMask(mask, sigma * scale);
    QImage colored(pixels, QImage::Format_ARGB32_Premultiplied);
    colored.fill(Qt::transparent);
    {
        QPainter p(&colored);
        p.scale(scale, scale);
        p.translate(-bounds.topLeft());
        p.fillRect(bounds, brush);
        p.resetTransform();
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, blurred);
    }
    colored.setDevicePixelRatio(scale);
    painter.drawImage(bounds.topLeft(), colored);
}

void GlassPaint::blurredStroke(QPainter& painter, const QPainterPath& path, const QBrush& brush, double width,
                               double blur) {
    if (path.isEmpty() || width <= 0) return;
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    blurredFill(painter, stroker.createStroke(path), brush, blur);
}

} // namespace vesk::host
