/*
 * Describes the kit's widgets to screen readers and steers keyboard focus among them. Setters
 * leave marks on a widget, as dynamic properties or as a small child object, and a factory
 * registered with Qt picks an interface class by those marks. The interfaces read the marks anew
 * on each query, so a changed value or selection needs no new interface, only an event to tell the
 * reader. The focus helpers work apart from this, on Qt's focus chain and on layouts.
 */
#include "app/config/components/vesk_accessible.h"

#include "app/config/components/glass_control.h"
#include "engine/focus.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vesk {

namespace {

// These are dynamic properties, kept per object under these names. One that was never set reads as
// an invalid QVariant, which tells "not marked" from a stored false or 0.
constexpr const char* kRole = "_veskAccessibleRole";
constexpr const char* kSelected = "_veskAccessibleSelected";
constexpr const char* kRowLabel = "_veskRowLabel";
constexpr const char* kValue = "_veskAccessibleValue";

// While the root is hidden each text counts, so a dialog can be named before it is shown;
// afterwards only the texts visible within it do.
bool shownIn(const QWidget* w, const QWidget* root) { return w->isVisibleTo(root) || !root->isVisible(); }

// A missing property reads as an empty string here and as 0 below, so a text without a heading
// level is no heading.
QString textPropertyOf(const QObject* o) { return o->property("spokenText").toString(); }
int headingLevelOf(const QObject* o) { return o->property("headingLevel").toInt(); }

// Texts inside `root` in tree order, the shown ones only once the root is shown.
void collectTexts(const QWidget* root, QStringList& out, bool headingsOnly) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!isSpokenText(w) || !shownIn(w, root)) continue;
        if (headingsOnly && headingLevelOf(w) == 0) continue;
        const QString text = textPropertyOf(w);
        if (!text.isEmpty()) out << text;
    }
}

class TextAccessible final : public QAccessibleWidget {
public:
    explicit TextAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    [[nodiscard]] QAccessible::Role role() const override {
        // A status line that is announced is a notification, which readers speak when it shows.
        if (const QAccessible::Role marked = markedRole(widget()); marked != QAccessible::NoRole) return marked;
        return headingLevelOf(widget()) > 0 ? QAccessible::Heading : QAccessible::StaticText;
    }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Plain text is no keyboard stop and cannot be edited, whatever the base class reports.
        s.focusable = false;
        s.readOnly = true;
        return s;
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            QString own = widget()->accessibleName();
            if (!own.isEmpty()) return own;
            return textPropertyOf(widget());
        }
        // A description set on the widget wins; the level is given only where there is none.
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) {
            // Where the role alone does not carry it, the level is said.
            if (const int level = headingLevelOf(widget()); level > 0) return QStringLiteral("heading level %1").arg(level);
        }
        return QAccessibleWidget::text(t);
    }
};

class MarkedAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    MarkedAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
    // Only a progress bar offers the value interface; otherwise readers would find a meaningless 0
    // on menus and lists. The cast matters because the value interface is a second base, and a
    // void pointer to the whole object could have the wrong address.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface && role() == QAccessible::ProgressBar)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // A progress bar's share done, 0 .. 100.
    [[nodiscard]] QVariant currentValue() const override { return widget()->property(kValue).toDouble() * 100; }
    // A reader may ask for progress but not set it, so the call is ignored.
    void setCurrentValue(const QVariant&) override {}
    [[nodiscard]] QVariant maximumValue() const override { return 100.0; }
    [[nodiscard]] QVariant minimumValue() const override { return 0.0; }
    [[nodiscard]] QVariant minimumStepSize() const override { return 0.0; }
    [[nodiscard]] QAccessible::Role role() const override { return markedRole(widget()); }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const QAccessible::Role r = role();
        if (r == QAccessible::Dialog) s.modal = true;
        if (r == QAccessible::Dialog || r == QAccessible::AlertMessage || r == QAccessible::List
            || r == QAccessible::PopupMenu)
            s.focusable = false; // the container itself is no stop; its controls are
        // Validity is tested rather than the value: an item marked false is selectable but not
        // selected, while an unmarked widget is neither.
        if (widget()->property(kSelected).isValid()) {
            s.selectable = true;
            s.selected = isAccessibleSelected(widget());
        }
        // An item scrolled out of its list is there but not showing.
        if (r == QAccessible::ListItem && widget()->isVisible() && widget()->visibleRegion().isEmpty())
            s.offscreen = true;
        if (auto* b = button(); b && b->isCheckable()) {
            s.checkable = true;
            s.checked = b->isChecked();
        }
        return s;
    }
    // A button given the role of a menu or list item still presses.
    [[nodiscard]] QAbstractButton* button() const { return qobject_cast<QAbstractButton*>(widget()); }
    [[nodiscard]] QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // A button read as plain text (a value the pointer copies) offers a reader no press.
        if (auto* b = button(); b && b->isEnabled() && role() != QAccessible::StaticText) names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& name) override {
        if (auto* b = button(); b && name == pressAction()) {
            // A press on a disabled button ends here without effect and is not handed to the base
            // class.
            if (b->isEnabled()) b->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString& name) const override {
        if (button() && name == pressAction()) return {QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
    // The name is sought in order: the widget's own accessible name, the button's text, all texts
    // of an alert joined, then the title. An alert holding "Saved" and "Undo" as spoken texts
    // reads "Saved Undo".
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            QString own = widget()->accessibleName();
            if (!own.isEmpty()) return own;
            if (auto* b = button(); b && !b->text().isEmpty()) return b->text();
            if (role() == QAccessible::AlertMessage) {
                QStringList texts;
                collectTexts(widget(), texts, false);
                return texts.join(QLatin1Char(' '));
            }
            return spokenTitleOf(widget());
        }
        return QAccessibleWidget::text(t);
    }
};

