/*
 * Draws the glass edge of an input field and moves it between its looks at rest, focused, in error
 * and disabled. GlassInputBorder is a value: a state, a radius and, while blending, a target with
 * a fraction, from which recipe() works out the glass to paint. GlassFieldFrame attaches to a
 * field, watches its focus and enabled events and derives the state from them and the error flag.
 * A change of state goes through follow(), which freezes the look of the moment and runs _t from 0
 * to 1, while the layer's paint callback asks border() for the blend at that instant.
 */
#include "app/config/components/glass_input_border.h"

#include "app/config/components/glass_layer.h"
#include "app/config/theme/vesk_glass.h"
#include "engine/painter_state_guard.h"
#include "engine/subtree_picture.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace vesk {

GlassInputBorder::GlassInputBorder(GlassFieldState state, double radius,
                                   std::shared_ptr<const GlassInputBorder> blendTarget, double blend)
    : _state(state), _radius(radius), _blendTarget(std::move(blendTarget)), _blend(blend) {}

const GlassRecipePtr& GlassInputBorder::recipeFor(GlassFieldState state) {
    switch (state) {
    case GlassFieldState::focused: return VeskGlass::fieldFocused();
    case GlassFieldState::error: return VeskGlass::fieldError();
    case GlassFieldState::disabled: return VeskGlass::fieldDisabled();
    case GlassFieldState::rest: break;
    }
    return VeskGlass::field();
}

