#pragma once

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <vector>

class QPainter;

namespace vesk::engine {

// The Gaussian sigma of a blur radius as design tools state it.
[[nodiscard]] double blurSigma(double blurRadius);

// Blurs an alpha mask (any format; read as alpha) with a Gaussian of `sigma` device pixels:
// an exact kernel below sigma 2, where three box passes are too coarse, and three box passes
// from there on. The result is Format_Alpha8 of the same size: pad the mask by blurMargin()
// first if the blur must not be clipped.
[[nodiscard]] QImage blurAlphaMask(const QImage& mask, double sigma);
[[nodiscard]] int blurMargin(double sigma);
// Where a picture blurs beyond its edge: into transparency (pad it first where the edge must not
// fade), or as its border pixels continued outwards, so an opaque picture stays opaque.
enum class BlurEdges { Transparent, Clamped };
// The same Gaussian over a picture in colour: each premultiplied channel on its own. The result
// is ARGB32 premultiplied of the same size and pixel ratio.
[[nodiscard]] QImage blurImage(const QImage& image, double sigma, BlurEdges edges = BlurEdges::Transparent);
// The colour where the mask has alpha, ARGB32 premultiplied.
[[nodiscard]] QImage tintMask(const QImage& alphaMask, const QColor& color);

// A shape filled with a brush and blurred, optionally kept only inside or only outside a
// clip path. Coordinates are logical pixels; the brush's gradient uses the same ones.
struct BlurredShape {
    enum class Keep { All, InsideClip, OutsideClip };
    QPainterPath shape;
    QBrush brush;
    double sigma = 0; // logical pixels; 0 keeps the shape's anti-aliased edge
    Keep keep = Keep::All;
    QPainterPath clip;
};

// Blurred shapes and box shadows, rendered once per shape, size, brush, blur and pixel ratio
// and kept in one cache bounded by bytes; moving a shape by whole device pixels reuses it.
class ShadowPainter {
public:
    // A CSS box shadow of a rounded rectangle: an outer one shows only outside the shape
    // (translucent glass never darkens itself), an inset one only inside it.
    struct Shadow {
        QColor color;
        double sigma = 0; // logical pixels
        QPointF offset;
        double spread = 0; // grows an outer shadow's shape, shrinks an inset's hole
        bool inset = false;
    };

    static void paint(QPainter& painter, const BlurredShape& shape);
    static void paint(QPainter& painter, const QRectF& rect, double cornerRadius, const Shadow& shadow);
    // Blurs into the cache what paint() would draw there now, drawing nothing: a shadow about to
    // appear then costs no blur in the frame it first shows in.
    static void prepare(QPainter& painter, const QRectF& rect, double cornerRadius, const Shadow& shadow);

    // The image paint() draws, ARGB32 premultiplied with the pixel ratio set; null when there is
    // nothing to draw. `topLeft` receives where it goes, in logical pixels.
    [[nodiscard]] static QImage image(const BlurredShape& shape, double devicePixelRatio, QPointF* topLeft);
    // The shape of a box shadow as paint() draws it.
    [[nodiscard]] static BlurredShape boxShadow(const QRectF& rect, double cornerRadius, const Shadow& shadow);
    // How far an outer shadow reaches beyond the rectangle on each side (inset ones: none).
    [[nodiscard]] static QMarginsF extent(const Shadow& shadow);

    static void clearCache();
    [[nodiscard]] static int cacheCount();
    [[nodiscard]] static qint64 cacheBytes();
    // What those of `keys` that are still cached hold.
    [[nodiscard]] static qint64 cacheBytes(const std::vector<QByteArray>& keys);
    // Takes these shadows (keys a UseScope noted) out of the cache.
    static void forget(const std::vector<QByteArray>& keys);

    // Notes the shadows this thread paints while it lives; `forget()` takes them out of the
    // cache. A picture that keeps them painted in it needs them no more, and a panel that grows
    // would otherwise leave one dead shadow a size in the cache.
    class UseScope {
    public:
        UseScope();
        ~UseScope();
        UseScope(const UseScope&) = delete;
        UseScope& operator=(const UseScope&) = delete;
        void forget();
        [[nodiscard]] const std::vector<QByteArray>& keys() const { return _keys; }

    private:
        friend class ShadowPainter;
        std::vector<QByteArray> _keys;
        UseScope* _outer;
    };
};

} // namespace vesk::engine
