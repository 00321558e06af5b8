/*
 * Gives screen readers the intro's painted texts beside its real widgets. partKeys() and textOf()
 * both read the view's paintedTexts() when asked, so the parts follow what is painted. install()
 * has to run before the view's interface is first requested, or announce() finds no
 * IntroAccessible and does nothing.
 */
#include "host/voice_intro/intro_accessible.h"

#include "host/glass/glass_button.h"
#include "host/voice_intro/voice_intro_view.h"

namespace vesk::host {

namespace {

std::optional<PaintedPart> textOf(const VoiceIntroView* view, const QString& key) {
    for (const auto& t : view->paintedTexts())
        if (t.key == key) {
            PaintedPart part;
            part.name = t.text;
            // Accessible rectangles are in screen coordinates, while the view keeps its texts in
            // its own.
            part.rect = QRect(view->mapToGlobal(t.rect.topLeft().toPoint()), t.rect.size().toSize());
            return part;
        }
    return std::nullopt;
}

QAccessibleInterface* introFactory(const QString& key, QObject* object) {
    // Null lets Qt try its other factories; the exact class name is what makes the cast below
    // valid.
    if (key != QLatin1String("vesk::host::VoiceIntroView")) return nullptr;
    return new IntroAccessible(static_cast<VoiceIntroView*>(object));
}

} // namespace

IntroAccessible::IntroAccessible(VoiceIntroView* view)
    : PaintedPartsAccessible(view, QAccessible::Pane, [view](const QString& key) { return textOf(view, key); }) {}

void IntroAccessible::install() { installAccessibleFactory(introFactory); }

VoiceIntroView* IntroAccessible::view() const { return static_cast<VoiceIntroView*>(widget()); }

QStringList IntroAccessible::partKeys() const {
    QStringList keys;
    for (const auto& t : view()->paintedTexts()) keys << t.key;
    return keys;
}

QList<QAccessibleInterface*> IntroAccessible::widgets() const {
    QList<QAccessibleInterface*> shown = childWidgets();
    if (!view()->offersGetStarted())
        shown.removeIf([this](QAccessibleInterface* child) { return child->object() == view()->getStartedButton(); });
    return shown;
}

void IntroAccessible::announce(VoiceIntroView* view, const QString& key) {
    // With no assistive client active, no interface is created.
    if (!QAccessible::isActive()) return;
    auto* intro = dynamic_cast<IntroAccessible*>(QAccessible::queryAccessibleInterface(view));
    if (!intro) return;
    QAccessibleEvent shown(intro->part(key), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace vesk::host
