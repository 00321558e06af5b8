#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRectF>

#include <functional>

class QPainter;

namespace vesk::engine {

// Pictures that cost much to paint and are often painted again unchanged (a control's glass at
// rest, repainted whenever its content changes): drawn into an image on the device's own pixel
// grid and scale, and kept once a key is painted a second time, so a picture seen only once (a
// frame of a blend) does not crowd the cache. The whole picture is composited as one, so the
// painter's opacity applies to it as a group. Bounded by bytes.
class PictureCache {
public:
    // Paints in logical coordinates with `area`'s top-left at (0, 0); must stay inside `area`.
    using Draw = std::function<void(QPainter& painter)>;

    // A kept picture holds the shadows painted into it, so it takes them out of the shadow cache;
    // a content that comes back in motion (a layer keyed by values that animate, painted afresh
    // on each such frame) keeps them there instead, or each return would blur them again.
    enum class Shadows { release, keep };

    // While one lives on this thread, what paint() paints is a frame of a change of size or scale,
    // which will not be painted again at that size: it comes from a picture already kept or is
    // drawn afresh, and nothing of it is kept, its shadows included.
    class MotionScope {
    public:
        MotionScope();
        ~MotionScope();
        MotionScope(const MotionScope&) = delete;
        MotionScope& operator=(const MotionScope&) = delete;
    };

    // `key` names what `draw` paints, independent of where: the position, scale and pixel ratio are
    // added to it here.
    static void paint(QPainter& painter, const QByteArray& key, const QRectF& area, const Draw& draw,
                      Shadows shadows = Shadows::release);
    // The same, `draw` painting over the opaque `ground`, which fills every pixel of the picture
    // first: an opaque picture, which the canvas copies instead of blending. For content that lies
    // on that colour alone. The ground is part of the picture's name, and forget() takes the key's
    // pictures over every ground.
    static void paintOver(QPainter& painter, const QByteArray& key, const QRectF& area, const QColor& ground,
                          const Draw& draw);
    // The picture `draw` paints over `size` at `scale` device pixels a logical one (pixel ratio
    // `scale`), kept as paint() keeps its pictures: for content that is drawn scaled for a while
    // (a pop), which then costs one scaled picture a frame instead of its whole painting.
    [[nodiscard]] static QImage picture(const QByteArray& key, const QSizeF& size, double scale, const Draw& draw);

    // Drops the pictures painted under `key`, at any place, scale or pixel ratio: what a control
    // that changed size painted before will not be painted again.
    static void forget(const QByteArray& key);
    static void clear();
    [[nodiscard]] static int count();
};

} // namespace vesk::engine
