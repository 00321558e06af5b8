#include "engine/blur.h"

#include "engine/device_pixels.h"

#include <QCache>
#include <QDataStream>
#include <QIODevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk::engine {

double blurSigma(double blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

int blurMargin(double sigma) { return sigma > 0 ? int(std::ceil(sigma * 3)) : 0; }

namespace {

// Below this sigma (device pixels) three box passes are visibly coarse, so the exact kernel runs.
constexpr double kBoxFromSigma = 2.0;

// Box sizes whose three passes approximate a Gaussian of sigma (W3C filter effects).
std::vector<int> boxSizes(double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / double(-4 * lower - 4);
    const int count = int(std::lround(m));
    std::vector<int> sizes;
    sizes.reserve(3);
    for (int i = 0; i < 3; ++i) sizes.push_back(i < count ? lower : upper);
    return sizes;
}

// Outside the line a mask is empty; a picture's edge samples continue outwards (clamped).
enum class Edges { Empty, Clamped };

// A box's mean, (sum + width / 2) / width, through a multiply by 2^32 / width: a division for
// every sample of every pass costs more than the rest of the blur. Exact while
// 256 * width * width < 2^32; wider boxes (sigmas of thousands of pixels) divide.
constexpr int kWidestMultipliedBox = 4095;
std::uint64_t boxInverse(int width) { return (std::uint64_t(1) << 32) / std::uint64_t(width) + 1; }

// One running-sum box pass along a line of n samples spaced by stride.
void boxLine(const uint8_t* src, uint8_t* dst, int n, int stride, int radius, Edges edges) {
    if (radius <= 0) {
        for (int i = 0; i < n; ++i) dst[i * stride] = src[i * stride];
        return;
    }
    const int width = 2 * radius + 1;
    const bool clamped = edges == Edges::Clamped;
    auto at = [&](int i) -> int {
        if (i >= 0 && i < n) return src[i * stride];
        return clamped ? src[std::clamp(i, 0, n - 1) * stride] : 0;
    };
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += at(i);
    // Past either end: the edge sample, or nothing.
    const int before = clamped ? src[0] : 0, after = clamped ? src[(n - 1) * stride] : 0;
    const int half = width / 2;
    const std::uint64_t inverse = boxInverse(width);
    const bool multiply = width <= kWidestMultipliedBox;
    for (int i = 0; i < n; ++i) {
        dst[i * stride] = uint8_t(multiply ? int((std::uint64_t(sum + half) * inverse) >> 32) : (sum + half) / width);
        const int in = i + radius + 1, out = i - radius;
        sum += (in < n ? src[in * stride] : after) - (out >= 0 ? src[out * stride] : before);
    }
}

// The same pass down every column of h rows at once, a row at a time: boxLine along a column
// would read memory a whole row apart for each sample.
void boxColumns(const uint8_t* src, uint8_t* dst, int w, int h, int stride, int radius, Edges edges) {
    if (radius <= 0) {
        for (int y = 0; y < h; ++y) std::copy_n(src + size_t(y) * stride, w, dst + size_t(y) * stride);
        return;
    }
    const int width = 2 * radius + 1;
    const bool clamped = edges == Edges::Clamped;
    auto row = [&](int y) -> const uint8_t* {
        if (y >= 0 && y < h) return src + size_t(y) * stride;
        return clamped ? src + size_t(std::clamp(y, 0, h - 1)) * stride : nullptr;
    };
    std::vector<int> sums(size_t(w), 0);
    int* sum = sums.data();
    for (int i = -radius; i <= radius; ++i)
        if (const uint8_t* r = row(i))
            for (int x = 0; x < w; ++x) sum[x] += r[x];
    const int half = width / 2;
    const std::uint64_t inverse = boxInverse(width);
    const bool multiply = width <= kWidestMultipliedBox;
    for (int y = 0; y < h; ++y) {
        uint8_t* out = dst + size_t(y) * stride;
        if (multiply)
            for (int x = 0; x < w; ++x) out[x] = uint8_t((std::uint64_t(sum[x] + half) * inverse) >> 32);
        else
            for (int x = 0; x < w; ++x) out[x] = uint8_t((sum[x] + half) / width);
        if (const uint8_t* in = row(y + radius + 1))
            for (int x = 0; x < w; ++x) sum[x] += in[x];
        if (const uint8_t* gone = row(y - radius))
            for (int x = 0; x < w; ++x) sum[x] -= gone[x];
    }
}

void boxBlur(std::vector<uint8_t>& a, int w, int h, int stride, double sigma, Edges edges) {
    std::vector<uint8_t> b(a.size());
    for (int box : boxSizes(sigma)) {
        const int radius = (box - 1) / 2;
        for (int y = 0; y < h; ++y)
            boxLine(a.data() + size_t(y) * stride, b.data() + size_t(y) * stride, w, 1, radius, edges);
        boxColumns(b.data(), a.data(), w, h, stride, radius, edges);
    }
}

// The Gaussian integrated over each pixel (not sampled at its centre, which is too coarse for small
// sigmas), normalised, applied along rows then columns.
void exactBlur(std::vector<uint8_t>& a, int w, int h, int stride, double sigma, Edges edges) {
    const int radius = blurMargin(sigma);
    auto cumulative = [sigma](double x) { return 0.5 * std::erfc(-x / (sigma * std::sqrt(2.0))); };
    std::vector<float> kernel(2 * size_t(radius) + 1);
    // Indexed by the offset from the centre, -radius to radius.
    float* const tap = kernel.data() + radius;
    float total = 0;
    for (int i = -radius; i <= radius; ++i)
        total += tap[i] = float(cumulative(i + 0.5) - cumulative(i - 0.5));
    for (float& k : kernel) k /= total;
    std::vector<float> rows(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = a.data() + size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            if (edges == Edges::Clamped)
                for (int i = -radius; i <= radius; ++i)
                    sum += tap[i] * src[std::clamp(x + i, 0, w - 1)];
            else
                for (int i = std::max(-radius, -x); i <= std::min(radius, w - 1 - x); ++i)
                    sum += tap[i] * src[x + i];
            rows[size_t(y) * w + x] = sum;
        }
    }
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            float sum = 0;
            if (edges == Edges::Clamped)
                for (int i = -radius; i <= radius; ++i)
                    sum += tap[i] * rows[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            else
                for (int i = std::max(-radius, -y); i <= std::min(radius, h - 1 - y); ++i)
                    sum += tap[i] * rows[size_t(y + i) * w + x];
            a[size_t(y) * stride + x] = uint8_t(std::clamp(std::lround(sum), 0L, 255L));
        }
}

void blurMask(std::vector<uint8_t>& a, int w, int h, int stride, double sigma) {
    if (sigma < kBoxFromSigma) exactBlur(a, w, h, stride, sigma, Edges::Empty);
    else boxBlur(a, w, h, stride, sigma, Edges::Empty);
}

// How many rows away a row's blur looks: the kernel's radius, or the three boxes' radii.
int columnReach(double sigma) {
    if (sigma < kBoxFromSigma) return blurMargin(sigma);
    int reach = 0;
    for (int box : boxSizes(sigma)) reach += (box - 1) / 2;
    return reach;
}

// The longest run of identical rows, as [first, last).
std::pair<int, int> longestRunOfEqualRows(const std::vector<uint8_t>& a, int w, int h, int stride) {
    std::pair<int, int> longest{0, std::min(h, 1)};
    int start = 0;
    for (int y = 1; y <= h; ++y) {
        if (y < h
            && std::equal(a.begin() + std::ptrdiff_t(y) * stride, a.begin() + std::ptrdiff_t(y) * stride + w,
                          a.begin() + std::ptrdiff_t(y - 1) * stride))
            continue;
        if (y - start > longest.second - longest.first) longest = {start, y};
        start = y;
    }
    return longest;
}

} // namespace

