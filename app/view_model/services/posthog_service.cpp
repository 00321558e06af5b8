/*
 * Wraps one process-wide analytics client in static calls that other code can make at any time,
 * even before init or after shutdown, when they send nothing. The named event methods build their
 * properties and pass them to track, which adds the platform and hands the event to the client.
 * init creates the client and then reports the launch, comparing the running version with the one
 * in local storage. Apart from init and the flag reads, the coroutines await nothing, so their
 * work is done when the call returns.
 */
#include "app/view_model/services/posthog_service.h"

#include "app/utils/date_time.h"
#include "app/utils/local_storage.h"
#include "app/utils/scheduler_clock.h"
#include "app/view_model/services/posthog_client.h"

#include "engine/async.h"
#include "engine/log.h"
#include "engine/scheduler.h"

#include <QCoroTask>
#include <QEvent>
#include <QWidget>

#include <exception>
#include <memory>

namespace vesk {

namespace {

constexpr const char* kPlatform = "macos_desktop";

// Holds null until init has built a client and again after shutdown, which is why callers test the
// pointer from client() before using it.
std::unique_ptr<PosthogClient>& theClient() {
    static std::unique_ptr<PosthogClient> client;
    return client;
}

// Counts clients set up and dropped, so a start that ends after another one leaves it alone.
quint64 clientGeneration = 0;

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

std::string str(const QString& s) { return s.toStdString(); }

// Starts from an explicit object, so the result is an object even for an empty list. A key given
// twice keeps its last value.
PosthogService::Properties props(std::initializer_list<std::pair<const char*, PosthogService::Properties>> items) {
    PosthogService::Properties p = PosthogService::Properties::object();
    for (const auto& [k, v] : items) p[k] = v;
    return p;
}

} // namespace

PosthogClient* PosthogService::client() { return theClient().get(); }

void PosthogService::shutdown() {
    // An init still waiting on storage compares this number before it touches the client. Without
    // the step it would go on to use the null pointer left by the reset below.
    ++clientGeneration;
    theClient().reset();
}

QCoro::Task<void> PosthogService::init() { return init(PosthogClientConfig::fromBuild()); }

// Calling it again replaces the client, and the old one's queued events go with it. If
// construction throws, the assignment does not happen and an earlier client stays in place.
QCoro::Task<void> PosthogService::init(PosthogClientConfig config) {
    // Both values are copied here because config is moved into the client before they are needed.
    const bool lifecycle = config.captureApplicationLifecycleEvents;
    const QString version = config.appVersion;
    const quint64 generation = ++clientGeneration;
    try {
        theClient() = std::make_unique<PosthogClient>(std::move(config), engine::Scheduler::instance());
        engine::logLine(QStringLiteral("PosthogService: Initialized successfully"));
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("PosthogService: Initialization error → ") + what(e));
        co_return;
    }
    if (!lifecycle || !theClient()->isEnabled()) co_return;
    try {
        const LocalStorage storage;
        // This key holds the version that last ran and was stored successfully.
        const QString key = QString::fromLatin1(StorageKeys::analyticsAppVersion);
        auto read = storage.readValue(key);
        const std::optional<QString> previous = co_await read;
        // Installed and updated only once the new version is stored: a store that does not work
        // must not announce them at every start.
        bool changeStored = false;
        // A missing value also differs from the version, so a first run writes too. If A is stored
        // and B is running, B is written and the launch counts as an update from A; if B is
        // already stored, nothing is written and only the opening is reported.
        if (previous != version) {
            auto write = storage.setValue(key, version);
            changeStored = co_await write;
        }
        // Storage was awaited since the client was made, so shutdown or another init may have run.
        // An equal number means that neither did, and that client() is still the object built
        // above.
        if (generation == clientGeneration) client()->applicationLaunched(previous, changeStored);
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("PosthogService: Initialization error → ") + what(e));
    }
}

