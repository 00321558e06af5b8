/*
 * Turns an icon file into a pixmap of a single colour and paints it. A paint call takes the pixel
 * ratio from the painter's device and asks for a tinted pixmap, which comes from Qt's cache or is
 * rendered at device resolution, recoloured and stored. A failed read is logged and not cached, so
 * the next call tries the file again.
 */
#include "engine/svg_icon.h"

#include "engine/log.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace vesk::engine {

namespace {

// The file's shapes at `pixels`, untinted; null when the file cannot be read.
QImage render(const QString& path, QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid()) return {};
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        return image;
    }
    QImageReader reader(path);
    const QImage source = reader.read();
    if (source.isNull()) return {};
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), source);
    return image;
}

} // namespace

QPixmap SvgIcon::tinted(const QString& path, QSize logicalSize, const QColor& color, double dpr) {
    if (logicalSize.isEmpty()) return {};
    // Size and ratio are both in the key: 16x16 at ratio 2 and 32x32 at ratio 1 have the same
    // pixel count but draw at different sizes.
    const QString key = QStringLiteral("vesk_svg:%1:%2x%3:%4:%5")
                            .arg(path)
                            .arg(logicalSize.width())
                            .arg(logicalSize.height())
                            .arg(color.rgba(), 0, 16)
                            .arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;

    QImage image = render(path, (QSizeF(logicalSize) * dpr).toSize());
    if (image.isNull()) {
        logLine("SvgIcon: cannot read " + QFileInfo(path).fileName());
        return {};
    }
    {
        QPainter p(&image);
        // SourceIn replaces each pixel's colour and multiplies the alphas, so soft edges survive.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(dpr);
    pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

bool SvgIcon::paint(QPainter& painter, const QRectF& rect, const QString& path, const QColor& color) {
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up, so a 15.2 wide rect gets a 16 wide icon; an empty rect yields no pixmap and
    // false.
    const QSize size(int(std::ceil(rect.width())), int(std::ceil(rect.height())));
    const QPixmap icon = tinted(path, size, color, dpr);
    if (icon.isNull()) return false;
    painter.drawPixmap(rect.topLeft(), icon);
    return true;
}

} // namespace vesk::engine
