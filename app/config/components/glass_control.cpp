/*
 * Gives the glass controls their common input handling, focus ring and screen reader interface.
 * takesInput() decides whether keys and accessible actions have an effect, and syncInput() carries
 * it into the cursor and focus policy. Changes reach subclasses through hooks: downChanged(),
 * inputChanged(), focusRingChanged() and playKeyPress(). A click can delete the control, so code
 * that goes on after one checks a QPointer first.
 */
#include "app/config/components/glass_control.h"

#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/vesk_accessible.h"
#include "engine/focus.h"

#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace vesk {

const GlassControlStyle& glassControlStyle() {
    static const GlassControlStyle style;
    return style;
}

double glassControlScale(double hover, double press) {
    const auto& style = glassControlStyle();
    // Hover is eased here and press is used as given, so callers pass the raw hover value. With
    // shrinks of 0.025 and 0.03, full hover and press give 0.945.
    return 1 - style.hoverShrink * glassEase(hover) - style.pressShrink * press;
}

void paintFocusRing(QPainter& painter, const QRectF& box, double innerRadius, double outerRadius) {
    const auto& style = glassControlStyle();
    engine::paintFocusRing(painter, box, innerRadius, outerRadius, style.focusGap, style.focusWidth, style.focusRing);
}

bool isKeyboardFocus(Qt::FocusReason reason) { return engine::isKeyboardFocus(reason); }

namespace {

// The QPointer turns null when the control is destroyed, so lastPressed() returns null rather than
// a dead pointer.
QPointer<GlassControl>& lastPressedControl() {
    static QPointer<GlassControl> last;
    return last;
}

bool isActivationKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space; }

// Qt's own interface for buttons presses through a 100 ms wall-clock timer; this one presses at
// once, names the control by its label or tooltip, and reports busy controls as disabled.
class GlassControlAccessible final : public QAccessibleWidget {
public:
    explicit GlassControlAccessible(GlassControl* control) : QAccessibleWidget(control, QAccessible::Button) {}

    [[nodiscard]] GlassControl* control() const { return static_cast<GlassControl*>(object()); }

    [[nodiscard]] QAccessible::Role role() const override {
        const GlassControl* c = control();
        // A role marked on the control wins over the one derived from its checkable and exclusive
        // flags.
        if (const QAccessible::Role marked = markedRole(c); marked != QAccessible::NoRole) return marked;
        if (!c->isCheckable()) return QAccessible::Button;
        return c->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const GlassControl* c = control();
        if (c->isCheckable()) {
            s.checkable = true;
            s.checked = c->isChecked();
        }
        s.pressed = c->isDown();
        if (!c->takesInput()) s.disabled = true;
        // Only a control that carries the property is reported as selectable; others would
        // otherwise be read as not selected.
        if (c->property("_veskAccessibleSelected").isValid()) {
            s.selectable = true;
            s.selected = isAccessibleSelected(c);
        }
        return s;
    }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        // An explicit accessible name comes first, then the row's label, then the spoken name.
        // When a row label exists, the spoken name moves to the description: a button "Change" in
        // a row "Theme" is named "Theme" and described as "Change".
        const QString row = rowLabelOf(control());
        if (t == QAccessible::Name) {
            QString own = control()->accessibleName();
            if (!own.isEmpty()) return own;
            return row.isEmpty() ? control()->spokenName() : row;
        }
        if (t == QAccessible::Description && control()->accessibleDescription().isEmpty() && !row.isEmpty()) {
            // A switch shows no value of its own: its state is read as checked or not.
            const QString shown = control()->isCheckable() ? QString() : control()->spokenName();
            return shown == row ? QString() : shown;
        }
        if (t == QAccessible::Description) {
            // A tooltip that only says the name again is read twice.
            const QString said = QAccessibleWidget::text(t);
            return said.compare(text(QAccessible::Name), Qt::CaseInsensitive) == 0 ? QString() : said;
        }
        return QAccessibleWidget::text(t);
    }

    [[nodiscard]] QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // Put in front, so pressing or toggling is listed before the base class's actions.
        if (control()->takesInput()) names.prepend(control()->isCheckable() ? toggleAction() : pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name == pressAction() || name == toggleAction()) {
            // Either name activates the control, whichever one was listed; while it takes no input
            // the request is dropped.
            if (control()->takesInput()) control()->activate();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    [[nodiscard]] QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction() || name == toggleAction()) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface* glassControlFactory(const QString& key, QObject* object) {
    // Qt asks with the object's own class name first and then with those of its base classes, so
    // subclasses of GlassControl arrive here too.
    if (key != QLatin1String(GlassControl::staticMetaObject.className())) return nullptr;
    auto* control = qobject_cast<GlassControl*>(object);
    return control ? new GlassControlAccessible(control) : nullptr;
}

} // namespace

