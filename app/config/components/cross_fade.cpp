/*
 * Swaps one child widget for another, painting a picture of the outgoing one under the incoming
 * one. setContent takes the picture, replaces the child and starts the animation; each tick goes
 * through setProgress, which hands the value to both sides and repaints. Size questions are
 * answered by the current content, since no layout here manages it.
 */
#include "app/config/components/cross_fade.h"

#include "app/config/components/glass_painter.h"
#include "engine/curves.h"
#include "engine/painter_state_guard.h"

#include <QEvent>
#include <QPainter>

namespace vesk {

CrossFade::CrossFade(std::chrono::milliseconds duration, QWidget* content, QWidget* parent)
    : QWidget(parent), _duration(duration) {
    if (!content) return;
    _content = content;
    content->setParent(this);
    content->installEventFilter(this);
    content->show();
    _fade.setContent(content);
}

void CrossFade::setContent(QWidget* content) {
    if (content == _content) return;
    _old = QImage();
    if (_content && !reduceMotion() && isVisible() && width() > 0 && height() > 0) {
        const double dpr = devicePixelRatioF();
        _old = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        _old.setDevicePixelRatio(dpr);
        _old.fill(Qt::transparent);
        // What shows now, a fade in progress included.
        render(&_old, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    // Comes after the picture is taken, since rendering needs the old child alive.
    delete _content;
    _content = content;
    if (content) {
        content->setParent(this);
        content->installEventFilter(this);
        content->show();
    }
    _fade.setContent(content);
    updateGeometry();
    // No picture means no earlier content, reduced motion, a hidden widget or an empty size: the
    // new content then stands at full progress at once.
    if (_old.isNull()) {
        _animation.stop();
        setProgress(1);
        return;
    }
    setProgress(0);
    _fade.takePicture();
    _animation.start(
        0, 1, _duration, [this](double t) { setProgress(t); }, engine::curves::linear,
        [this] {
            _old = QImage();
            update();
        });
}

void CrossFade::setProgress(double t) {
    _t = t;
    _fade.set(t, 0);
    update();
}

QSize CrossFade::sizeHint() const { return _content ? _content->sizeHint() : QSize(); }
QSize CrossFade::minimumSizeHint() const { return _content ? _content->minimumSizeHint() : QSize(); }
bool CrossFade::hasHeightForWidth() const { return _content && _content->hasHeightForWidth(); }
int CrossFade::heightForWidth(int width) const { return _content ? _content->heightForWidth(width) : 0; }

void CrossFade::resizeEvent(QResizeEvent*) { _fade.place(); }

void CrossFade::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!_old.isNull() && _t < 1) {
        const engine::PainterStateGuard saved(p);
        // At progress 0.25 the old picture is drawn at 0.75, beneath the new content.
        p.setOpacity(1 - _t);
        p.drawImage(QPointF(0, 0), _old);
    }
    _fade.paint(p);
}

bool CrossFade::eventFilter(QObject* watched, QEvent* event) {
    // A change inside the content may alter its size hint, which this widget passes on, so the
    // parent layout must ask again.
    if (watched == _content && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk
