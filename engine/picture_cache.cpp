#include "engine/picture_cache.h"

#include "engine/blur.h"
#include "engine/device_pixels.h"
#include "engine/painter_state_guard.h"
#include "engine/text_layout.h"

#include <QCache>
#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::engine {

namespace {

// A kept picture, and the shadows painted with it that are still in the shadow cache (those of a
// content that comes back in motion).
struct Kept {
    QImage image;
    std::vector<QByteArray> shadows;
};

QCache<QByteArray, Kept>& pictures() {
    static QCache<QByteArray, Kept> cache(32 * 1024 * 1024);
    return cache;
}

// A key painted once lately, with the shadows that paint left in the shadow cache for the second
// paint, which keeps the picture. Its record takes them along when it goes: a motion paints each
// frame once, and its frames' shadows would otherwise fill the shadow cache.
thread_local int tMotionScopes = 0;

struct Seen {
    std::vector<QByteArray> shadows;
    ~Seen() { ShadowPainter::forget(shadows); }
};

// Costs count a key and each 8 KiB of the shadows it holds: at most 1024 keys, or 8 MiB of
// shadows of pictures not kept (a window's panels and controls, painted once, wait for their
// second paint together).
constexpr int kSeenCost = 1024;
constexpr qint64 kSeenShadowBytesPerCost = 8 * 1024;

QCache<QByteArray, Seen>& seen() {
    // Made after the shadow cache, so it is gone before that at exit.
    [[maybe_unused]] static const int shadowsFirst = ShadowPainter::cacheCount();
    static QCache<QByteArray, Seen> cache(kSeenCost);
    return cache;
}

// One record costs at most a sixteenth of them. A record that cost the whole cache would push out
// every other one, and the next one it: pictures that share a large shadow (a tall panel painted in
// bands) would each evict the others' records and never be kept, blurring that shadow anew each frame.
constexpr int kSeenRecordCostLimit = kSeenCost / 16;

void noteSeen(const QByteArray& full, std::vector<QByteArray> shadows) {
    const qint64 bytes = ShadowPainter::cacheBytes(shadows);
    const int cost = int(std::min<qint64>(kSeenRecordCostLimit, 1 + bytes / kSeenShadowBytesPerCost));
    seen().insert(full, new Seen{std::move(shadows)}, cost);
}

qint32 quantizedFine(double v) { return qint32(std::lround(v * 1024)); }

// The cached picture of `full`, else `make`'s, kept once the key comes a second time. A kept
// picture holds the shadows it was painted with, so those leave the shadow cache.
QImage cachedOr(const QByteArray& full, const std::function<QImage()>& make,
                PictureCache::Shadows kept = PictureCache::Shadows::release, bool motion = false) {
    if (const Kept* picture = pictures().object(full)) return picture->image;
    ShadowPainter::UseScope shadows;
    QImage fresh = make();
    if (motion) {
        shadows.forget();
        return fresh;
    }
    if (std::unique_ptr<Seen> record{seen().take(full)}) {
        record->shadows.clear(); // this paint's own now decide
        auto* picture = new Kept{fresh, {}};
        if (kept == PictureCache::Shadows::release) shadows.forget();
        else picture->shadows = shadows.keys();
        pictures().insert(full, picture, std::max<int>(1, int(fresh.sizeInBytes())));
    } else {
        noteSeen(full, shadows.keys());
    }
    return fresh;
}

// A key with what paint() appends: four quantized values, a size and the ground (a flag and a
// colour), so one key names its pictures over every ground apart.
qsizetype fullKeyLength(const QByteArray& key) {
    return key.size() + 4 * qsizetype(sizeof(qint32)) + 2 * 4 + 1 + qsizetype(sizeof(quint64));
}

// A picture of `draw` on the device's grid, over `ground` when given.
void paintPicture(QPainter& painter, const QByteArray& key, const QRectF& area, const PictureCache::Draw& draw,
                  PictureCache::Shadows shadows, const std::optional<QColor>& ground) {
    if (area.isEmpty() || !draw) return;
    const QTransform toDevice = painter.deviceTransform();
    const double sx = toDevice.m11(), sy = toDevice.m22();
    if (toDevice.type() > QTransform::TxScale || sx <= 0 || sy <= 0) {
        // Turned or mirrored: no grid to keep a picture on.
        const PainterStateGuard saved(painter);
        painter.translate(area.topLeft());
        if (ground) painter.fillRect(QRectF(QPointF(0, 0), area.size()), *ground);
        draw(painter);
        return;
    }
    const QRectF device = toDevice.mapRect(area);
    const QRect pixels(QPoint(int(std::floor(device.left())), int(std::floor(device.top()))),
                       QPoint(int(std::ceil(device.right())) - 1, int(std::ceil(device.bottom())) - 1));
    if (pixels.isEmpty()) return;
    const QPointF phase = device.topLeft() - QPointF(pixels.topLeft());

    QByteArray full = key;
    {
        QDataStream out(&full, QIODevice::Append);
        out << quantizedFine(sx) << quantizedFine(sy) << quantizedFine(phase.x()) << quantizedFine(phase.y())
            << pixels.size() << quint8(ground.has_value()) << quint64(ground ? ground->rgba64() : QRgba64());
    }
    Q_ASSERT(full.size() == fullKeyLength(key));

    std::optional<QStringList> drawnTexts;
    const QImage image = cachedOr(full, [&] {
        QImage fresh(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        fresh.fill(ground ? *ground : QColor(Qt::transparent));
        QPainter p(&fresh);
        p.setRenderHints(painter.renderHints());
        p.setTransform(QTransform(sx, 0, 0, sy, phase.x(), phase.y()));
        {
            const TextLayout::PaintedTextCapture capture;
            draw(p);
            if (TextLayout::recordsPaintedTexts()) drawnTexts = capture.texts();
        }
        p.end();
        // Opaque premultiplied pixels are the same bits without alpha: drawn as a plain copy.
        if (ground && ground->alpha() == 255) (void)fresh.reinterpretAsFormat(QImage::Format_RGB32);
        return fresh;
    }, shadows, tMotionScopes > 0);
    if (TextLayout::recordsPaintedTexts()) {
        // A kept picture's texts count as painted each time it is drawn.
        static QHash<QByteArray, QStringList> texts;
        if (drawnTexts) {
            if (texts.size() > 4096) texts.clear();
            texts.insert(full, *drawnTexts);
        }
        TextLayout::notePainted(painter, drawnTexts ? *drawnTexts : texts.value(full));
    }
    drawDevicePixels(painter, pixels.topLeft(), image);
}

} // namespace

void PictureCache::paint(QPainter& painter, const QByteArray& key, const QRectF& area, const Draw& draw,
                         Shadows shadows) {
    paintPicture(painter, key, area, draw, shadows, std::nullopt);
}

void PictureCache::paintOver(QPainter& painter, const QByteArray& key, const QRectF& area, const QColor& ground,
                             const Draw& draw) {
    paintPicture(painter, key, area, draw, Shadows::release, ground.toRgb());
}

QImage PictureCache::picture(const QByteArray& key, const QSizeF& size, double scale, const Draw& draw) {
    if (size.isEmpty() || scale <= 0 || !draw) return {};
    const QSize pixels = (size * scale).toSize().expandedTo(QSize(1, 1));
    QByteArray full = key;
    {
        QDataStream out(&full, QIODevice::Append);
        out << QByteArrayLiteral("picture") << quantizedFine(scale) << pixels;
    }
    return cachedOr(full, [&] {
        QImage fresh(pixels, QImage::Format_ARGB32_Premultiplied);
        fresh.setDevicePixelRatio(scale);
        fresh.fill(Qt::transparent);
        QPainter p(&fresh);
        p.setRenderHint(QPainter::Antialiasing); // the image's pixel ratio scales the painter
        draw(p);
        return fresh;
    });
}

void drawDevicePixels(QPainter& painter, const QPoint& devicePixel, const QImage& image) {
    const PainterStateGuard saved(painter);
    // The world transform that cancels the pixel ratio and the redirection to the widget; the
    // clip stays, kept in device coordinates.
    painter.resetTransform();
    painter.setWorldTransform(painter.deviceTransform().inverted());
    // A copy needs no filtering; with smooth transforms on, Qt takes the span path even for a
    // plain copy and splits it across its thread pool, the frame waiting for the pool.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The image's own pixel ratio is left out: its pixels are the device's.
    painter.drawImage(QRectF(QPointF(devicePixel), QSizeF(image.size())), image, QRectF(image.rect()));
}

PictureCache::MotionScope::MotionScope() { ++tMotionScopes; }

PictureCache::MotionScope::~MotionScope() { --tMotionScopes; }

void PictureCache::forget(const QByteArray& key) {
    // What paint() appends to a key has a fixed length, so a longer key is never taken for it.
    const qsizetype length = fullKeyLength(key);
    // Its shadows go too: a size painted once (a panel that grew again before its next paint)
    // would otherwise leave them in the shadow cache until that fills up.
    for (const QByteArray& full : pictures().keys())
        if (full.size() == length && full.startsWith(key)) {
            ShadowPainter::forget(pictures().object(full)->shadows);
            pictures().remove(full);
        }
    for (const QByteArray& full : seen().keys())
        if (full.size() == length && full.startsWith(key)) seen().remove(full);
}

void PictureCache::clear() {
    pictures().clear();
    seen().clear();
}

int PictureCache::count() { return int(pictures().count()); }

} // namespace vesk::engine
