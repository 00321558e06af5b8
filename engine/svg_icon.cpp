#include "engine/svg_icon.h"

#include "engine/log.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace vesk::engine {

QPixmap SvgIcon::tinted(const QString& path, QSize logicalSize, const QColor& color, double dpr) {
    if (logicalSize.isEmpty()) return {};
    const QString key = QStringLiteral("vesk_svg:%1:%2x%3:%4:%5")
                            .arg(path).arg(logicalSize.width()).arg(logicalSize.height())
                            .arg(color.rgba(), 0, 16).arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;

    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        logLine("SvgIcon: cannot read " + QFileInfo(path).fileName());
        return {};
    }
    QImage image((QSizeF(logicalSize) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(image.size())));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(dpr);
    pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace vesk::engine
