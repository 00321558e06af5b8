#include "engine/subtree_picture.h"

#include "engine/device_pixels.h"
#include "engine/outer_layer.h"
#include "engine/painter_state_guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vesk::engine {

namespace {

// The widgets that change by themselves now; few at a time.
std::vector<QPointer<QWidget>>& liveWidgets() {
    static std::vector<QPointer<QWidget>> widgets;
    return widgets;
}

// The widget an event concerns: the receiver, or for a helper object (a text control's caret
// timer) the widget it belongs to.
QWidget* widgetOf(QObject* object) {
    for (QObject* o = object; o; o = o->parent())
        if (o->isWidgetType()) return static_cast<QWidget*>(o);
    return nullptr;
}

double g_lastRatio = 0;

// The widget a fade is moving now (see QuietMove).
QWidget* g_quietMove = nullptr;

// The pictures kept now.
std::vector<SubtreePicture*>& keptPictures() {
    static std::vector<SubtreePicture*> pictures;
    return pictures;
}

} // namespace

double SubtreePicture::paintRatio(const QWidget* widget) {
    return g_lastRatio > 0 ? g_lastRatio : widget ? widget->devicePixelRatioF() : 1.0;
}

double SubtreePicture::deviceRatio(const QPainter& painter) {
    const QTransform toDevice = painter.deviceTransform();
    if (toDevice.type() <= QTransform::TxScale && toDevice.m11() == toDevice.m22() && toDevice.m11() > 0)
        return toDevice.m11();
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

SubtreePicture::SubtreePicture(QWidget* content) : _content(content) {}

SubtreePicture::QuietMove::QuietMove(QWidget* widget) : _previous(g_quietMove) { g_quietMove = widget; }

SubtreePicture::QuietMove::~QuietMove() { g_quietMove = _previous; }

void SubtreePicture::draw(QPainter& painter, const QPointF& at, const QImage& picture) {
    const QTransform toDevice = painter.deviceTransform();
    const double ratio = picture.devicePixelRatio();
    if (toDevice.type() <= QTransform::TxScale && toDevice.m11() == ratio && toDevice.m22() == ratio)
        drawDevicePixels(painter, toDevice.map(at).toPoint(), picture);
    else {
        const PainterStateGuard saved(painter);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(at, picture);
    }
}

void SubtreePicture::setGround(const QColor& ground) {
    const QColor opaque = ground.isValid() && ground.alpha() == 255 ? ground : QColor();
    if (opaque == _ground) return;
    _ground = opaque;
    _stale = true;
}

SubtreePicture::~SubtreePicture() { watch(false); }

void SubtreePicture::setContent(QWidget* content) {
    if (content == _content) return;
    _content = content;
    release();
}

void SubtreePicture::setLive(QWidget* widget, bool live) {
    if (!widget) return;
    auto& widgets = liveWidgets();
    widgets.erase(std::remove_if(widgets.begin(), widgets.end(),
                                 [widget](const QPointer<QWidget>& w) { return !w || w == widget; }),
                  widgets.end());
    if (live) widgets.emplace_back(widget);
}

bool SubtreePicture::isLive(const QWidget* widget) {
    const auto& widgets = liveWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [widget](const QPointer<QWidget>& w) { return w == widget; });
}

void SubtreePicture::release() {
    _image = QImage();
    _dirty = QRegion();
    _stale = true;
    watch(false);
}

void SubtreePicture::watch(bool on) {
    if (on == _watching) return;
    _watching = on;
    auto& kept = keptPictures();
    if (on) {
        QCoreApplication::instance()->installEventFilter(this);
        kept.push_back(this);
    } else {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
        kept.erase(std::remove(kept.begin(), kept.end(), this), kept.end());
    }
}

void SubtreePicture::changed(QWidget* widget) {
    if (!widget) return;
    for (SubtreePicture* picture : keptPictures())
        if (picture->_content && picture->_content->isAncestorOf(widget)) picture->_dirty += picture->areaOf(widget);
}

QRegion SubtreePicture::areaOf(const QWidget* widget) const {
    const auto area = [this](const QWidget* w) { return QRect(w->mapTo(_content.data(), QPoint()), w->size()); };
    QRegion region = area(widget);
    // What it paints beyond its box lies in its layers, siblings of it.
    if (const QWidget* parent = widget->parentWidget())
        for (const QObject* sibling : parent->children())
            if (const auto* layer = qobject_cast<const OuterLayer*>(sibling);
                layer && layer->control() == widget && layer->isVisible())
                region += area(layer);
    return region;
}

const QImage& SubtreePicture::image(double dpr, const QRect& shown) {
    if (!_content) {
        release();
        return _image;
    }
    g_lastRatio = dpr;
    const QSize size = _content->size() * dpr;
    if (_stale || _image.isNull() || _image.size() != size || _image.devicePixelRatio() != dpr) take(dpr);
    else refreshLive(shown.isNull() ? _content->rect() : shown);
    return _image;
}

void SubtreePicture::take(double dpr) {
    // Not laid out yet (a page taken as it is shown, before its first size): nothing to picture,
    // and a painter on an empty image only complains.
    if (_content->size().isEmpty()) {
        _image = QImage();
        _stale = true;
        return;
    }
    // Over an opaque ground the picture needs no alpha: it is copied, never blended.
    _image = QImage(_content->size() * dpr, _ground.isValid() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    _image.setDevicePixelRatio(dpr);
    _image.fill(_ground.isValid() ? _ground : QColor(Qt::transparent));
    _content->render(&_image, QPoint(), QRegion(), QWidget::DrawChildren);
    _stale = false;
    _dirty = QRegion();
    ++_takes;
    watch(true);
}

void SubtreePicture::refreshLive(const QRect& shown) {
    QRegion changed = _dirty;
    const QRect bounds = _content->rect();
    for (const QPointer<QWidget>& live : liveWidgets())
        if (live && _content->isAncestorOf(live) && live->isVisibleTo(_content)) changed += areaOf(live);
    changed &= bounds;
    // What does not show now waits until it does.
    _dirty = changed - shown;
    changed &= shown;
    if (changed.isEmpty()) return;
    {
        QPainter clear(&_image);
        clear.setCompositionMode(QPainter::CompositionMode_Source);
        clear.setClipRegion(changed);
        clear.fillRect(bounds, _ground.isValid() ? _ground : QColor(Qt::transparent));
    }
    // The region's top left lands on the offset.
    _content->render(&_image, changed.boundingRect().topLeft(), changed, QWidget::DrawChildren);
}

bool SubtreePicture::eventFilter(QObject* watched, QEvent* event) {
    if (_stale || !_content) return false;
    bool whole = false;
    switch (event->type()) {
    case QEvent::Move:
        // The content itself stands out of sight while pictured: its own moves change nothing.
        if (watched == _content) return false;
        // A fade inside moving its content out of sight or back: its host's area is painted anew.
        if (watched == g_quietMove) return false;
        [[fallthrough]];
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        whole = true; // the layout or the look of a whole branch changed (a layout's request alone changes nothing)
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Timer: // a caret blinking
        break;
    default:
        return false;
    }
    QWidget* widget = widgetOf(watched);
    if (!widget || (widget != _content && !_content->isAncestorOf(widget))) return false;
    if (whole || widget == _content) _stale = true;
    else _dirty += areaOf(widget);
    return false;
}

} // namespace vesk::engine
