#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>

class QPainter;
class QPointF;
class QWidget;

namespace vesk::engine {

// A picture of a subtree that stands out of sight, kept while a transition shows it: each time it
// is asked for, only the rectangles of its live descendants (what moves on its own: a demo, a
// count, a nested fade) are painted anew, so a frame costs a copy instead of a whole render. After
// a key, a focus change or a caret's timer the widget concerned is painted anew as well, and after
// a change of layout or look (a resize, a child shown or hidden) the whole picture is taken again.
class SubtreePicture : public QObject {
public:
    explicit SubtreePicture(QWidget* content = nullptr);
    ~SubtreePicture() override;

    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return _content; }
    // An opaque colour the content always stands on: the picture is taken over it, opaque, so
    // drawing it is a plain copy instead of a blend. Invalid (the default): a transparent picture.
    void setGround(const QColor& ground);
    // The content as it looks now, at `dpr`; with `shown` (in the content's coordinates) only
    // that part is sure to be up to date, the rest follows once it shows.
    [[nodiscard]] const QImage& image(double dpr, const QRect& shown = QRect());
    // The next image is a whole new picture.
    void invalidate() { _stale = true; }
    // Drops the picture: the transition is over.
    void release();
    // How many whole pictures were taken.
    [[nodiscard]] int takes() const { return _takes; }

    // The pixel ratio pictures were last drawn at (the screen's, or an image's a test renders
    // into), else the widget's: a picture taken ahead of its first frame is taken at it.
    [[nodiscard]] static double paintRatio(const QWidget* widget);
    // The device pixels per unit `painter` paints at (a render into an image of another ratio
    // included).
    [[nodiscard]] static double deviceRatio(const QPainter& painter);

    // Draws a picture of this kind with its top left at `at`: a plain copy where the painter maps
    // it onto whole device pixels of its own ratio, else scaled (a render into another ratio).
    static void draw(QPainter& painter, const QPointF& at, const QImage& picture);

    // A widget that changed by itself (no event told of it): kept pictures holding it paint it anew.
    static void changed(QWidget* widget);

    // While one lives, moves of `widget` (a fade putting its content out of sight and back) change
    // no kept picture's layout: only the area of the widget's parent is painted anew.
    class QuietMove {
    public:
        explicit QuietMove(QWidget* widget);
        ~QuietMove();
        QuietMove(const QuietMove&) = delete;
        QuietMove& operator=(const QuietMove&) = delete;

    private:
        QWidget* _previous;
    };

    // A widget that changes from frame to frame by itself; kept pictures paint its rectangle anew.
    static void setLive(QWidget* widget, bool live);
    [[nodiscard]] static bool isLive(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void take(double dpr);
    void refreshLive(const QRect& shown);
    void watch(bool on);
    [[nodiscard]] QRegion areaOf(const QWidget* widget) const;

    QPointer<QWidget> _content;
    QImage _image;
    QColor _ground;
    QRegion _dirty;
    bool _stale = true;
    bool _watching = false;
    int _takes = 0;
};

} // namespace vesk::engine
