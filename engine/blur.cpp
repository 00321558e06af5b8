#include "engine/blur.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::engine {

double blurSigma(double blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

int blurMargin(double sigma) { return sigma > 0 ? int(std::ceil(sigma * 3)) : 0; }

namespace {

// Box sizes whose three passes approximate a Gaussian of sigma (W3C filter effects).
std::vector<int> boxSizes(double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / double(-4 * lower - 4);
    const int count = int(std::lround(m));
    std::vector<int> sizes;
    for (int i = 0; i < 3; ++i) sizes.push_back(i < count ? lower : upper);
    return sizes;
}

// One running-sum box pass along a line of n samples spaced by stride.
void boxLine(const uint8_t* src, uint8_t* dst, int n, int stride, int radius) {
    if (radius <= 0) {
        for (int i = 0; i < n; ++i) dst[i * stride] = src[i * stride];
        return;
    }
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = -radius; i <= radius; ++i)
        if (i >= 0 && i < n) sum += src[i * stride];
    for (int i = 0; i < n; ++i) {
        dst[i * stride] = uint8_t((sum + width / 2) / width);
        const int out = i - radius, in = i + radius + 1;
        if (out >= 0) sum -= src[out * stride];
        if (in < n) sum += src[in * stride];
    }
}

} // namespace

QImage blurAlphaMask(const QImage& mask, double sigma) {
    QImage alpha = mask.format() == QImage::Format_Alpha8 ? mask : mask.convertToFormat(QImage::Format_Alpha8);
    alpha.detach();
    if (sigma <= 0 || alpha.isNull()) return alpha;
    const int w = alpha.width(), h = alpha.height();
    const int stride = int(alpha.bytesPerLine());
    std::vector<uint8_t> a(size_t(stride) * h), b(size_t(stride) * h);
    for (int y = 0; y < h; ++y) std::copy_n(alpha.constScanLine(y), w, a.data() + size_t(y) * stride);
    for (int box : boxSizes(sigma)) {
        const int radius = (box - 1) / 2;
        for (int y = 0; y < h; ++y) boxLine(a.data() + size_t(y) * stride, b.data() + size_t(y) * stride, w, 1, radius);
        for (int x = 0; x < w; ++x) boxLine(b.data() + x, a.data() + x, h, stride, radius);
    }
    for (int y = 0; y < h; ++y) std::copy_n(a.data() + size_t(y) * stride, w, alpha.scanLine(y));
    return alpha;
}

QImage tintMask(const QImage& alphaMask, const QColor& color) {
    QImage tinted(alphaMask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(color);
    QPainter p(&tinted);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, alphaMask);
    p.end();
    return tinted;
}

namespace {

// Bounded by bytes: a few full-window shadows at 2x fit.
QCache<QString, QImage>& shadowCache() {
    static QCache<QString, QImage> cache(48 * 1024 * 1024);
    return cache;
}

} // namespace

double ShadowPainter::extent(const Shadow& shadow) {
    return blurMargin(blurSigma(shadow.blurRadius)) + std::max(0.0, shadow.spread) +
           std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y()));
}

QImage ShadowPainter::image(QSizeF size, double cornerRadius, const Shadow& shadow, double dpr, double* marginOut) {
    const double sigma = blurSigma(shadow.blurRadius);
    const double margin = blurMargin(sigma) + std::max(0.0, shadow.spread);
    if (marginOut) *marginOut = margin;
    const QString key = QStringLiteral("%1x%2 r%3 b%4 s%5 c%6 d%7")
                            .arg(size.width()).arg(size.height()).arg(cornerRadius).arg(shadow.blurRadius)
                            .arg(shadow.spread).arg(shadow.color.rgba(), 0, 16).arg(dpr);
    if (QImage* cached = shadowCache().object(key)) return *cached;

    const QSize pixels((QSizeF(size.width() + 2 * margin, size.height() + 2 * margin) * dpr).toSize());
    if (pixels.isEmpty()) return {};
    QImage mask(pixels, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        QPainterPath path;
        const double grow = shadow.spread;
        path.addRoundedRect(QRectF(margin - grow, margin - grow, size.width() + 2 * grow, size.height() + 2 * grow),
                            cornerRadius + grow, cornerRadius + grow);
        p.fillPath(path, Qt::black);
    }
    QImage tinted = tintMask(blurAlphaMask(mask, sigma * dpr), shadow.color);
    tinted.setDevicePixelRatio(dpr);
    shadowCache().insert(key, new QImage(tinted), int(tinted.sizeInBytes()));
    return tinted;
}

void ShadowPainter::paint(QPainter& painter, const QRectF& rect, double cornerRadius, const Shadow& shadow) {
    if (shadow.color.alpha() == 0 || rect.isEmpty()) return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    double margin = 0;
    const QImage img = image(rect.size(), cornerRadius, shadow, dpr, &margin);
    if (img.isNull()) return;
    painter.drawImage(rect.topLeft() + shadow.offset - QPointF(margin, margin), img);
}

void ShadowPainter::clearCache() { shadowCache().clear(); }

int ShadowPainter::cacheCount() { return int(shadowCache().count()); }

} // namespace vesk::engine