QImage blurAlphaMask(const QImage& mask, double sigma) {
    QImage alpha = mask.format() == QImage::Format_Alpha8 ? mask : mask.convertToFormat(QImage::Format_Alpha8);
    alpha.detach();
    if (sigma <= 0 || alpha.isNull()) return alpha;
    const int w = alpha.width(), h = alpha.height();
    const int stride = int(alpha.bytesPerLine());
    std::vector<uint8_t> a(size_t(stride) * h);
    for (int y = 0; y < h; ++y) std::copy_n(alpha.constScanLine(y), w, a.data() + size_t(y) * stride);
    // A tall shape's middle rows are often all alike (a rounded box between its corners). A row
    // blurs the same wherever it lies, so their blurs are alike too, but within the blur's reach
    // of the run's ends: the run is blurred cut short to what that reach needs, and the rest of
    // it takes a middle row of the result. The same picture, for the work of a short one.
    const int reach = columnReach(sigma);
    const int kept = 2 * reach + 2;
    const auto [first, last] = longestRunOfEqualRows(a, w, h, stride);
    const int cut = last - first - kept;
    if (cut > kept) {
        const auto row = [stride](std::vector<uint8_t>& v, int y) { return v.begin() + std::ptrdiff_t(y) * stride; };
        std::vector<uint8_t> shorter(size_t(stride) * size_t(h - cut));
        std::copy(row(a, 0), row(a, first + kept), row(shorter, 0));
        std::copy(row(a, last), a.end(), row(shorter, first + kept));
        blurMask(shorter, w, h - cut, stride, sigma);
        const int middle = first + reach + 1;
        std::copy(row(shorter, 0), row(shorter, middle), row(a, 0));
        for (int y = middle; y < last - reach - 1; ++y)
            std::copy(row(shorter, middle), row(shorter, middle + 1), row(a, y));
        std::copy(row(shorter, last - reach - 1 - cut), shorter.end(), row(a, last - reach - 1));
    } else {
        blurMask(a, w, h, stride, sigma);
    }
    for (int y = 0; y < h; ++y) std::copy_n(a.data() + size_t(y) * stride, w, alpha.scanLine(y));
    return alpha;
}

