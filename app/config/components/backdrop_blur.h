#pragma once

#include <QByteArray>
#include <QImage>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>

#include <functional>

class QPainter;
class QRectF;
class QWidget;

namespace vesk {

// What our own window painted beneath a widget, blurred: the backdrop a blurred glass panel
// shows through its glass. The widgets beneath are rendered into a snapshot (the widget's own
// subtree and glass left out) and blurred with the engine's Gaussian. The snapshot is taken when
// the widget shows or its place, the window's size or the pixel ratio change, when an ancestor
// says its own painting changed (invalidate), and where a widget beneath repainted on its own;
// it is blurred only when it differs, so a panel whose own content animates costs no blur. A
// repaint of the whole window (an expose, a render of it) repaints what did not change too: it
// is checked once the painting is over. Other programs' windows are not ours to read: a widget
// that is a window has no backdrop.
class BackdropBlur : public QObject {
public:
    // Paints the glass over `box` in the painter's coordinates.
    using GlassFunction = std::function<void(QPainter& painter, const QRectF& box)>;

    BackdropBlur(QWidget* widget, double sigma);
    ~BackdropBlur() override;

    void setSigma(double sigma);
    [[nodiscard]] double sigma() const { return _sigma; }
    // The blurred backdrop over `box` (the widget's rectangle in the painter), inside its rounded
    // rectangle of `radius`.
    void paint(QPainter& painter, const QRectF& box, double radius);
    // Over an opaque backdrop, the snapshot, its blur and `glass` composed into one opaque picture
    // (over `box` grown by `room`, inside the window), drawn as a plain copy; the picture is made
    // again when the backdrop changes or `glassKey` does. False, having painted nothing, where it
    // cannot be: a backdrop that is not opaque, a fading or scaled painting, a fractional ratio.
    bool paintComposed(QPainter& painter, const QRectF& box, double radius, const QMargins& room,
                       const QByteArray& glassKey, const GlassFunction& glass);
    // The painting of an ancestor of the widgets inside `subtree` changed (a dim fading in): their
    // backdrops are taken again.
    static void invalidate(const QWidget* subtree);

    // How many times the snapshot was blurred, and the last blur over the widget's rectangle.
    [[nodiscard]] int blurCount() const { return _blurs; }
    [[nodiscard]] const QImage& blurred() const { return _blurred; }

    // True while the backdrop of a widget inside `subtree` is being taken: what `subtree` would
    // paint of itself then is not beneath it.
    [[nodiscard]] static bool capturing(const QWidget* subtree);
    // Marks a subtree that stands out of sight while a picture of it is painted at its parent's
    // origin, so the widgets in it blur what lies beneath that picture.
    static void setPaintedAtParentOrigin(QWidget* subtree, bool painted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the widget shows in its window, and the part of the window its blur reads.
    [[nodiscard]] QRect shownRect() const;
    [[nodiscard]] QRect readArea() const;
    void refresh(const QRect& area, double dpr);
    // Takes again the part of the snapshot under `news`; blurs again when it differs.
    void refreshPart(const QRegion& news);
    void blurSnapshot();
    // Brings the snapshot and its blur up to date for a painting of the widget at `box`.
    void prepare(QPainter& painter, const QRectF& box);
    [[nodiscard]] bool composable(const QPainter& painter) const;
    bool drawComposed(QPainter& painter, const QRectF& box) const;
    // The snapshot on the scheduler, once the painting under way is over.
    void later();
    void repaintShown() const;

    QPointer<QWidget> _widget;
    double _sigma = 0;
    bool _dirty = true;
    bool _posted = false;
    QRegion _news; // in window coordinates
    QMargins _room; // how far the composed picture reaches beyond the widget
    QRect _area;
    QSize _windowSize;
    double _dpr = 0;
    double _laterDpr = 0; // the ratio a snapshot taken later is for
    QImage _snapshot;
    QImage _blurred; // over the widget's own rectangle
    int _blurs = 0;
    QImage _composed; // opaque, on the window's device grid
    QRect _composedRect; // in window coordinates
    QByteArray _composedKey;
    int _composedBlurs = -1;
};

} // namespace vesk