// The order a container's children are read in, kept on it.
class ChildOrder final : public QObject {
public:
    // The class has no Q_OBJECT, so findChild cannot tell it from other QObjects by type; this
    // name is what identifies it and must stay unique among a container's children.
    static constexpr const char* kName = "_veskChildOrder";
    ChildOrder(QWidget* container, std::function<QList<QWidget*>()> order)
        : QObject(container), order(std::move(order)) {
        setObjectName(QLatin1String(kName));
    }
    static ChildOrder* of(const QWidget* container) {
        // Only direct children are searched, so the order kept on a nested container is not taken
        // for this one's.
        return container->findChild<ChildOrder*>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
    }
    std::function<QList<QWidget*>()> order;
};

class OrderedChildrenAccessible final : public QAccessibleWidget {
public:
    explicit OrderedChildrenAccessible(QWidget* w) : QAccessibleWidget(w) {}
    // Indexes refer to the sorted list here and in indexOfChild, so the two agree as long as the
    // order callback gives the same answer.
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        const QList<QAccessibleInterface*> all = ordered();
        return index >= 0 && index < all.size() ? all[index] : nullptr;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        const QList<QAccessibleInterface*> all = ordered();
        for (int i = 0; i < all.size(); ++i)
            if (all[i] == child || all[i]->object() == child->object()) return i;
        return -1;
    }

private:
    // The list is rebuilt on each query, so the callback should be cheap and may follow changes in
    // the container. Without a callback Qt's own order stands.
    [[nodiscard]] QList<QAccessibleInterface*> ordered() const {
        QList<QAccessibleInterface*> all;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i)
            if (QAccessibleInterface* c = QAccessibleWidget::child(i)) all << c;
        const ChildOrder* holder = ChildOrder::of(widget());
        if (!holder || !holder->order) return all;
        const QList<QWidget*> order = holder->order();
        const auto rank = [&order](const QAccessibleInterface* c) {
            // Widgets the callback does not list rank last, and the stable sort keeps them in Qt's
            // order. For children a, b, c, d and the order c, a the ranks are 1, 2, 0, 2, which
            // reads c, a, b, d.
            const qsizetype at = order.indexOf(qobject_cast<QWidget*>(c->object()));
            return at < 0 ? order.size() : at;
        };
        std::stable_sort(all.begin(), all.end(), [&](auto* a, auto* b) { return rank(a) < rank(b); });
        return all;
    }
};

// The order of the tests decides: a spoken text with a marked role still gets TextAccessible,
// which reads the mark itself, and a container with a child order gets that interface whatever its
// role. Null leaves the widget to the other factories.
QAccessibleInterface* kitFactory(const QString& key, QObject* object) {
    (void)key;
    if (!object || !object->isWidgetType()) return nullptr;
    auto* w = static_cast<QWidget*>(object);
    if (isSpokenText(w)) return new TextAccessible(w);
    if (ChildOrder::of(w)) return new OrderedChildrenAccessible(w);
    if (qobject_cast<GlassControl*>(w)) return nullptr; // the control's own interface reads its marks

    if (const QAccessible::Role r = markedRole(w); r != QAccessible::NoRole) return new MarkedAccessible(w, r);
    return nullptr;
}

} // namespace

// This looks at properties declared by the class; a dynamic "spokenText" set on an object does not
// count.
bool isSpokenText(const QObject* object) { return object->metaObject()->indexOfProperty("spokenText") >= 0; }

void installKitAccessibility() {
    // The static's initialiser runs once, however many setters call this.
    static const bool installed = [] {
        QAccessible::installFactory(kitFactory);
        return true;
    }();
    (void)installed;
}

