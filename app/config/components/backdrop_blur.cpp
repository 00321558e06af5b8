#include "app/config/components/backdrop_blur.h"

#include "engine/blur.h"
#include "engine/outer_layer.h"
#include "engine/painter_state_guard.h"
#include "engine/scheduler.h"
#include "engine/subtree_fade.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vesk {

namespace {

constexpr const char* kAtParentOrigin = engine::SubtreeFade::kPaintedAtParentOrigin;

// The widget whose backdrop is being taken; the renders of that moment are not news of change.
const QWidget* capturingWidget() { return engine::SubtreeFade::capturingWidget(); }

// Where a widget shows in its window: a subtree painted as a picture at its parent's origin
// shows there, wherever its real widgets stand.
QPoint shownPos(const QWidget* widget) {
    QPoint pos;
    for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (!w->property(kAtParentOrigin).toBool()) pos += w->pos();
    return pos;
}

bool isOwnLayer(const QWidget* candidate, const QWidget* widget) {
    const auto* layer = qobject_cast<const engine::OuterLayer*>(candidate);
    return layer && layer->control() && (layer->control() == widget || widget->isAncestorOf(layer->control()));
}

// Renders `widget` (with its children or without) where it shows, into `image` covering `area`.
void renderInto(QImage& image, const QRect& area, QWidget* widget, QWidget::RenderFlags flags) {
    const QPoint pos = shownPos(widget);
    const QRect part = area & QRect(pos, widget->size());
    if (part.isEmpty()) return;
    // The region's top left lands on the offset.
    widget->render(&image, part.topLeft() - area.topLeft(), QRegion(part.translated(-pos)), flags);
}

// Beyond the window the picture repeats its edge, so the blur does not fade toward the border.
void extendEdges(QImage& image, const QRect& inside) {
    if (inside.isEmpty()) return;
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        const int sy = std::clamp(y, inside.top(), inside.bottom());
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(sy));
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (y == sy && x >= inside.left() && x <= inside.right()) continue;
            dst[x] = src[std::clamp(x, inside.left(), inside.right())];
        }
    }
}

} // namespace

BackdropBlur::BackdropBlur(QWidget* widget, double sigma) : QObject(widget), _widget(widget) { setSigma(sigma); }

BackdropBlur::~BackdropBlur() {
    if (capturingWidget() == _widget) engine::SubtreeFade::setCapturing(nullptr);
}

void BackdropBlur::setSigma(double sigma) {
    sigma = std::max(0.0, sigma);
    if (sigma == _sigma) return;
    if (_sigma <= 0 && sigma > 0) qApp->installEventFilter(this);
    if (_sigma > 0 && sigma <= 0) qApp->removeEventFilter(this);
    _sigma = sigma;
    _dirty = true;
    _blurred = QImage();
}

bool BackdropBlur::capturing(const QWidget* subtree) { return engine::SubtreeFade::capturing(subtree); }

void BackdropBlur::setPaintedAtParentOrigin(QWidget* subtree, bool painted) {
    if (subtree) subtree->setProperty(kAtParentOrigin, painted ? QVariant(true) : QVariant());
}

QRect BackdropBlur::shownRect() const { return QRect(shownPos(_widget), _widget->size()); }

QRect BackdropBlur::readArea() const {
    const int margin = engine::blurMargin(_sigma);
    return shownRect().adjusted(-margin, -margin, margin, margin);
}

bool BackdropBlur::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || capturingWidget() || !_widget || _dirty) return false;
    auto* painted = qobject_cast<QWidget*>(watched);
    if (!painted || painted == _widget || painted->window() != _widget->window()) return false;
    if (_widget->isAncestorOf(painted) || isOwnLayer(painted, _widget)) return false;
    const QRect where = static_cast<QPaintEvent*>(event)->rect().translated(shownPos(painted));
    if (where.intersects(_area)) _dirty = true;
    return false;
}

