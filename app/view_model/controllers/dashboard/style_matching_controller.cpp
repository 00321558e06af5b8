/*
 * Offers four fixed app categories with the same five styles each, and changes the user's style
 * settings, which are read from the session's user. Both setStyle and toggleEnabled take the
 * current settings, build a changed copy, start an analytics event without waiting for it, and
 * pass the copy to store. There the session's update is awaited and the listeners are told
 * afterwards.
 */
#include "app/view_model/controllers/dashboard/style_matching_controller.h"

#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/posthog_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>

namespace vesk {

const std::vector<QString>& StyleMatchingController::categories() {
    static const std::vector<QString> list{QStringLiteral("Casual Messaging"), QStringLiteral("Work Messaging"),
                                           QStringLiteral("Email Clients"), QStringLiteral("All Other Apps")};
    return list;
}

const std::vector<StyleOption>& StyleMatchingController::options() {
    static const std::vector<StyleOption> list{
        {QStringLiteral("Default"), QStringLiteral("Vesk's standard formatting. Balanced for all contexts."),
         QStringLiteral("Hey, are we still on for dinner? Thinking 7 works, unless you need to change it.")},
        {QStringLiteral("Casual"), QStringLiteral("Friendly tone with light contractions. For personal emails."),
         QStringLiteral("Hey are we still on for dinner later? Thinking 7 works unless you need to change it")},
        {QStringLiteral("Excited"), QStringLiteral("Standard capitalization with excited punctuation!"),
         QStringLiteral("Hey! How's it going? Just checking in!")},
        {QStringLiteral("Casual Lowercase"), QStringLiteral("No caps, little punctuation. Friendly and clear."),
         QStringLiteral("hey are we still on for dinner later? thinking 7 works unless you need to change it")},
        {QStringLiteral("Gen-Z"),
         QStringLiteral(
             "No caps, little punctuation, and hypercasual slang replacements. Perfect for texting friends."),
         QStringLiteral("hey are we still on for dinner later? thinking 7 works unless u need to change it")},
    };
    return list;
}

// The first category starts selected, so the category list must not be empty. The session may be
// null: reads then give default settings and store skips the update.
StyleMatchingController::StyleMatchingController(SessionController* session, QObject* parent)
    : engine::ChangeNotifier(parent), _session(session), _selectedCategory(categories().front()) {}

// A vector of pairs keeps the order of categories(); a map sorted by key would put "All Other
// Apps" first. Each pair carries its own copy of the options.
std::vector<std::pair<QString, std::vector<StyleOption>>> StyleMatchingController::styleOptions() const {
    std::vector<std::pair<QString, std::vector<StyleOption>>> map;
    for (const QString& category : categories()) map.emplace_back(category, options());
    return map;
}

StyleMatchingSettings StyleMatchingController::styleSettings() const {
    return _session ? _session->user().styleSettings : StyleMatchingSettings{};
}

void StyleMatchingController::selectCategory(QString category) {
    if (category == _selectedCategory) return;
    _selectedCategory = std::move(category);
    notifyListeners();
}

QCoro::Task<void> StyleMatchingController::setStyle(QString category, QString style) {
    const StyleMatchingSettings current = styleSettings();
    // Picking the style already in effect ends here, with no event, no update and no notification.
    if (current.getStyleFor(category) == style) co_return;
    // The event starts before the update and does not depend on its result, so a failed write
    // still leaves it counted.
    engine::fireAndForget(PosthogService::styleChanged(category, style), "StyleMatchingController: analytics");
    auto storing = store("setStyle", current.updateStyle(category, style));
    co_await storing;
}

// There is no check for an unchanged value as in setStyle, so each call starts an event and an
// update.
QCoro::Task<void> StyleMatchingController::toggleEnabled(bool enabled) {
    const StyleMatchingSettings updated = styleSettings().copyWith({.isEnabled = enabled});
    engine::fireAndForget(PosthogService::styleMatchingToggled(enabled), "StyleMatchingController: analytics");
    auto storing = store("toggleEnabled", updated);
    co_await storing;
}

// A std::exception from the update is logged under the given method name and goes no further, so
// the caller's task still ends normally. The name is a bare pointer read after the await, so it
// must outlive the call; both callers pass literals.
QCoro::Task<void> StyleMatchingController::store(const char* method, StyleMatchingSettings settings) {
    // The controller can be destroyed while the update is awaited. This pointer then turns null,
    // and the check before notifyListeners keeps the resumed code off the dead object.
    QPointer<StyleMatchingController> self(this);
    const QPointer<SessionController> session = _session;
    if (session) {
        try {
            auto updating = session->updateStyleSettings(settings);
            co_await updating;
        } catch (const std::exception& e) {
            // The local change stays; only the backend row missed it.
            engine::logLine(QStringLiteral("StyleMatchingController.") + QLatin1String(method)
                            + QStringLiteral(" error: ") + QString::fromUtf8(e.what()));
        }
    }
    // Reached after a success, a logged failure or a missing session alike, so listeners also
    // redraw when the backend write failed.
    if (self) notifyListeners();
}

} // namespace vesk
