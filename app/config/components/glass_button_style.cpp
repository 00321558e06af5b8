/*
 * Puts painted glass behind plain Qt buttons. A glass object is a child of its button: it filters
 * the button's events and listens to its pressed and released signals, and each of these runs
 * follow(), which sets the targets of the animated values. The values' callback is repaint(), and
 * the layer then calls paint() with the current state. attach() calls start() once the object is
 * complete, because follow() is virtual and the base constructor could not reach the subclass's
 * version.
 */
#include "app/config/components/glass_button_style.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/painter_state_guard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>

namespace vesk {

namespace {
constexpr const char* kGlassProperty = "veskStandardButtonGlass";
} // namespace

GlassButtonStyle::GlassButtonStyle() : label(interStyle(14, 500, VeskColors::glassInk(), -0.15)) {}

const GlassButtonStyle& glassButtonStyle() {
    static const GlassButtonStyle style;
    return style;
}

const GlassIconButtonStyle& glassIconButtonStyle() {
    static const GlassIconButtonStyle style;
    return style;
}

// --- StandardButtonGlass

StandardButtonGlass::StandardButtonGlass(QAbstractButton* button, QMargins room) : QObject(button), _button(button) {
    // The property is how glassOf() finds the glass again from the button alone. It does not own
    // the object; the QObject parent does.
    button->setProperty(kGlassProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    button->setAttribute(Qt::WA_Hover);
    _layer = new GlassLayer(button, room, [this](QPainter& p, const QRectF& box) { paint(p, box); });
    button->installEventFilter(this);
    // The filter sees a mouse press before the button does, so isDown() is still old there. These
    // signals come after the change, and also cover presses by keyboard.
    connect(button, &QAbstractButton::pressed, this, [this] { follow(); });
    connect(button, &QAbstractButton::released, this, [this] { follow(); });
    // If the pointer already rests on the button, no enter event will follow, so the state is read
    // here and start() acts on it.
    _hovered = button->underMouse();
}

StandardButtonGlass* StandardButtonGlass::glassOf(const QWidget* button) {
    // A null button, an unset property or an object of another type all give null.
    return button ? qobject_cast<StandardButtonGlass*>(button->property(kGlassProperty).value<QObject*>()) : nullptr;
}

void StandardButtonGlass::detach(QAbstractButton* button) {
    if (StandardButtonGlass* glass = glassOf(button)) {
        // Cleared before the delete, so the property never holds a pointer to a deleted glass.
        button->setProperty(kGlassProperty, QVariant());
        delete glass;
    }
}

void StandardButtonGlass::start() { follow(); }

void StandardButtonGlass::repaint() {
    // The glass is drawn in the layer and the content by the button, so both are redrawn for each
    // step.
    if (_layer) _layer->update();
    if (_button) _button->update();
}

bool StandardButtonGlass::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _button) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        _hovered = true;
        follow();
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        _hovered = false;
        follow();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    // Focus matters to the icon glass; the push button's follow() does not read it and finds
    // nothing changed.
    case QEvent::EnabledChange:
    case QEvent::FocusIn:
    case QEvent::FocusOut: follow(); break;
    default: break;
    }
    // The base returns false, so the button still receives every event watched here.
    return QObject::eventFilter(watched, event);
}

// --- GlassButtonBackground

GlassButtonBackground* GlassButtonBackground::attach(QAbstractButton* button) {
    if (auto* existing = of(button)) return existing;
    auto* glass = new GlassButtonBackground(button);
    glass->start();
    return glass;
}

namespace {
QMargins buttonRoom() {
    // The layer gets its room once, while the look moves between rest and hover. Joining margins
    // with | takes the larger of each side: 10 and 14 give 14.
    const auto& style = glassButtonStyle();
    return GlassLayer::roomFor(GlassPainter(VeskGlass::button(), style.radius, style.em).reach())
           | GlassLayer::roomFor(GlassPainter(VeskGlass::buttonHover(), style.radius, style.em).reach());
}
} // namespace

GlassButtonBackground::GlassButtonBackground(QAbstractButton* button)
    : StandardButtonGlass(button, buttonRoom()), _hover([this] { repaint(); }), _press([this] { repaint(); }) {}

double GlassButtonBackground::scale() const { return glassControlScale(_hover.value(), _press.value()); }

GlassRecipePtr GlassButtonBackground::recipe() const {
    return GlassRecipe::lerp(VeskGlass::button(), VeskGlass::buttonHover(), glassEase(_hover.value()));
}

void GlassButtonBackground::follow() {
    if (!_button) return;
    const auto& style = glassControlStyle();
    const bool enabled = _button->isEnabled();
    // A disabled button counts as neither hovered nor pressed, so its glass runs back to rest.
    const bool hovered = enabled && _hovered;
    const bool pressed = enabled && _button->isDown();
    // Enter and HoverEnter can both arrive for one move of the pointer; comparing with the target
    // keeps the second from starting the run again.
    if (hovered != (_hover.target() == 1)) _hover.runTo(hovered ? 1 : 0, style.hover);
    if (pressed != _pressed) {
        _pressed = pressed;
        _press.runTo(pressed ? 1 : 0, pressed ? style.pressDown : style.pressUp);
    }
}

void GlassButtonBackground::paint(QPainter& p, const QRectF& box) const {
    const auto& style = glassButtonStyle();
    const engine::PainterStateGuard saved(p);
    const double s = scale();
    // Moving the centre to the origin makes the glass shrink evenly: at scale 0.97 a box from 0 to
    // 100 is drawn from 1.5 to 98.5.
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());
    GlassPainter(recipe(), style.radius, style.em).paint(p, box);
}

// --- GlassIconBackground

GlassIconBackground* GlassIconBackground::attach(QAbstractButton* button) {
    if (auto* existing = of(button)) return existing;
    auto* glass = new GlassIconBackground(button);
    glass->start();
    return glass;
}

GlassIconBackground::GlassIconBackground(QAbstractButton* button)
    : StandardButtonGlass(
        button, GlassLayer::roomFor(GlassPainter(VeskGlass::button(), 999, glassIconButtonStyle().em).reach())),
      _value([this] { repaint(); }) {}

void GlassIconBackground::follow() {
    if (!_button) return;
    const auto& style = glassIconButtonStyle();
    const bool on = _button->isEnabled() && (_hovered || _button->isDown() || _button->hasFocus());
    if (on != (_value.target() == 1)) _value.runTo(on ? 1 : 0, on ? style.in : style.out);
}

void GlassIconBackground::paint(QPainter& p, const QRectF& box) const {
    const double v = glassEase(_value.value());
    if (v <= 0) return;
    const engine::PainterStateGuard saved(p);
    // Multiplied into the painter's opacity, so a fade already set on it still counts. An eased
    // value of 0.5 gives half opacity at scale 0.925.
    p.setOpacity(p.opacity() * v);
    const double s = 0.85 + 0.15 * v;
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());
    GlassPainter(VeskGlass::button(), 999, glassIconButtonStyle().em).paint(p, box);
}

} // namespace vesk
