#pragma once

#include "app/config/components/vesk_motion.h"
#include "engine/ticker.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace vesk {

// Holds one content widget; a new content fades in over the old one's last picture, which fades
// out, linearly over `duration`. Under reduce-motion the new content shows at once.
class CrossFade : public QWidget {
    Q_OBJECT
public:
    explicit CrossFade(std::chrono::milliseconds duration, QWidget* content = nullptr, QWidget* parent = nullptr);

    // Takes the new content; the old one is deleted.
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return _content; }
    // 1 once the new content stands alone.
    [[nodiscard]] double progress() const { return _t; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setProgress(double t);

    std::chrono::milliseconds _duration;
    QPointer<QWidget> _content;
    QImage _old;
    double _t = 1;
    SubtreeFade _fade{this, true};
    engine::Animation _animation;
};

} // namespace vesk