// The coroutine takes its arguments by value, so they live in its frame rather than depending on
// the caller's objects. Exceptions are logged here and do not reach the caller.
QCoro::Task<void> PosthogService::track(QString event, std::optional<Properties> properties) {
    try {
        Properties p = properties && properties->is_object() ? std::move(*properties) : Properties::object();
        // Set after the caller's properties are taken, so a caller cannot override it.
        p["app_platform"] = kPlatform;
        // Must stay ahead of the capture call, which moves p away. The line is logged even when
        // there is no client.
        engine::logLine(QStringLiteral("PosthogService: track → ") + event + ' ' + QString::fromStdString(p.dump()));
        if (auto* c = client()) c->capture(event, std::move(p));
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("PosthogService: track error → ") + what(e));
    }
    co_return;
}

QCoro::Task<void> PosthogService::identify(QString uid, std::optional<QString> email, std::optional<QString> name,
                                           std::optional<QString> provider) {
    try {
        // These values are sent with every identify and replace earlier ones. Absent optionals are
        // left out rather than sent as null, so they do not overwrite what the service already
        // holds.
        Properties set = props({{"app_platform", kPlatform}});
        if (email) set["email"] = str(*email);
        if (name) set["name"] = str(*name);
        if (provider) set["auth_provider"] = str(*provider);
        const auto now = schedulerNow();
        // Goes into the set-once group: the service keeps the first value it receives, so later
        // sign-ins do not move it.
        Properties setOnce = props({{"first_seen_at", str(now.toIso8601String())}});
        if (auto* c = client()) c->identify(uid, std::move(set), std::move(setOnce));
        engine::logLine(QStringLiteral("PosthogService: identify → ") + uid);
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("PosthogService: identify error → ") + what(e));
    }
    co_return;
}

QCoro::Task<void> PosthogService::reset() {
    try {
        if (auto* c = client()) c->reset();
        engine::logLine(QStringLiteral("PosthogService: reset (logout)"));
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("PosthogService: reset error → ") + what(e));
    }
    co_return;
}

QCoro::Task<void> PosthogService::screen(QString name) {
    try {
        if (auto* c = client()) c->screen(name);
        engine::logLine(QStringLiteral("PosthogService: screen → ") + name);
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("PosthogService: screen error → ") + what(e));
    }
    co_return;
}

QCoro::Task<bool> PosthogService::isFeatureEnabled(QString key) {
    // Reads through featureFlag, so this check also counts as a flag read and may queue the
    // "$feature_flag_called" event.
    auto read = featureFlag(std::move(key));
    const std::optional<Properties> value = co_await read;
    // A variant counts as on.
    if (!value) co_return false;
    // For example true gives true, the variant "blue" gives true, and false, an empty string or a
    // value of another type gives false.
    co_return value->is_boolean() ? value->get<bool>()
                                  : value->is_string() && !value->get_ref<const std::string&>().empty();
}

// Gives nothing when there is no client, when the read throws, and when the flag is unknown, so a
// caller cannot tell these cases apart.
QCoro::Task<std::optional<PosthogService::Properties>> PosthogService::featureFlag(QString key) {
    try {
        if (auto* c = client()) co_return c->featureFlag(key);
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("PosthogService: feature flag error → ") + what(e));
    }
    co_return std::nullopt;
}

QCoro::Task<void> PosthogService::reloadFeatureFlags() {
    try {
        if (auto* c = client()) c->reloadFeatureFlags();
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("PosthogService: feature flag error → ") + what(e));
    }
    co_return;
}

// Repeated calls are harmless to the counts: the client remembers whether it is in the background
// and ignores a second hide, or a show without a hide before it.
QCoro::Task<void> PosthogService::applicationHidden() {
    if (auto* c = client()) c->applicationBackgrounded();
    co_return;
}

QCoro::Task<void> PosthogService::applicationShown() {
    if (auto* c = client()) c->applicationForegrounded();
    co_return;
}

void PosthogService::watchWindow(QWidget* window) {
    if (window == nullptr) return;
    // Spontaneous hide and show events come with minimising and restoring, the others with
    // closing to the tray and reopening.
    class Watcher final : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject* watched, QEvent* event) override {
            // The first show of a window reaches the client too, but is ignored there because no
            // hide came before it.
            if (watched == parent() && event->type() == QEvent::Hide)
                engine::fireAndForget(applicationHidden(), "PosthogService.applicationHidden");
            else if (watched == parent() && event->type() == QEvent::Show)
                engine::fireAndForget(applicationShown(), "PosthogService.applicationShown");
            // False lets the event go on to the window; returning true would swallow its hide and
            // show handling.
            return false;
        }
    };
    // The window is the watcher's parent, so it deletes the watcher along with itself, and
    // parent() in the filter is the watched window.
    window->installEventFilter(new Watcher(window));
}

