/*
 * Resolves where the hosted backend lives and builds the process's one client for it. Settings
 * come from the environment first and the build second; initialize() turns them into a session
 * store, a verifier store and a client, and publishes the client only after the stored session has
 * been adopted. Repositories reach it through an accessor that looks it up at each call, while
 * whenReady() lets others wait for a start under way. The plug-ins have to be set before
 * initialize(), because the verifier store is chosen there.
 */
#include "app/view_model/services/supabase_service.h"

#include "app/repositories/auth_service.h"
#include "app/remote/in_memory_auth_storage.h"
#include "app/remote/supabase_client.h"
#include "app/view_model/services/desktop_supabase_storage.h"

#include "engine/log.h"
#include "engine/plugins/preferences.h"
#include "engine/plugins/url_launcher.h"

#include <QCoroTask>

#include <map>

#ifndef VESK_BACKEND_URL
#define VESK_BACKEND_URL ""
#endif
#ifndef VESK_BACKEND_PUBLIC_KEY
#define VESK_BACKEND_PUBLIC_KEY ""
#endif
#ifndef VESK_SITE_URL
#define VESK_SITE_URL ""
#endif
#ifndef VESK_SUPPORT_EMAIL
#define VESK_SUPPORT_EMAIL ""
#endif
#ifndef VESK_DEMO_VIDEO_URL
#define VESK_DEMO_VIDEO_URL ""
#endif