QImage blurImage(const QImage& image, double sigma, BlurEdges edges) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out.detach();
    if (sigma <= 0 || out.isNull()) return out;
    const int w = out.width(), h = out.height();
    std::vector<uint8_t> plane(size_t(w) * h);
    const Edges mode = edges == BlurEdges::Clamped ? Edges::Clamped : Edges::Empty;
    for (int channel = 0; channel < 4; ++channel) {
        const int shift = channel * 8;
        for (int y = 0; y < h; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(out.constScanLine(y));
            for (int x = 0; x < w; ++x) plane[size_t(y) * w + x] = uint8_t((line[x] >> shift) & 0xff);
        }
        if (sigma < kBoxFromSigma) exactBlur(plane, w, h, w, sigma, mode);
        else boxBlur(plane, w, h, w, sigma, mode);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = (line[x] & ~(0xffu << shift)) | (QRgb(plane[size_t(y) * w + x]) << shift);
        }
    }
    // Channels rounded apart may end a little above their alpha, which premultiplied colour
    // cannot hold.
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = qAlpha(line[x]);
            line[x] = qRgba(std::min(qRed(line[x]), a), std::min(qGreen(line[x]), a), std::min(qBlue(line[x]), a), a);
        }
    }
    return out;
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
QCache<QByteArray, QImage>& shadowCache() {
    static QCache<QByteArray, QImage> cache(48 * 1024 * 1024);
    return cache;
}

thread_local ShadowPainter::UseScope* tUseScope = nullptr;

bool hasArea(const QRectF& r) { return r.width() > 0 && r.height() > 0; }

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, std::max(0.0, radius), std::max(0.0, radius));
    return path;
}