QCoro::Task<void> PosthogService::userSignedIn(QString provider, bool isNewUser) {
    // Passes on the task from track without being a coroutine itself; the arguments are converted
    // into JSON before track starts.
    return track("user_signed_in", props({{"auth_provider", str(provider)}, {"is_new_user", isNewUser}}));
}
QCoro::Task<void> PosthogService::userSignedOut() { return track("user_signed_out"); }
QCoro::Task<void> PosthogService::authViewed() { return track("auth_viewed"); }
QCoro::Task<void> PosthogService::onboardingViewed() { return track("onboarding_viewed"); }
QCoro::Task<void> PosthogService::onboardingStepViewed(int stepIndex, QString stepName) {
    // The step name becomes part of the event name, so each step is an event of its own: "intro"
    // gives "onboarding_step_intro". The index and name are also sent as properties.
    return track("onboarding_step_" + stepName, props({{"step_index", stepIndex}, {"step_name", str(stepName)}}));
}
QCoro::Task<void> PosthogService::onboardingCompleted() { return track("onboarding_completed"); }
QCoro::Task<void> PosthogService::practiceRoundStarted(QString round) {
    return track("onboarding_practice_started", props({{"round", str(round)}}));
}
QCoro::Task<void> PosthogService::practiceRoundCompleted(QString round, int wordCount) {
    return track("onboarding_practice_completed", props({{"round", str(round)}, {"word_count", wordCount}}));
}
QCoro::Task<void> PosthogService::practiceRoundFailed(QString round) {
    return track("onboarding_practice_failed", props({{"round", str(round)}}));
}
QCoro::Task<void> PosthogService::practiceSkipped(QString round, int completedRounds) {
    return track("onboarding_practice_skipped", props({{"round", str(round)}, {"completed_rounds", completedRounds}}));
}
QCoro::Task<void> PosthogService::dashboardViewed() { return track("dashboard_viewed"); }

QCoro::Task<void> PosthogService::transcriptionCreated(int durationSeconds, int wordCount, int savedSeconds,
                                                       QString source, int textLength, std::optional<QString> provider,
                                                       std::optional<QString> language,
                                                       std::optional<Properties> extraProperties) {
    // Missing optionals get fixed words, "unknown" for the provider and "auto" for the language,
    // so both properties are present in the base set.
    Properties p = props({{"duration_seconds", durationSeconds},
                          {"word_count", wordCount},
                          {"saved_seconds", savedSeconds},
                          {"source", str(source)},
                          {"text_length", textLength},
                          {"auth_provider", str(provider.value_or(QStringLiteral("unknown")))},
                          {"language", str(language.value_or(QStringLiteral("auto")))},
                          {"success", true}});
    // Extra properties are applied last and win over the base set: {"success": false} replaces the
    // true above. Only "app_platform" is out of their reach, since track sets it afterwards.
    // Anything but an object is ignored.
    if (extraProperties && extraProperties->is_object())
        for (const auto& [k, v] : extraProperties->items()) p[k] = v;
    return track("transcription_created", std::move(p));
}

QCoro::Task<void> PosthogService::transcriptionDeleted() { return track("transcription_deleted"); }
QCoro::Task<void> PosthogService::dictionaryEntryCreated() { return track("dictionary_entry_created"); }
QCoro::Task<void> PosthogService::dictionaryEntryDeleted() { return track("dictionary_entry_deleted"); }
QCoro::Task<void> PosthogService::snippetCreated() { return track("snippet_created"); }
QCoro::Task<void> PosthogService::snippetDeleted() { return track("snippet_deleted"); }
QCoro::Task<void> PosthogService::styleChanged(QString category, QString style) {
    return track("style_changed", props({{"category", str(category)}, {"style", str(style)}}));
}
QCoro::Task<void> PosthogService::styleMatchingToggled(bool enabled) {
    return track("style_matching_toggled", props({{"enabled", enabled}}));
}

} // namespace vesk