namespace vesk {

namespace {

// An environment variable that is set but empty counts as unset, since qgetenv gives an empty
// array in both cases; the built-in value is then used.
QString setting(const char* env, const char* built) {
    const QByteArray value = qgetenv(env);
    return value.isEmpty() ? QString::fromUtf8(built) : QString::fromUtf8(value);
}

// Paths are appended with their own leading slash, so "host//" has to become "host" or the joined
// address would hold a double slash.
QString withoutTrailingSlash(QString url) {
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

// The sign-in code verifier in the preferences plug-in.
class PreferencesVerifierStorage final : public AuthStorage {
public:
    explicit PreferencesVerifierStorage(std::shared_ptr<engine::Preferences> preferences)
        : _preferences(std::move(preferences)) {}
    QCoro::Task<std::optional<QString>> getItem(QString key) override { co_return _preferences->getString(key); }
    QCoro::Task<void> setItem(QString key, QString value) override {
        // A verifier that was not kept would make the sign-in fail later, when the browser
        // returns, so the failure is raised here, before that.
        if (!_preferences->setString(key, value))
            throw std::runtime_error("the preferences did not keep the sign-in verifier");
        co_return;
    }
    QCoro::Task<void> removeItem(QString key) override {
        _preferences->remove(key);
        co_return;
    }

private:
    std::shared_ptr<engine::Preferences> _preferences;
};

} // namespace

SupabaseSettings SupabaseSettings::fromBuild() {
    SupabaseSettings s;
    s.url = withoutTrailingSlash(setting("VESK_BACKEND_URL", VESK_BACKEND_URL));
    s.anonKey = setting("VESK_BACKEND_PUBLIC_KEY", VESK_BACKEND_PUBLIC_KEY);
    s.siteUrl = withoutTrailingSlash(setting("VESK_SITE_URL", VESK_SITE_URL));
    s.demoVideoUrl = setting("VESK_DEMO_VIDEO_URL", VESK_DEMO_VIDEO_URL);
    s.supportEmail = setting("VESK_SUPPORT_EMAIL", VESK_SUPPORT_EMAIL).trimmed();
    return s;
}

QString SupabaseSettings::verifyEmailRedirect() const {
    // Without a web site the service's own confirmation page ends the link.
    return siteUrl.isEmpty() ? QString() : siteUrl + QStringLiteral("/verify-email");
}

// `next` is appended as it stands, without percent-encoding, so callers pass plain words such as
// "callback".
QString SupabaseSettings::authCallbackRedirect(const QString& next) const {
    return url + QStringLiteral("/functions/v1/auth-callback?next=") + next;
}

SupabaseService::SupabaseService() = default;
SupabaseService::~SupabaseService() = default;

SupabaseService& SupabaseService::instance() {
    static SupabaseService* service = new SupabaseService(); // lives for the process
    return *service;
}

std::function<SupabaseClient&()> SupabaseService::clientAccessor() {
    // Nothing is captured: the accessor can be handed out before initialize() and throws
    // NotInitializedException only when it is called too early.
    return []() -> SupabaseClient& { return instance().client(); };
}

void SupabaseService::setPlugins(std::shared_ptr<engine::Preferences> preferences,
                                 std::shared_ptr<engine::UrlLauncher> urls) {
    _preferences = std::move(preferences);
    _urls = std::move(urls);
}

QCoro::Task<void> SupabaseService::initialize() {
    auto run = initialize(SupabaseSettings::fromBuild());
    co_await run;
}

QCoro::Task<void> SupabaseService::initialize(SupabaseSettings settings) {
    // A second call returns at once even while the first is still running; a caller that needs the
    // result waits on whenReady().
    if (_client || _initializing) co_return;
    // Both checks come before any member changes, so a missing setting leaves the service as it
    // was and a later call can still succeed.
    if (settings.url.isEmpty()) throw std::runtime_error("no backend URL is configured (VESK_BACKEND_URL)");
    if (settings.anonKey.isEmpty())
        throw std::runtime_error("no backend public key is configured (VESK_BACKEND_PUBLIC_KEY)");
    _initializing = true;
    // The local copy keeps the completer alive across the awaits below, even if `_pending` is
    // reset meanwhile.
    auto pending = std::make_shared<engine::Completer<bool>>();
    _pending = pending;
    _settings = std::move(settings);
    _sessionStorage = std::make_unique<DesktopSupabaseStorage>();
    if (_preferences) {
        _verifierStorage = std::make_unique<PreferencesVerifierStorage>(_preferences);
    } else {
        engine::logLine(
            QStringLiteral("SupabaseService: no preferences plug-in; a browser sign-in lasts only this run"));
        // Without the plug-in a sign-in still completes within the run.
        _verifierStorage = std::make_unique<InMemoryAuthStorage>();
    }
    AuthClientOptions options;
    options.url = _settings.url;
    options.anonKey = _settings.anonKey;
    // The options carry plain pointers; this service owns both stores and has to keep them for as
    // long as the client exists.
    options.sessionStorage = _sessionStorage.get();
    options.codeVerifierStorage = _verifierStorage.get();
    options.autoRefreshToken = true;
    auto client = std::make_unique<SupabaseClient>(options);
    // The store is initialised before the client reads the session from it. Until both steps are
    // done the client stays local, so isInitialized() cannot report a half-started one.
    try {
        auto init = _sessionStorage->initialize();
        co_await init;
        auto adopt = client->auth().initialize();
        co_await adopt;
    } catch (...) {
        // Clearing the flag allows another attempt, and completing with false releases those
        // waiting in whenReady(); the error itself goes on to the caller of initialize().
        _initializing = false;
        pending->complete(false);
        throw;
    }
    _client = std::move(client);
    _initializing = false;
    pending->complete(true);
    engine::logLine(QStringLiteral("Supabase initialized successfully."));
}

QCoro::Task<void> SupabaseService::whenReady() {
    if (!_pending || _pending->isCompleted()) co_return;
    // Holding the completer here keeps it valid during the wait if shutdown() drops the member.
    const auto pending = _pending;
    const engine::Future<bool> ready = pending->future();
    co_await ready;
}

SupabaseClient& SupabaseService::client() const {
    if (!_client) throw NotInitializedException();
    return *_client;
}

AuthService SupabaseService::authService() const {
    AuthBackend backend;
    backend.client = clientAccessor();
    backend.verifyEmailRedirect = _settings.verifyEmailRedirect();
    backend.callbackRedirect = _settings.authCallbackRedirect(QStringLiteral("callback"));
    backend.resetPasswordRedirect = _settings.authCallbackRedirect(QStringLiteral("reset-password"));
    // A plain pointer again: the service's shared pointer keeps the launcher alive.
    backend.urls = _urls.get();
    return AuthService(std::move(backend), UserRepository(client()));
}

void SupabaseService::shutdown() {
    // The client goes first because it was given plain pointers to the two stores.
    _client.reset();
    _verifierStorage.reset();
    _sessionStorage.reset();
    _initializing = false;
    if (_pending) _pending->complete(false);
    _pending.reset();
}

} // namespace vesk