// Coordinates in a key, rounded well below a pixel: the same shape built at another place differs
// in the last bits.
qint32 quantized(double v) { return qint32(std::lround(v * 256)); }

void writePath(QDataStream& out, const QPainterPath& path, const QPointF& origin) {
    out << qint32(path.elementCount()) << qint32(path.fillRule());
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        out << qint8(e.type) << quantized(e.x - origin.x()) << quantized(e.y - origin.y());
    }
}

void writeBrush(QDataStream& out, const QBrush& brush, const QPointF& origin) {
    out << qint32(brush.style()) << quint64(brush.color().rgba64());
    const QGradient* g = brush.gradient();
    if (!g) return;
    out << qint32(g->type()) << qint32(g->spread()) << qint32(g->coordinateMode());
    for (const auto& stop : g->stops()) out << quantized(stop.first) << quint64(stop.second.rgba64());
    const QTransform t = brush.transform();
    out << quantized(t.m11()) << quantized(t.m12()) << quantized(t.m21()) << quantized(t.m22());
    auto point = [&](QPointF p) { out << quantized(p.x() - origin.x()) << quantized(p.y() - origin.y()); };
    switch (g->type()) {
    case QGradient::LinearGradient: {
        const auto* l = static_cast<const QLinearGradient*>(g);
        point(t.map(l->start()));
        point(t.map(l->finalStop()));
        break;
    }
    case QGradient::ConicalGradient: {
        const auto* c = static_cast<const QConicalGradient*>(g);
        point(t.map(c->center()));
        out << quantized(c->angle());
        break;
    }
    case QGradient::RadialGradient: {
        const auto* r = static_cast<const QRadialGradient*>(g);
        point(t.map(r->center()));
        point(t.map(r->focalPoint()));
        out << quantized(r->radius()) << quantized(r->focalRadius());
        break;
    }
    default: break;
    }
}

// Everything the image depends on, relative to where it is drawn.
QByteArray cacheKey(const BlurredShape& s, const QPointF& origin, QSize pixels, double dpr) {
    QByteArray key;
    key.reserve(1024);
    QDataStream out(&key, QIODevice::WriteOnly);
    out << dpr << s.sigma << qint32(s.keep) << pixels;
    writePath(out, s.shape, origin);
    writeBrush(out, s.brush, origin);
    if (s.keep != BlurredShape::Keep::All) writePath(out, s.clip, origin);
    return key;
}

} // namespace

