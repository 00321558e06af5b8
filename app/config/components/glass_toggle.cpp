/*
 * Draws a switch and a progress bar whose painted position is an animated GlassValue, kept apart
 * from the logical value. A new value starts a run, each change along it asks the glass layer for
 * an update, and paintGlass then derives track, knob or bar from the position at that moment. The
 * layer is made last in both constructors, so nothing before it may move the animated value, whose
 * callback uses it.
 */
#include "app/config/components/glass_toggle.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/theme/vesk_glass.h"

#include <QPainter>

#include <algorithm>

namespace vesk {

namespace {
constexpr double kToggleEm = 12;
constexpr double kKnob = 20;
constexpr double kKnobInset = 2;
} // namespace

GlassToggle::GlassToggle(bool value, QWidget* parent)
    : GlassControl(parent), _t([this] { _glass->update(); }, value ? 1 : 0) {
    setFixedSize(sizeHint());
    setCheckable(true);
    setChecked(value);
    // Connected after setChecked, so the initial value starts no slide; the position already
    // stands at that end.
    connect(this, &QAbstractButton::toggled, this, &GlassToggle::slide);
    // The layer's room has to hold whichever look is showing. The | takes the larger margin on
    // each side: 5, 5, 5, 5 with 3, 8, 3, 10 gives 5, 8, 5, 10.
    QMargins room(5, 5, 5, 5);
    for (const GlassRecipePtr& look :
         {VeskGlass::field(), VeskGlass::toggleOn(), VeskGlass::knob(), VeskGlass::knobHover()})
        room = room | GlassLayer::roomFor(GlassPainter(look, 12, kToggleEm).reach());
    _glass = new GlassLayer(this, room, [this](QPainter& p, const QRectF& box) { paintGlass(p, box); });
}

void GlassToggle::slide(bool value) {
    // A switch turned back midway starts from where the knob is and still takes the full 280 ms,
    // as Pace::whole ignores the distance.
    if (reduceMotion()) _t.jumpTo(value ? 1 : 0);
    else _t.runTo(value ? 1 : 0, kSlide, glassEase, GlassValue::Pace::whole);
}

GlassRecipePtr GlassToggle::trackRecipe() const {
    return GlassRecipe::lerp(VeskGlass::field(), VeskGlass::toggleOn(), _t.value());
}

const GlassRecipePtr& GlassToggle::knobRecipe() const { return _hovered ? VeskGlass::knobHover() : VeskGlass::knob(); }

QRectF GlassToggle::knobRect() const {
    // Alignment 2t - 1 inside the inset: the left edge off, the right edge on.
    const double travel = width() - 2 * kKnobInset - kKnob;
    // At 42 x 24 the travel is 42 - 4 - 20 = 18, so the knob's left edge runs from 2 to 20 and its
    // top stays at 2.
    return QRectF(kKnobInset + travel * _t.value(), (height() - kKnob) / 2, kKnob, kKnob);
}

void GlassToggle::paintGlass(QPainter& p, const QRectF& box) const {
    GlassPainter(trackRecipe(), 12, kToggleEm).paint(p, box);
    GlassPainter(knobRecipe(), 10, kToggleEm).paint(p, knobRect().translated(box.topLeft()));
    if (showsFocusRing()) {
        const double r = box.height() / 2;
        paintFocusRing(p, box, r + 2, r + 4);
    }
}

void GlassToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
}

void GlassToggle::enterEvent(QEnterEvent* event) {
    _hovered = true;
    _glass->update();
    GlassControl::enterEvent(event);
}

void GlassToggle::leaveEvent(QEvent* event) {
    _hovered = false;
    _glass->update();
    GlassControl::leaveEvent(event);
}

void GlassToggle::focusRingChanged() { _glass->update(); }

// The caller owns the value: a click only asks for the other one.
void GlassToggle::nextCheckState() { emit changeRequested(!isChecked()); }

// --- GlassProgressBar

namespace {
constexpr double kProgressEm = 12;
} // namespace

GlassProgressBar::GlassProgressBar(double value, double height, GlassRecipePtr recipe, QWidget* parent)
    : QWidget(parent), _value(std::clamp(value, 0.0, 1.0)), _height(height), _recipe(std::move(recipe)),
      _f([this] { _glass->update(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleRole(this, QAccessible::ProgressBar);
    setAccessibleProgress(this, _value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(height)));
    // Reads the member, because `recipe` was moved into it and is null by now.
    const QMargins room = GlassLayer::roomFor(GlassPainter(VeskGlass::progressTrack(), height / 2, kProgressEm).reach())
                          | GlassLayer::roomFor(GlassPainter(_recipe, height / 2, kProgressEm).reach());
    _glass = new GlassLayer(this, room, [this](QPainter& p, const QRectF& box) { paintGlass(p, box); });
}

QSize GlassProgressBar::sizeHint() const { return QSize(120, int(std::ceil(_height))); }

void GlassProgressBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_started) return;
    _started = true; // grows from 0 once first shown
    runTo(_value);
}

void GlassProgressBar::setValue(double value) {
    value = std::clamp(value, 0.0, 1.0);
    // Compared after clamping, so 1.5 on a full bar changes nothing.
    if (value == _value) return;
    _value = value;
    setAccessibleProgress(this, value);
    // Before the first show the value is only stored; showEvent then runs to the latest one.
    if (_started) runTo(value);
}

void GlassProgressBar::runTo(double value) {
    if (reduceMotion()) _f.jumpTo(value);
    else _f.runTo(value, kGrow, glassEase, GlassValue::Pace::whole);
}

QRectF GlassProgressBar::barRect() const {
    const double f = _f.value();
    if (f <= 0) return {};
    // With a width of 200 and a height of 8, a share of 0.02 would be 4 wide and is raised to 8, a
    // circle; 0.5 gives 100.
    return QRectF(0, 0, std::max(f * width(), _height), _height);
}

void GlassProgressBar::paintGlass(QPainter& p, const QRectF& box) const {
    // The track takes the exact height, not the box's, which is rounded up to whole pixels: 6.5
    // makes a widget 7 high.
    GlassPainter(VeskGlass::progressTrack(), _height / 2, kProgressEm)
        .paint(p, QRectF(box.topLeft(), QSizeF(box.width(), _height)));
    const QRectF bar = barRect();
    if (!bar.isEmpty()) GlassPainter(_recipe, _height / 2, kProgressEm).paint(p, bar.translated(box.topLeft()));
}

void GlassProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
}

} // namespace vesk
