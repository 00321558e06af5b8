#pragma once

#include <QAccessible>
#include <QString>
#include <Qt>

#include <functional>

class QLayout;
class QWidget;

namespace vesk {

// A widget that paints text of its own declares it as the Qt property "spokenText" (and, for a
// title, "headingLevel", 1 .. 6): the kit's one text interface reads it to a screen reader as
// static text, or as a heading.
[[nodiscard]] bool isSpokenText(const QObject* object);

// Installs the kit's accessible interfaces; every kit widget that needs them calls it when made.
void installKitAccessibility();

// Gives a plain container the role a screen reader knows it by: a dialog (named by its title,
// the first heading inside), an alert (announced when shown), a list, a popup menu; a painted
// text that is announced takes the notification role. Called when
// the widget is made, before anything asks for its interface (Qt keeps the first one it made).
void setAccessibleRole(QWidget* widget, QAccessible::Role role);
[[nodiscard]] QAccessible::Role markedRole(const QWidget* widget);

// Marks an item of a list or a radio group as the selected one (a sidebar entry, a language).
void setAccessibleSelected(QWidget* item, bool selected);
[[nodiscard]] bool isAccessibleSelected(const QWidget* item);

// A progress bar's share done (0 .. 1), as a screen reader reads it; the bar is marked with the
// progress-bar role.
void setAccessibleProgress(QWidget* bar, double share);

// Names a control by the label of the row it stands in ("Launch at Login" for its switch); what
// the control shows itself (a value such as "Auto Detect") becomes its description.
void setRowLabel(QWidget* control, const QString& label);
[[nodiscard]] QString rowLabelOf(const QWidget* control);

// Where a container stacks its children otherwise than they are read (bands pinned over a list
// that scrolls beneath them): a screen reader meets them in the order `order` gives, those it
// leaves out after them, in Qt's order.
void setAccessibleChildOrder(QWidget* container, std::function<QList<QWidget*>()> order);

// Tells a screen reader to read `widget` out now: an alert shown or changed.
void announce(QWidget* widget);

// What a form's focus lands on: the first control, or the first field still to fill (a step
// whose address and name are filled in already starts on its password).
enum class FirstFocus { control, emptyField };
// Gives the focus to the first control inside `root` that Tab stops at (shown, enabled), or with
// `emptyField` to the first such text field that is empty when one is; false when it holds none.
bool focusFirstControl(QWidget* root, Qt::FocusReason reason, FirstFocus first = FirstFocus::control);
// The same once the event loop turns (a page just shown has its layout and focus settled then),
// unless the focus is inside `root` by then.
void focusFirstControlSoon(QWidget* root, Qt::FocusReason reason, FirstFocus first = FirstFocus::control);

// Sets the Tab order of the controls in `layout` to the layout's own order (a control's own
// controls in the order they were made): for a part made after the controls it reads before.
void chainInLayoutOrder(QLayout* layout);

// The title a screen reader reads for a dialog or window: its own name, else the first heading
// inside it, else its first text.
[[nodiscard]] QString spokenTitleOf(const QWidget* widget);

} // namespace vesk
