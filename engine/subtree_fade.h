#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QImage;
class QPainter;

namespace vesk::engine {

class SubtreePicture;

// Paints a subtree faded, lowered and scaled about its centre as one picture. While it fades, the real widgets stand
// out of sight, still shown (they keep running and keep the focus), and the host paints a snapshot of them each frame.
// Qt's graphics effects cannot do this: a parent skips painting under opaque descendants, so a faded subtree would show
// holes.
class SubtreeFade {
public:
    // Marks a subtree that stands out of sight while its picture is painted at its parent's origin.
    static constexpr const char* kPaintedAtParentOrigin = "veskPaintedAtParentOrigin";

    // With `keepPicture` the picture taken as the fade begins serves every frame (its live parts
    // painted anew); otherwise each frame renders the subtree again.
    explicit SubtreeFade(QWidget* host, bool keepPicture = false);
    ~SubtreeFade();
    SubtreeFade(const SubtreeFade&) = delete;
    SubtreeFade& operator=(const SubtreeFade&) = delete;

    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return _content; }
    void set(double opacity, double rise, double scale = 1);
    [[nodiscard]] bool fading() const { return _opacity < 1 || _rise != 0 || _scale != 1; }
    // Puts the content over the host, or out of sight while it fades; call on every resize.
    void place();
    void paint(QPainter& painter) const;
    // With a kept picture, takes it now (as the fade begins), so the fade's frames only copy it.
    void takePicture();

    // The widget whose backdrop is being rendered from what lies beneath it, while that lasts: a
    // fading subtree that holds it does not paint its picture, which is not beneath it.
    static void setCapturing(const QWidget* widget);
    [[nodiscard]] static const QWidget* capturingWidget();
    [[nodiscard]] static bool capturing(const QWidget* subtree);

private:
    void paintScaled(QPainter& painter, const QImage& snapshot) const;

    QWidget* _host;
    QPointer<QWidget> _content;
    std::unique_ptr<SubtreePicture> _picture;
    double _opacity = 1;
    double _rise = 0;
    double _scale = 1;
};

} // namespace vesk::engine