QPainterPath GlassInputBorder::getOuterPath(const QRectF& rect) const {
    // Capped at half the shorter side: a radius of 24 on a 200 by 40 field gives corners of 20.
    const double r = std::min(_radius, std::min(rect.width(), rect.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

GlassInputBorder GlassInputBorder::scale(double t) const { return GlassInputBorder(_state, _radius * t); }

GlassInputBorder GlassInputBorder::lerpFrom(const std::optional<GlassInputBorder>& a, double t) const {
    // With nothing to come from, the border grows its corners instead: radius 16 at t = 0.25 gives
    // 4.
    if (!a) return scale(t);
    return a->lerpTo(*this, t);
}

GlassInputBorder GlassInputBorder::lerpTo(const GlassInputBorder& b, double t) const {
    // Only the glass is blended, later in recipe(); the radius stays this border's own. A blend
    // already under way in this border is not carried over, so freeze it with frozen() first.
    GlassInputBorder blended(_state, _radius, std::make_shared<const GlassInputBorder>(b), t);
    blended._start = _start;
    return blended;
}

GlassRecipePtr GlassInputBorder::recipe() const {
    const GlassRecipePtr& start = _start ? _start : recipeFor(_state);
    if (!_blendTarget) return start;
    // The target may be a blend itself, so its recipe is worked out the same way.
    return GlassRecipe::lerp(start, _blendTarget->recipe(), _blend);
}

GlassInputBorder GlassInputBorder::frozen() const {
    GlassInputBorder still(_state, _radius);
    // The mix becomes the new starting recipe. Without a blend the old start is passed on, and
    // when that is null recipe() falls back to the state's own glass.
    if (_blendTarget && _blend > 0) still._start = recipe();
    else still._start = _start;
    return still;
}

QRectF GlassInputBorder::notch(const QRectF& rect, const LabelGap& gap, Qt::LayoutDirection direction) {
    if (gap.extent <= 0 || gap.fraction <= 0) return {};
    // The label gets 4 px of air on each side, and the cut widens from the label's leading edge as
    // the fraction grows. Left to right with start 12 and extent 40, the full cut runs from 8 to
    // 56, and at fraction 0.5 from 8 to 32. Right to left, start is the label's right edge: 200
    // gives 156 to 204.
    const double g = (gap.extent + 8) * gap.fraction;
    const double x = std::max(0.0, direction == Qt::LeftToRight ? gap.start - 4 : gap.start + 4 - g);
    return QRectF(rect.left() + x, rect.top() - 14, g, 14 + 1.5);
}

void GlassInputBorder::paint(QPainter& painter, const QRectF& rect, const std::optional<LabelGap>& gap,
                             Qt::LayoutDirection direction) const {
    const engine::PainterStateGuard saved(painter);
    if (gap) {
        const QRectF cut = notch(rect, *gap, direction);
        if (!cut.isEmpty()) {
            QPainterPath clip;
            // The clip reaches 40 px past the field so that glass painted outside the rectangle
            // survives; only the notch is taken out.
            clip.addRect(rect.adjusted(-40, -40, 40, 40));
            QPainterPath hole;
            hole.addRect(cut);
            painter.setClipPath(clip.subtracted(hole), Qt::IntersectClip);
        }
    }
    GlassPainter(recipe(), _radius, kEm).paint(painter, rect);
}

QMarginsF GlassInputBorder::reach(double radius) {
    // The largest reach on each side over the four states, so a layer sized by it needs no
    // resizing when the state changes.
    QMarginsF m;
    for (auto state :
         {GlassFieldState::rest, GlassFieldState::focused, GlassFieldState::error, GlassFieldState::disabled}) {
        const QMarginsF r = GlassPainter(recipeFor(state), radius, kEm).reach();
        m = QMarginsF(std::max(m.left(), r.left()), std::max(m.top(), r.top()), std::max(m.right(), r.right()),
                      std::max(m.bottom(), r.bottom()));
    }
    return m;
}

bool GlassInputBorder::operator==(const GlassInputBorder& other) const {
    // Targets and starts compare by value, so two borders built separately with equal parts are
    // equal.
    const bool targets = _blendTarget == other._blendTarget
                         || (_blendTarget && other._blendTarget && *_blendTarget == *other._blendTarget);
    const bool starts = _start == other._start || (_start && other._start && *_start == *other._start);
    return _state == other._state && _radius == other._radius && _blend == other._blend && targets && starts;
}

// --- GlassFieldFrame

namespace {
constexpr const char* kFrameProperty = "veskGlassFieldFrame";
} // namespace

GlassFieldFrame::GlassFieldFrame(QWidget* field, double radius, QWidget* focusSource)
    : QObject(field), _field(field), _focusSource(focusSource ? focusSource : field), _radius(radius),
      _t([this] { update(); }, 1) {
    // Lets of() find the frame from the bare widget; stored as QObject* because of() casts it back
    // with qobject_cast.
    field->setProperty(kFrameProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    _state = currentState();
    _layer = new GlassLayer(
        field, GlassLayer::roomFor(GlassInputBorder::reach(radius)), [this](QPainter& p, const QRectF& control) {
            const QRectF box = _area ? _area(control) : control;
            // Painted first, so the order is fill, glass, then overlay on top.
            if (_fill) {
                const double r = std::min(_radius, std::min(box.width(), box.height()) / 2);
                const engine::PainterStateGuard saved(p);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(*_fill);
                p.drawRoundedRect(box, r, r);
            }
            const GlassInputBorder now = border();
            now.paint(p, box, _gap ? _gap() : std::nullopt, _field ? _field->layoutDirection() : Qt::LeftToRight);
            if (_overlay) _overlay(p, box);
        });
    field->installEventFilter(this);
    if (_focusSource != field) _focusSource->installEventFilter(this);
}

GlassFieldFrame::~GlassFieldFrame() {
    // The property holds a plain pointer, which of() would otherwise follow to a deleted frame.
    if (_field) _field->setProperty(kFrameProperty, QVariant());
}

GlassFieldFrame* GlassFieldFrame::of(const QWidget* field) {
    if (!field) return nullptr;
    return qobject_cast<GlassFieldFrame*>(field->property(kFrameProperty).value<QObject*>());
}

void GlassFieldFrame::setFill(std::optional<QColor> fill) {
    _fill = fill;
    update();
}

void GlassFieldFrame::setError(bool error) {
    if (error == _error) return;
    _error = error;
    follow();
}

void GlassFieldFrame::setRadius(double radius) {
    if (radius == _radius) return;
    _radius = radius;
    // The union takes the larger margin on each side, so the overlay keeps its room whatever the
    // radius.
    _layer->setReach(GlassLayer::roomFor(GlassInputBorder::reach(radius)) | _overlayRoom);
    update();
}

void GlassFieldFrame::setArea(std::function<QRectF(const QRectF&)> area) {
    _area = std::move(area);
    update();
}

// Called at each paint, so the gap can change without being set again; setting it requests no
// repaint.
void GlassFieldFrame::setGap(std::function<std::optional<LabelGap>()> gap) { _gap = std::move(gap); }

void GlassFieldFrame::setOverlay(std::function<void(QPainter&, const QRectF&)> overlay, QMargins room) {
    _overlay = std::move(overlay);
    _overlayRoom = room;
    _layer->setReach(GlassLayer::roomFor(GlassInputBorder::reach(_radius)) | _overlayRoom);
}

GlassFieldState GlassFieldFrame::currentState() const {
    // The order is the precedence: disabled hides an error, and an error hides the focus. An error
    // set on a disabled field shows once the field is enabled.
    if (!_field || !_field->isEnabled()) return GlassFieldState::disabled;
    if (_error) return GlassFieldState::error;
    if (_focusSource && _focusSource->hasFocus()) return GlassFieldState::focused;
    return GlassFieldState::rest;
}

GlassInputBorder GlassFieldFrame::border() const {
    GlassInputBorder to(_state, _radius);
    // A finished transition leaves _from set, so _t decides whether it still counts.
    if (!_from || _t.value() >= 1) return to;
    return _from->lerpTo(to, _t.value());
}

void GlassFieldFrame::follow() {
    const GlassFieldState next = currentState();
    if (next == _state) return;
    // From the look painted now, so a change in the middle of another carries on from there.
    _from = border().frozen();
    _state = next;
    _t.jumpTo(0);
    // The blend runs by itself: a picture kept of the field's subtree paints it (and its glass) anew.
    engine::SubtreePicture::setLive(_field, true);
    _t.runTo(1, kTransition, glassEase, GlassValue::Pace::whole,
             [this] { engine::SubtreePicture::setLive(_field, false); });
}

void GlassFieldFrame::update() {
    if (_layer) _layer->update();
}

bool GlassFieldFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    // Qt has already moved the focus when it sends these events, so currentState() sees the new
    // holder.
    case QEvent::EnabledChange: follow(); break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vesk