QImage BackdropBlur::renderBeneath(const QRect& area, double dpr) const {
    QImage image((QSizeF(area.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    // From the window down to the widget: each ancestor's own painting, then its children that
    // lie under the branch holding the widget (children are stacked in their order).
    std::vector<QWidget*> chain;
    for (QWidget* w = _widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) chain.push_back(w);
    for (std::size_t i = chain.size() - 1; i >= 1; --i) {
        QWidget* ancestor = chain[i];
        // Only the window paints its background unasked; a child paints its own when it fills one.
        renderInto(image, area, ancestor, ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        for (QObject* object : ancestor->children()) {
            if (object == chain[i - 1]) break;
            auto* child = qobject_cast<QWidget*>(object);
            // A subtree shown as a picture is painted by its parent, already drawn above.
            if (!child || child->isWindow() || !child->isVisible() || isOwnLayer(child, _widget)
                || child->property(kAtParentOrigin).toBool())
                continue;
            renderInto(image, area, child, QWidget::DrawChildren);
        }
    }
    return image;
}

void BackdropBlur::refresh(const QRect& area, double dpr) {
    engine::SubtreeFade::setCapturing(_widget);
    QImage snapshot = renderBeneath(area, dpr);
    engine::SubtreeFade::setCapturing(nullptr);
    _dirty = false;
    if (area == _area && dpr == _dpr && snapshot == _snapshot && !_blurred.isNull()) return;
    _area = area;
    _dpr = dpr;
    _snapshot = snapshot;

    const QRect window = QRect(QPoint(), _widget->window()->size()).translated(-area.topLeft());
    const QRect inside((QPointF(window.topLeft()) * dpr).toPoint(), (QSizeF(window.size()) * dpr).toSize());
    QImage padded = snapshot;
    extendEdges(padded, inside & padded.rect());
    const QImage blurred = engine::blurImage(padded, _sigma * dpr);
    const QRect own = shownRect().translated(-area.topLeft());
    _blurred = blurred.copy(QRect((QPointF(own.topLeft()) * dpr).toPoint(), (QSizeF(own.size()) * dpr).toSize()));
    _blurred.setDevicePixelRatio(dpr);
    ++_blurs;
}

void BackdropBlur::later() {
    if (_posted) return;
    _posted = true;
    QPointer<BackdropBlur> self(this);
    engine::Scheduler::instance().post([self] {
        if (!self || !self->_widget) return;
        self->_posted = false;
        const int before = self->_blurs;
        self->refresh(self->readArea(), self->_widget->devicePixelRatioF());
        if (self->_blurs != before) self->repaintShown();
    });
}

void BackdropBlur::repaintShown() const {
    // A subtree painted as a picture shows through its parent's painting.
    for (QWidget* w = _widget; w && !w->isWindow(); w = w->parentWidget())
        if (w->property(kAtParentOrigin).toBool() && w->parentWidget()) w->parentWidget()->update();
    _widget->update();
}

void BackdropBlur::paint(QPainter& painter, const QRectF& box, double radius) {
    if (_sigma <= 0 || !_widget || _widget->isWindow() || capturingWidget()) return;
    const QRect area = readArea();
    // The device's own ratio: a render into a sharper picture blurs at that picture's ratio, so
    // the blur is copied, not stretched.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : _widget->devicePixelRatioF();
    if (_dirty || area != _area || dpr != _dpr) {
        // Inside an ancestor's own painting (a fade paints its subtree as a picture) that ancestor
        // cannot paint again for the snapshot: take it once the painting is over.
        bool ancestorPainting = false;
        for (const QWidget* w = _widget->parentWidget(); w && !ancestorPainting; w = w->parentWidget())
            ancestorPainting = w->testAttribute(Qt::WA_WState_InPaintEvent);
        if (ancestorPainting) {
            later();
        } else {
            const int before = _blurs;
            refresh(area, dpr);
            // A blur spreads beyond the part that changed: the rest of the widget follows.
            if (_blurs != before && painter.hasClipping() && !painter.clipBoundingRect().contains(box)) repaintShown();
        }
    }
    if (_blurred.isNull()) return;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    const engine::PainterStateGuard saved(painter);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box, _blurred);
}

} // namespace vesk
