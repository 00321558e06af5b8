#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace vesk::engine {

// The Gaussian sigma of a blur radius as design tools state it.
[[nodiscard]] double blurSigma(double blurRadius);

// Blurs an alpha mask (any format; read as alpha) with a Gaussian of `sigma` device pixels,
// approximated by three box passes. The result is Format_Alpha8 of the same size: pad the
// mask by blurMargin() first if the blur must not be clipped.
[[nodiscard]] QImage blurAlphaMask(const QImage& mask, double sigma);
[[nodiscard]] int blurMargin(double sigma);
// The colour where the mask has alpha, ARGB32 premultiplied.
[[nodiscard]] QImage tintMask(const QImage& alphaMask, const QColor& color);

// A blurred rounded-rectangle shadow, rendered once per size, radius, blur, colour and pixel
// ratio and kept in a bounded cache. paint() draws it around `rect` shifted by `offset`.
class ShadowPainter {
public:
    struct Shadow {
        QColor color;
        double blurRadius = 0;
        QPointF offset;
        double spread = 0;
    };
    static void paint(QPainter& painter, const QRectF& rect, double cornerRadius, const Shadow& shadow);
    // The image paint() draws, its top-left at rect's top-left minus the returned margin.
    [[nodiscard]] static QImage image(QSizeF size, double cornerRadius, const Shadow& shadow, double devicePixelRatio,
                                      double* margin = nullptr);
    // How far outside the rectangle the shadow reaches, offset included.
    [[nodiscard]] static double extent(const Shadow& shadow);
    static void clearCache();
    [[nodiscard]] static int cacheCount();
};

} // namespace vesk::engine