GlassControl::GlassControl(QWidget* parent) : QAbstractButton(parent) {
    // The static initialiser runs once, when the first control is built, and its factory serves
    // all later ones.
    static const bool installed = [] {
        QAccessible::installFactory(glassControlFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setAutoRepeat(false);
    connect(this, &QAbstractButton::pressed, this, [this] { lastPressedControl() = this; });
    connect(this, &QAbstractButton::toggled, this, [this] {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    });
    syncInput();
}

void GlassControl::setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    // setDown() sends no event that would lead to syncDown(), so the release is reported by the
    // explicit call below.
    if (busy) setDown(false);
    syncInput();
    syncDown();
    inputChanged();
}

void GlassControl::syncInput() {
    const bool input = takesInput();
    setCursor(input ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(input ? Qt::TabFocus : Qt::NoFocus);
    // Out of the Tab round while it takes nothing, but a busy control keeps the focus it was
    // pressed with: a reader stays on it while it works, and Tab goes on from there.
    if (!isEnabled() && hasFocus()) clearFocus();
}

void GlassControl::syncDown() {
    // _down is the state last reported, so downChanged() runs once per change however often this
    // is called.
    if (isDown() == _down) return;
    _down = isDown();
    downChanged(_down);
}

GlassControl* GlassControl::lastPressed() { return lastPressedControl().data(); }

void GlassControl::activate() {
    if (!takesInput()) return;
    QPointer<GlassControl> self(this);
    // click() presses and releases in one go, leaving no down state to see; playKeyPress()
    // afterwards lets the subclass show the press.
    click();
    if (!self) return; // the action may remove the control
    syncDown();
    playKeyPress();
}

bool GlassControl::event(QEvent* event) {
    // Controls take no focus from a click, so the one the keyboard reached keeps it: once the
    // pointer is used its ring goes, or two controls would look chosen.
    if (event->type() == QEvent::MouseButtonPress)
        if (auto* focused = qobject_cast<GlassControl*>(QApplication::focusWidget()); focused && focused->_focusRing)
            focused->setFocusRing(false);
    // Qt changes the down state in many places without telling (a release off the button, focus
    // loss, disabling); looking after every event catches each of them.
    QPointer<GlassControl> self(this);
    // Handling the event may delete the control, hence the check before syncDown().
    const bool handled = QAbstractButton::event(event);
    if (self) syncDown();
    return handled;
}

void GlassControl::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        syncInput();
        inputChanged();
    }
}

void GlassControl::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!isActivationKey(key)) return QAbstractButton::keyPressEvent(event);
    // Accepted even when nothing happens, so the key does not travel on to a parent widget.
    // Auto-repeat is dropped, so holding Return acts once.
    event->accept();
    if (event->isAutoRepeat() || !takesInput()) return;
    // Space goes down here and clicks on release, as in Qt; Return and Enter act at once.
    if (key == Qt::Key_Space) return QAbstractButton::keyPressEvent(event);
    activate();
}

void GlassControl::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!isActivationKey(key)) return QAbstractButton::keyReleaseEvent(event);
    event->accept();
    // If the control became busy while Space was held, setBusy() has already let it up and the
    // release does not click.
    if (key != Qt::Key_Space || event->isAutoRepeat() || !isDown()) return;
    QPointer<GlassControl> self(this);
    QAbstractButton::keyReleaseEvent(event); // clicks
    if (!self) return;
    syncDown();
    playKeyPress();
}

void GlassControl::setFocusRing(bool shown) {
    _focusRing = shown;
    if (_ringLayer) _ringLayer->update();
    focusRingChanged();
}

void GlassControl::drawFocusRingAround(double radius) {
    // The layer is made once and reads the radius when it paints, so later calls only store a new
    // value.
    _ringRadius = radius;
    if (_ringLayer) return;
    const auto& style = glassControlStyle();
    // Rounded up with one pixel to spare: a gap and width adding up to 3.5 would give 5.
    const int room = int(std::ceil(style.focusGap + style.focusWidth)) + 1;
    _ringLayer = new GlassLayer(this, QMargins(room, room, room, room), [this](QPainter& p, const QRectF& box) {
        if (_focusRing) paintFocusRing(p, box, _ringRadius + 2, _ringRadius + 4);
    });
}

void GlassControl::focusInEvent(QFocusEvent* event) {
    // Focus that arrives for a reason other than the keyboard also clears a ring still shown.
    setFocusRing(isKeyboardFocus(event->reason()));
    QAbstractButton::focusInEvent(event);
}

void GlassControl::focusOutEvent(QFocusEvent* event) {
    setFocusRing(false);
    QAbstractButton::focusOutEvent(event);
}

// Qt asks this for mouse presses, so a busy control ignores the mouse while it stays enabled and
// can keep its focus.
bool GlassControl::hitButton(const QPoint& pos) const { return !_busy && rect().contains(pos); }

} // namespace vesk
