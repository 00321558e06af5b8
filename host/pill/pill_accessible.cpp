/*
 * Presents the painted pill to assistive technology as one element whose children are its buttons.
 * Nothing is stored here: keys, names, rectangles and the spoken text are read from the view's
 * current scene and content at each query. A button travels as a string key, which is turned back
 * into its control when its details are asked for or it is pressed. install() registers the
 * factory that makes these objects for pill views.
 */
#include "host/pill/pill_accessible.h"

#include "host/pill/pill_hud_view.h"
#include "host/pill/pill_layout.h"

namespace vesk::host {

namespace {

using Kind = PillItem::Kind;

QString keyOf(PillControl control) { return QString::number(int(control)); }
// toInt() gives 0 for text that is not a number, so such a key maps to the control with value 0.
// Pass keys made by keyOf().
PillControl controlOf(const QString& key) { return PillControl(key.toInt()); }

// The close button waits for the pointer only because it is drawn on hover; a screen reader may
// close the notice at any time.
bool usable(const PillItem& item) { return item.enabled || item.control == PillControl::Dismiss; }

std::optional<PaintedPart> buttonOf(const PillHUDView* view, const QString& key) {
    const PillItem* item = view->content().button(controlOf(key));
    // A key can outlive its button when the content changes between two queries; the empty result
    // covers that case.
    if (!item) return std::nullopt;
    PaintedPart part;
    part.role = QAccessible::PushButton;
    part.pressable = usable(*item);
    if (!item->fullText.isEmpty()) part.name = item->fullText;
    else if (!item->help.isEmpty()) part.name = item->help;
    else part.name = item->control == PillControl::Dismiss ? QStringLiteral("Dismiss") : QStringLiteral("VeskVoice");
    const QRectF surface = view->surfaceRect();
    const QSizeF size = view->content().size;
    // Item rectangles are relative to the content, which is centred in the surface. A surface
    // centred at (110, 30) with content of 180 by 30 gives the origin (20, 15), so an item at (5,
    // 5) lies at (25, 20) in the view.
    const QPointF origin = surface.center() - QPointF(size.width() / 2, size.height() / 2);
    part.rect = QRect(view->mapToGlobal(item->rect.translated(origin).topLeft().toPoint()), item->rect.size().toSize());
    return part;
}

QAccessibleInterface* pillFactory(const QString& key, QObject* object) {
    // Qt offers class names to the factories, and null declines one. The cast below relies on this
    // exact match, so renaming the class or its namespace means changing the string too.
    if (key != QLatin1String("vesk::host::PillHUDView")) return nullptr;
    return new PillAccessible(static_cast<PillHUDView*>(object));
}

} // namespace

PillAccessible::PillAccessible(PillHUDView* view)
    : PaintedPartsAccessible(
          view, QAccessible::Grouping, [view](const QString& key) { return buttonOf(view, key); },
          [view](const QString& key) { view->press(controlOf(key)); }) {}

void PillAccessible::install() { installAccessibleFactory(pillFactory); }

PillHUDView* PillAccessible::view() const { return static_cast<PillHUDView*>(widget()); }

QStringList PillAccessible::partKeys() const {
    QStringList keys;
    for (const PillItem& item : view()->content().items)
        if (item.kind == Kind::Button) keys << keyOf(item.control);
    return keys;
}

bool PillAccessible::spokenPhase(PillPhase phase) {
    return phase == PillPhase::Recording || phase == PillPhase::HandsFree || phase == PillPhase::Transcribing;
}

QAccessible::Role PillAccessible::role() const {
    const PillPhase phase = view()->scene().phase;
    // Roles follow the phase, so the same object changes role as the pill moves from recording to
    // a notice.
    if (phase == PillPhase::Notice) return QAccessible::AlertMessage;
    return spokenPhase(phase) ? QAccessible::Notification : QAccessible::Grouping;
}

QAccessible::State PillAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = false;
    return s;
}

QString PillAccessible::text(QAccessible::Text t) const {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    QString said;
    switch (view()->scene().phase) {
    case PillPhase::Recording: said = QStringLiteral("Recording"); break;
    case PillPhase::HandsFree: said = QStringLiteral("Recording hands-free"); break;
    case PillPhase::Transcribing: said = QStringLiteral("Transcribing"); break;
    default: break;
    }
    // Text right after a key cap continues the same sentence. While recording, "Press", the cap
    // "F9" and "to finish" become "Recording. Press F9 to finish". Skipped items leave the flag as
    // it was.
    bool afterKey = false;
    for (const PillItem& item : view()->content().items) {
        if ((item.kind != Kind::Text && item.kind != Kind::Transcript && item.kind != Kind::KeyCap)
            || item.fullText.isEmpty())
            continue;
        said = joinedAsSentences(said, item.fullText, item.kind == Kind::KeyCap || afterKey);
        afterKey = item.kind == Kind::KeyCap;
    }
    // The pill never takes the focus, so its buttons are out of a keyboard's reach: the History
    // button's place in the main window is said instead.
    const PillItem* history = view()->content().button(PillControl::SecondaryAction);
    // The match is on the exact label, so a changed button text would silently drop this hint.
    if (history && history->fullText == QLatin1String("History") && !said.isEmpty())
        said = joinedAsSentences(said, QStringLiteral("Retry it from History in the VeskVoice window."), false);
    return said.isEmpty() ? QStringLiteral("VeskVoice") : said;
}

QString PillAccessible::joinedAsSentences(const QString& said, const QString& next, bool inline_) {
    if (said.isEmpty()) return next;
    // A title and its body are two sentences; a key cap stands inside its sentence.
    const QChar end = said.back();
    // 0x2026 is the ellipsis. Ending punctuation already separates the parts, so only a space
    // follows it: "Failed" and "Try again" give "Failed. Try again", while "Failed!" gives
    // "Failed! Try again".
    const bool closed = end == QLatin1Char('.') || end == QLatin1Char('!') || end == QLatin1Char('?')
                        || end == QChar(0x2026) || end == QLatin1Char(':');
    return said + (inline_ || closed ? QStringLiteral(" ") : QStringLiteral(". ")) + next;
}

QAccessibleInterface* PillAccessible::childAt(int x, int y) const {
    // The first child in index order that contains the point wins. A point on the pill but outside
    // its buttons gives null, meaning no child is there.
    for (int i = 0; i < childCount(); ++i)
        if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
}

} // namespace vesk::host