// Best set before a reader first asks about the widget: Qt keeps the interface it made, so a role
// added later does not swap in another class.
void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    installKitAccessibility();
    widget->setProperty(kRole, int(role));
}

QAccessible::Role markedRole(const QWidget* widget) {
    const QVariant v = widget->property(kRole);
    return v.isValid() ? QAccessible::Role(v.toInt()) : QAccessible::NoRole;
}

void setAccessibleSelected(QWidget* item, bool selected) {
    const bool was = isAccessibleSelected(item);
    item->setProperty(kSelected, selected);
    // The property is stored before this test, so a first call with false still makes the item
    // selectable, though it sends no event.
    if (was == selected) return;
    QAccessible::State changed;
    // The bit says which state changed, not its new value; the reader asks the interface for that,
    // so the property has to be stored first.
    changed.selected = true;
    QAccessibleStateChangeEvent event(item, changed);
    QAccessible::updateAccessibility(&event);
}

bool isAccessibleSelected(const QWidget* item) { return item->property(kSelected).toBool(); }

// `share` runs from 0 to 1 and is reported times 100, so 0.25 is read as 25. It is stored even
// when no reader is active, so one started later finds the current value.
void setAccessibleProgress(QWidget* bar, double share) {
    const double was = bar->property(kValue).toDouble();
    bar->setProperty(kValue, share);
    if (was == share || !QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(bar, share * 100);
    QAccessible::updateAccessibility(&event);
}

void setRowLabel(QWidget* control, const QString& label) { control->setProperty(kRowLabel, label); }

QString rowLabelOf(const QWidget* control) { return control->property(kRowLabel).toString(); }

void setAccessibleChildOrder(QWidget* container, std::function<QList<QWidget*>()> order) {
    installKitAccessibility();
    // The old holder must go first, or a later lookup could find it instead of the new one. The
    // container owns the new holder.
    delete ChildOrder::of(container);
    new ChildOrder(container, std::move(order));
}

void announce(QWidget* widget) { engine::announce(widget); }

bool focusFirstControl(QWidget* root, Qt::FocusReason reason, FirstFocus first) {
    QWidget* control = nullptr;
    // The focus chain is a ring, so the walk ends when it comes back to the root.
    for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (!engine::isTabStop(w, root)) continue;
        if (!control) control = w;
        if (first == FirstFocus::control) break;
        // Unless the first control is asked for, an empty editable field wins over earlier stops.
        // With a close button, a filled field and an empty one, the empty one gets the focus; with
        // no empty field, the close button does.
        if (auto* field = qobject_cast<QLineEdit*>(w); field && !field->isReadOnly() && field->text().isEmpty()) {
            control = w;
            break;
        }
    }
    if (control) control->setFocus(reason);
    return control != nullptr;
}

// The call is queued so that it runs after the current event, and it is dropped if the root is
// deleted before then. Focus already on a control inside the root is left alone.
void focusFirstControlSoon(QWidget* root, Qt::FocusReason reason, FirstFocus first) {
    QMetaObject::invokeMethod(
        root,
        [root, reason, first] {
            QWidget* now = QApplication::focusWidget();
            if (root->isVisible() && (!now || now == root || !root->isAncestorOf(now)))
                (void)focusFirstControl(root, reason, first);
        },
        Qt::QueuedConnection);
}

namespace {

// Items are visited in layout order, nested layouts included. Stops inside an item's widget follow
// in the order of the object tree, not of that widget's own layout.
void collectStops(QLayout* layout, std::vector<QWidget*>& stops) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QLayout* inner = item->layout()) collectStops(inner, stops);
        QWidget* w = item->widget();
        if (!w) continue;
        if (w->focusPolicy() & Qt::TabFocus) stops.push_back(w);
        for (QWidget* c : w->findChildren<QWidget*>())
            if (c->focusPolicy() & Qt::TabFocus) stops.push_back(c);
    }
}

} // namespace

// Neighbours are linked in pairs: three stops give the links 0 to 1 and 1 to 2, and fewer than two
// give none. Qt links only widgets of the same window, so call this once the layout sits on its
// widget.
void chainInLayoutOrder(QLayout* layout) {
    std::vector<QWidget*> stops;
    collectStops(layout, stops);
    for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

// Falls back step by step: the accessible name, the first heading, the first text of any kind,
// then an empty string.
QString spokenTitleOf(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
    QStringList texts;
    collectTexts(widget, texts, true);
    if (texts.isEmpty()) collectTexts(widget, texts, false);
    return texts.isEmpty() ? QString() : texts.first();
}

} // namespace vesk