QImage ShadowPainter::image(const BlurredShape& s, double dpr, QPointF* topLeft) {
    if (s.shape.isEmpty() || s.brush.style() == Qt::NoBrush) return {};
    if (s.brush.style() == Qt::SolidPattern && s.brush.color().alpha() == 0) return {};
    const double sigma = std::max(0.0, s.sigma) * dpr; // device pixels
    const int margin = blurMargin(sigma) + (sigma > 0 ? 0 : 1);
    // What shows, in device pixels on the device's own grid.
    QRectF shows = s.shape.controlPointRect();
    shows = QRectF(shows.topLeft() * dpr, shows.size() * dpr).adjusted(-margin, -margin, margin, margin);
    if (s.keep == BlurredShape::Keep::InsideClip) {
        const QRectF clip = s.clip.controlPointRect();
        shows &= QRectF(clip.topLeft() * dpr, clip.size() * dpr).adjusted(-1, -1, 1, 1);
    }
    const QRect pixels(QPoint(int(std::floor(shows.left())), int(std::floor(shows.top()))),
                       QPoint(int(std::ceil(shows.right())) - 1, int(std::ceil(shows.bottom())) - 1));
    if (pixels.isEmpty()) return {};
    const QPointF origin = QPointF(pixels.topLeft()) / dpr;
    if (topLeft) *topLeft = origin;

    const QByteArray key = cacheKey(s, origin, pixels.size(), dpr);
    if (tUseScope) tUseScope->_keys.push_back(key);
    if (QImage* cached = shadowCache().object(key)) return *cached;
    const auto kept = [&](QImage result) {
        result.setDevicePixelRatio(dpr);
        shadowCache().insert(key, new QImage(result), std::max<int>(1, int(result.sizeInBytes())));
        return result;
    };

    if (sigma <= 0 && s.keep != BlurredShape::Keep::InsideClip) {
        // Nothing to blur: the shape filled and the clip cut out directly, two passes instead of
        // five over the image (a spread ring that grows each frame is made anew each frame).
        QImage result(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        result.fill(Qt::transparent);
        {
            QPainter p(&result);
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(QTransform::fromScale(dpr, dpr) * QTransform::fromTranslate(-pixels.left(), -pixels.top()));
            p.fillPath(s.shape, s.brush);
            if (s.keep == BlurredShape::Keep::OutsideClip) {
                p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                p.fillPath(s.clip, Qt::black);
            }
        }
        return kept(std::move(result));
    }
    // The mask reaches a blur margin beyond what shows, so the blur near the edges sees the shape.
    const int pad = blurMargin(sigma);
    QImage mask(pixels.size() + QSize(2 * pad, 2 * pad), QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(QTransform::fromScale(dpr, dpr)
                       * QTransform::fromTranslate(pad - pixels.left(), pad - pixels.top()));
        p.fillPath(s.shape, Qt::black);
    }
    if (sigma > 0) mask = blurAlphaMask(mask, sigma);
    if (pad > 0) mask = mask.copy(pad, pad, pixels.width(), pixels.height());

    // Device pixels of the result, for brush and clip alike.
    const QTransform toPixels =
        QTransform::fromScale(dpr, dpr) * QTransform::fromTranslate(-pixels.left(), -pixels.top());
    QImage result(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    {
        QPainter p(&result);
        p.setTransform(toPixels);
        p.fillRect(toPixels.inverted().mapRect(QRectF(result.rect())), s.brush);
        p.resetTransform();
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, mask);
        if (s.keep != BlurredShape::Keep::All) {
            QImage clip(pixels.size(), QImage::Format_Alpha8);
            clip.fill(0);
            QPainter cp(&clip);
            cp.setRenderHint(QPainter::Antialiasing);
            cp.setTransform(toPixels);
            cp.fillPath(s.clip, Qt::black);
            cp.end();
            p.setCompositionMode(s.keep == BlurredShape::Keep::InsideClip ? QPainter::CompositionMode_DestinationIn
                                                                          : QPainter::CompositionMode_DestinationOut);
            p.drawImage(0, 0, clip);
        }
    }
    return kept(std::move(result));
}

namespace {

// The image paint() draws for `shape` with `painter`, and whether it goes on the device's own grid
// (at `topLeft` in device pixels) or through the painter's transform (`topLeft` logical).
QImage shapeImage(const QPainter& painter, const BlurredShape& shape, QPointF* topLeft, bool* onGrid) {
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform toDevice = painter.deviceTransform();
    *onGrid = !(toDevice.type() > QTransform::TxScale || std::abs(toDevice.m11() - toDevice.m22()) > 1e-9
                || toDevice.m11() <= 0);
    // Turned or stretched: rendered at the pixel ratio and drawn through the transform.
    if (!*onGrid) return ShadowPainter::image(shape, dpr, topLeft);
    // On the device's own grid and scale, so it lands pixel for pixel however the painter is moved
    // or scaled.
    BlurredShape onDevice;
    onDevice.shape = toDevice.map(shape.shape);
    onDevice.brush = shape.brush;
    onDevice.brush.setTransform(shape.brush.transform() * toDevice);
    onDevice.sigma = shape.sigma * toDevice.m11();
    onDevice.keep = shape.keep;
    if (shape.keep != BlurredShape::Keep::All) onDevice.clip = toDevice.map(shape.clip);
    return ShadowPainter::image(onDevice, 1, topLeft);
}

} // namespace

void ShadowPainter::paint(QPainter& painter, const BlurredShape& shape) {
    QPointF topLeft;
    bool onGrid = false;
    const QImage img = shapeImage(painter, shape, &topLeft, &onGrid);
    if (img.isNull()) return;
    if (onGrid) drawDevicePixels(painter, topLeft.toPoint(), img);
    else painter.drawImage(topLeft, img);
}

void ShadowPainter::prepare(QPainter& painter, const QRectF& rect, double cornerRadius, const Shadow& shadow) {
    QPointF topLeft;
    bool onGrid = false;
    (void)shapeImage(painter, boxShadow(rect, cornerRadius, shadow), &topLeft, &onGrid);
}

BlurredShape ShadowPainter::boxShadow(const QRectF& rect, double cornerRadius, const Shadow& shadow) {
    BlurredShape s;
    if (!hasArea(rect) || shadow.color.alpha() == 0) return s;
    const double r = std::clamp(cornerRadius, 0.0, std::min(rect.width(), rect.height()) / 2);
    s.brush = shadow.color;
    s.sigma = shadow.sigma;
    s.clip = roundedRect(rect, r);
    if (!shadow.inset) {
        const QRectF grown = rect.adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread);
        if (!hasArea(grown)) return s;
        s.shape = roundedRect(grown.translated(shadow.offset), r + shadow.spread);
        s.keep = BlurredShape::Keep::OutsideClip;
        return s;
    }
    // The colour fills everything around the hole, far enough out that the blur does not fade it
    // inside the shape.
    const double reach = 3 * std::max(0.0, shadow.sigma) + std::abs(shadow.spread) + std::abs(shadow.offset.x())
                         + std::abs(shadow.offset.y()) + 8;
    s.shape.addRect(rect.adjusted(-reach, -reach, reach, reach));
    const QRectF hole = rect.adjusted(shadow.spread, shadow.spread, -shadow.spread, -shadow.spread);
    if (hasArea(hole)) s.shape.addPath(roundedRect(hole.translated(shadow.offset), r - shadow.spread));
    s.shape.setFillRule(Qt::OddEvenFill);
    s.keep = BlurredShape::Keep::InsideClip;
    return s;
}

