#include "engine/subtree_fade.h"

#include "engine/painter_state_guard.h"
#include "engine/subtree_picture.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace vesk::engine {

namespace {

const QWidget* g_capturing = nullptr;

} // namespace

SubtreeFade::SubtreeFade(QWidget* host, bool keepPicture) : _host(host) {
    if (keepPicture) _picture = std::make_unique<SubtreePicture>();
}

SubtreeFade::~SubtreeFade() {
    if (fading() && _host) SubtreePicture::setLive(_host, false);
}

void SubtreeFade::setCapturing(const QWidget* widget) { g_capturing = widget; }

const QWidget* SubtreeFade::capturingWidget() { return g_capturing; }

bool SubtreeFade::capturing(const QWidget* subtree) {
    return g_capturing && subtree && (subtree == g_capturing || subtree->isAncestorOf(g_capturing));
}

void SubtreeFade::setContent(QWidget* content) {
    if (_content == content) return;
    _content = content;
    if (_picture) _picture->setContent(content);
    place();
}

void SubtreeFade::set(double opacity, double rise, double scale) {
    if (opacity == _opacity && rise == _rise && scale == _scale) return;
    const bool wasFading = fading();
    _opacity = opacity;
    _rise = rise;
    _scale = scale;
    if (fading() != wasFading) {
        // While it fades the host's picture changes every frame, also inside another's kept picture.
        SubtreePicture::setLive(_host, fading());
        if (_picture && !fading()) _picture->release();
        place();
        SubtreePicture::changed(_host); // the step into or out of the fade shows there once more
    }
    _host->update();
}

void SubtreeFade::place() {
    if (!_content) return;
    // Far outside the host, which clips it: not painted, not under the pointer, still shown.
    const QPoint away(-4 * std::max(_host->width(), 1) - 100000, 0);
    const SubtreePicture::QuietMove quiet(_content);
    _content->setGeometry(QRect(fading() ? away : QPoint(0, 0), _host->size()));
    _content->setProperty(kPaintedAtParentOrigin, fading() ? QVariant(true) : QVariant());
}

void SubtreeFade::takePicture() {
    if (_picture && _content && fading()) (void)_picture->image(SubtreePicture::paintRatio(_host));
}

void SubtreeFade::paint(QPainter& painter) const {
    // A panel inside that blurs its backdrop is taking it: the picture of itself is not beneath it.
    if (!fading() || !_content || _opacity <= 0 || capturing(_content)) return;
    const PainterStateGuard saved(painter);
    painter.setOpacity(painter.opacity() * _opacity);
    if (_picture) {
        // Kept on the device's own grid: unscaled, each frame is a plain copy at a whole pixel.
        const QImage& picture = _picture->image(SubtreePicture::deviceRatio(painter));
        if (_scale == 1) SubtreePicture::draw(painter, QPointF(0, _rise), picture);
        else paintScaled(painter, picture);
        return;
    }
    if (_content->size().isEmpty()) return;
    const double dpr = _host->devicePixelRatioF();
    QImage snapshot(_content->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    snapshot.setDevicePixelRatio(dpr);
    snapshot.fill(Qt::transparent);
    _content->render(&snapshot, QPoint(), QRegion(), QWidget::DrawChildren);
    paintScaled(painter, snapshot);
}

void SubtreeFade::paintScaled(QPainter& painter, const QImage& snapshot) const {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(QPointF(0, 0), QSizeF(_content->size())).center();
    painter.translate(centre.x(), centre.y() + _rise);
    painter.scale(_scale, _scale);
    painter.translate(-centre);
    painter.drawImage(QPointF(0, 0), snapshot);
}

} // namespace vesk::engine
