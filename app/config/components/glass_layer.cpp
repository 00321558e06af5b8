/*
 * Keeps a control's glass painted in one place at a time: in an outer layer once the control has a
 * parent, otherwise in the control's own paint event. Attachment is tried at construction and
 * again at each parent change, so a control may be built before its parent is known.
 */
#include "app/config/components/glass_layer.h"

#include "engine/painter_state_guard.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace vesk {

GlassLayer::GlassLayer(QWidget* control, QMargins reach, PaintFunction paint)
    : QObject(control), _control(control), _reach(reach), _paint(std::move(paint)) {
    control->installEventFilter(this);
    attach();
}

QMargins GlassLayer::roomFor(const QMarginsF& reach) {
    // One more pixel for the anti-aliased edge.
    auto side = [](double v) { return v > 0 ? int(std::ceil(v)) + 1 : 0; };
    // A side with no reach gets no room at all, while a reach of 2.2 becomes 3 + 1 = 4.
    return QMargins(side(reach.left()), side(reach.top()), side(reach.right()), side(reach.bottom()));
}

void GlassLayer::attach() {
    if (_layer || !_control || !_control->parentWidget()) return;
    _layer = engine::OuterLayer::attach(_control, _reach, _paint);
}

void GlassLayer::setReach(QMargins reach) {
    if (reach == _reach) return;
    _reach = reach;
    if (_layer) _layer->setMargins(reach);
}

void GlassLayer::update() {
    if (_layer && _layer->parentWidget() && _control && _control->parentWidget()) _layer->update();
    else if (_control) _control->update();
}

void GlassLayer::paintInControl(QPainter& painter) const {
    // The reverse of the condition for painting in the layer, so translucent glass is not laid
    // twice over itself.
    if (!_control || (_layer && _control->parentWidget())) return;
    const engine::PainterStateGuard saved(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    _paint(painter, QRectF(_control->rect()));
}

bool GlassLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _control && event->type() == QEvent::ParentChange) attach();
    return QObject::eventFilter(watched, event);
}

} // namespace vesk
