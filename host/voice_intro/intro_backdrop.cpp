/*
 * Prepares the desktop picture once and paints the backdrop from it. renderPicture() fills, blurs
 * and overscans the picture at a reduced pixel count; paint() stretches the result over the box,
 * dims it and adds the glow. A null result passes straight on to paint(), which then uses the
 * fallback fill. Both must get the same style and size for the picture to fit.
 */
#include "host/voice_intro/intro_backdrop.h"

#include "engine/blur.h"
#include "host/voice_intro/intro_palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace vesk::host {

const IntroBackdropStyle& defaultIntroBackdrop() {
    static const IntroBackdropStyle style;
    return style;
}

namespace {

constexpr double kBackdropPixelsPerSigma = 3.5;

QLinearGradient dim(QSizeF size) {
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0.0, QColor::fromRgbF(0, 0, 0, 0.56f));
    gradient.setColorAt(0.35, QColor::fromRgbF(0, 0, 0, 0.68f));
    gradient.setColorAt(0.65, QColor::fromRgbF(0, 0, 0, 0.78f));
    gradient.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0.88f));
    return gradient;
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

QImage IntroBackdrop::renderPicture(const QImage& wallpaper, QSizeF size, double pixelRatio,
                                    const IntroBackdropStyle& style) {
    if (wallpaper.isNull() || size.isEmpty()) return {};
    // The blur leaves nothing finer than its sigma: the picture is made at a few pixels per sigma
    // (never finer than the screen's) and drawn scaled up smoothly, which keeps the window's first
    // frame from blurring millions of pixels for detail nobody can see.
    const double density =
        style.blurSigma > 0 ? std::min(pixelRatio, kBackdropPixelsPerSigma / style.blurSigma) : pixelRatio;
    // With a sigma of 7 the density is at most 3.5 / 7 = 0.5, so a 1440 × 900 window at ratio 2
    // needs 720 × 450 pixels, not 2880 × 1800. At least one pixel is kept each way.
    const QSize pixels(std::max(1, int(std::lround(size.width() * density))),
                       std::max(1, int(std::lround(size.height() * density))));
    QImage filled(pixels, QImage::Format_ARGB32_Premultiplied);
    filled.fill(Qt::black);
    {
        QPainter p(&filled);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF source = wallpaper.size();
        // The larger ratio covers the whole area: 1600 × 900 into 720 × 450 gives 0.45 and 0.5, so
        // it is drawn 800 × 450 and loses 40 pixels at each side.
        const double scale = std::max(pixels.width() / source.width(), pixels.height() / source.height());
        const QSizeF drawn = source * scale;
        p.drawImage(QRectF(QPointF((pixels.width() - drawn.width()) / 2, (pixels.height() - drawn.height()) / 2), drawn),
                    wallpaper);
    }
    // Sigma is in points, so it scales with the density: 7 × 0.5 = 3.5 pixels.
    const QImage blurred = engine::blurImage(filled, style.blurSigma * density, engine::BlurEdges::Clamped);
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF grown = QSizeF(pixels) * style.overscan;
        p.drawImage(QRectF(QPointF((pixels.width() - grown.width()) / 2, (pixels.height() - grown.height()) / 2), grown),
                    blurred);
    }
    out.setDevicePixelRatio(density);
    return out;
}

void IntroBackdrop::paint(QPainter& painter, QSizeF size, const QImage& picture, const IntroBackdropStyle& style) {
    const QRectF box(QPointF(0, 0), size);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(box, picture);
        painter.fillRect(box, dim(size));
    } else {
        painter.fillRect(box, style.fallbackFill);
        // The painter's opacity multiplies the gradient's alpha: 0.56 × 0.75 = 0.42 at the top. It
        // must be back at 1 before the glow, which would otherwise come out weaker without a
        // picture.
        painter.setOpacity(style.fallbackDimOpacity);
        painter.fillRect(box, dim(size));
        painter.setOpacity(1.0);
    }
    const QColor green = intro_palette::introGreen;
    QRadialGradient glow(QPointF(size.width() * style.glowCentre.x(), size.height() * style.glowCentre.y()),
                         std::max(size.width(), size.height()) * style.glowRadius);
    glow.setColorAt(0, withOpacity(green, style.glowOpacity));
    glow.setColorAt(1, withOpacity(green, 0));
    // Screen can only lighten, so the glow never darkens what lies below.
    painter.setCompositionMode(QPainter::CompositionMode_Screen);
    painter.fillRect(box, glow);
    painter.restore();
}

} // namespace vesk::host