void ShadowPainter::paint(QPainter& painter, const QRectF& rect, double cornerRadius, const Shadow& shadow) {
    paint(painter, boxShadow(rect, cornerRadius, shadow));
}

QMarginsF ShadowPainter::extent(const Shadow& shadow) {
    if (shadow.inset || shadow.color.alpha() == 0) return {};
    const double reach = 3 * std::max(0.0, shadow.sigma) + std::max(0.0, shadow.spread);
    const double dx = shadow.offset.x(), dy = shadow.offset.y();
    return QMarginsF(std::max(0.0, reach - dx), std::max(0.0, reach - dy), std::max(0.0, reach + dx),
                     std::max(0.0, reach + dy));
}

void ShadowPainter::clearCache() { shadowCache().clear(); }

ShadowPainter::UseScope::UseScope() : _outer(tUseScope) { tUseScope = this; }

ShadowPainter::UseScope::~UseScope() {
    tUseScope = _outer;
    // What an enclosing picture paints is its use too.
    if (_outer) _outer->_keys.insert(_outer->_keys.end(), _keys.begin(), _keys.end());
}

void ShadowPainter::UseScope::forget() {
    for (const QByteArray& key : _keys) shadowCache().remove(key);
    _keys.clear();
}

int ShadowPainter::cacheCount() { return int(shadowCache().count()); }

qint64 ShadowPainter::cacheBytes() { return shadowCache().totalCost(); }

qint64 ShadowPainter::cacheBytes(const std::vector<QByteArray>& keys) {
    qint64 bytes = 0;
    for (const QByteArray& key : keys)
        if (const QImage* image = shadowCache().object(key)) bytes += image->sizeInBytes();
    return bytes;
}

void ShadowPainter::forget(const std::vector<QByteArray>& keys) {
    for (const QByteArray& key : keys) shadowCache().remove(key);
}

} // namespace vesk::engine
