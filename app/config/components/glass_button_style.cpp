#include "app/config/components/glass_button_style.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/theme/vesk_glass.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>

namespace vesk {

namespace {
constexpr const char* kBackgroundProperty = "veskGlassBackground";

template<class T> T* backgroundOf(const QWidget* button) {
    return button ? qobject_cast<T*>(button->property(kBackgroundProperty).value<QObject*>()) : nullptr;
}

void setBackground(QWidget* button, QObject* background) {
    button->setProperty(kBackgroundProperty, background ? QVariant::fromValue(background) : QVariant());
}

bool isStateEvent(QEvent::Type type) {
    switch (type) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::EnabledChange:
    case QEvent::FocusIn:
    case QEvent::FocusOut: return true;
    default: return false;
    }
}
} // namespace

GlassButtonStyle::GlassButtonStyle() {
    label.family = QStringLiteral("Inter");
    label.pixelSize = 14;
    label.weight = 500;
    label.letterSpacing = -0.15;
}

const GlassButtonStyle& glassButtonStyle() {
    static const GlassButtonStyle style;
    return style;
}

const GlassIconButtonStyle& glassIconButtonStyle() {
    static const GlassIconButtonStyle style;
    return style;
}

// --- GlassButtonBackground

GlassButtonBackground* GlassButtonBackground::attach(QAbstractButton* button) {
    if (auto* existing = of(button)) return existing;
    return new GlassButtonBackground(button);
}

void GlassButtonBackground::detach(QAbstractButton* button) {
    if (auto* existing = of(button)) {
        setBackground(button, nullptr);
        delete existing;
    }
}

GlassButtonBackground* GlassButtonBackground::of(const QWidget* button) { return backgroundOf<GlassButtonBackground>(button); }

GlassButtonBackground::GlassButtonBackground(QAbstractButton* button)
    : QObject(button), _button(button), _hover([this] { if (_layer) _layer->update(); if (_button) _button->update(); }),
      _press([this] { if (_layer) _layer->update(); if (_button) _button->update(); }) {
    setBackground(button, this);
    button->setAttribute(Qt::WA_Hover);
    const auto& style = glassButtonStyle();
    QMargins room = GlassLayer::roomFor(GlassPainter(VeskGlass::button(), style.radius, style.em).reach()) |
                    GlassLayer::roomFor(GlassPainter(VeskGlass::buttonHover(), style.radius, style.em).reach());
    _layer = new GlassLayer(button, room, [this](QPainter& p, const QRectF& box) { paint(p, box); });
    button->installEventFilter(this);
    connect(button, &QAbstractButton::pressed, this, [this] { follow(); });
    connect(button, &QAbstractButton::released, this, [this] { follow(); });
    _hovered = button->underMouse();
    follow();
}

double GlassButtonBackground::scale() const {
    const auto& style = glassControlStyle();
    return 1 - style.hoverShrink * glassEase(_hover.value()) - style.pressShrink * _press.value();
}

GlassRecipePtr GlassButtonBackground::recipe() const {
    return GlassRecipe::lerp(VeskGlass::button(), VeskGlass::buttonHover(), glassEase(_hover.value()));
}

void GlassButtonBackground::follow() {
    if (!_button) return;
    const auto& style = glassControlStyle();
    const bool enabled = _button->isEnabled();
    const bool hovered = enabled && _hovered;
    const bool pressed = enabled && _button->isDown();
    if (hovered != (_hover.target() == 1)) _hover.runTo(hovered ? 1 : 0, style.hover);
    if (pressed != _pressed) {
        _pressed = pressed;
        _press.runTo(pressed ? 1 : 0, pressed ? style.pressDown : style.pressUp);
    }
}

bool GlassButtonBackground::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _button && isStateEvent(event->type())) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) _hovered = true;
        if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) _hovered = false;
        follow();
    }
    return QObject::eventFilter(watched, event);
}

void GlassButtonBackground::paint(QPainter& p, const QRectF& box) const {
    const auto& style = glassButtonStyle();
    p.save();
    const double s = scale();
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());
    GlassPainter(recipe(), style.radius, style.em).paint(p, box);
    p.restore();
}

// --- GlassIconBackground

GlassIconBackground* GlassIconBackground::attach(QAbstractButton* button) {
    if (auto* existing = of(button)) return existing;
    return new GlassIconBackground(button);
}

void GlassIconBackground::detach(QAbstractButton* button) {
    if (auto* existing = of(button)) {
        setBackground(button, nullptr);
        delete existing;
    }
}

GlassIconBackground* GlassIconBackground::of(const QWidget* button) { return backgroundOf<GlassIconBackground>(button); }

GlassIconBackground::GlassIconBackground(QAbstractButton* button)
    : QObject(button), _button(button), _value([this] { if (_layer) _layer->update(); }) {
    setBackground(button, this);
    button->setAttribute(Qt::WA_Hover);
    const auto& style = glassIconButtonStyle();
    _layer = new GlassLayer(button, GlassLayer::roomFor(GlassPainter(VeskGlass::button(), 999, style.em).reach()),
                            [this](QPainter& p, const QRectF& box) { paint(p, box); });
    button->installEventFilter(this);
    connect(button, &QAbstractButton::pressed, this, [this] { follow(); });
    connect(button, &QAbstractButton::released, this, [this] { follow(); });
    _hovered = button->underMouse();
    follow();
}

void GlassIconBackground::follow() {
    if (!_button) return;
    const auto& style = glassIconButtonStyle();
    const bool on = _button->isEnabled() && (_hovered || _button->isDown() || _button->hasFocus());
    if (on != (_value.target() == 1)) _value.runTo(on ? 1 : 0, on ? style.in : style.out);
}

bool GlassIconBackground::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _button && isStateEvent(event->type())) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) _hovered = true;
        if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) _hovered = false;
        follow();
    }
    return QObject::eventFilter(watched, event);
}

void GlassIconBackground::paint(QPainter& p, const QRectF& box) const {
    const double v = glassEase(_value.value());
    if (v <= 0) return;
    p.save();
    p.setOpacity(p.opacity() * v);
    const double s = 0.85 + 0.15 * v;
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());
    GlassPainter(VeskGlass::button(), 999, glassIconButtonStyle().em).paint(p, box);
    p.restore();
}

} // namespace vesk
