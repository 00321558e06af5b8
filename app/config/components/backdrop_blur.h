#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>

class QPainter;
class QRectF;
class QWidget;

namespace vesk {

// What our own window painted beneath a widget, blurred: the backdrop a blurred glass panel
// shows through its glass. The widgets beneath are rendered into a snapshot (the widget's own
// subtree and glass left out) and blurred with the engine's Gaussian. A new snapshot is taken
// only after something beneath painted where it lies, and blurred only when it differs, so a
// panel whose own content animates costs no blur. Other programs' windows are not ours to read:
// a widget that is a window has no backdrop.
class BackdropBlur : public QObject {
public:
    BackdropBlur(QWidget* widget, double sigma);
    ~BackdropBlur() override;

    void setSigma(double sigma);
    [[nodiscard]] double sigma() const { return _sigma; }
    // The blurred backdrop over `box` (the widget's rectangle in the painter), inside its rounded
    // rectangle of `radius`.
    void paint(QPainter& painter, const QRectF& box, double radius);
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
    [[nodiscard]] QImage renderBeneath(const QRect& area, double dpr) const;
    void refresh(const QRect& area, double dpr);
    // The snapshot on the scheduler, once the painting under way is over.
    void later();
    void repaintShown() const;

    QPointer<QWidget> _widget;
    double _sigma = 0;
    bool _dirty = true;
    bool _posted = false;
    QRect _area;
    double _dpr = 0;
    QImage _snapshot;
    QImage _blurred; // over the widget's own rectangle
    int _blurs = 0;
};

} // namespace vesk
