/*
 * Holds the Groq key, the AI routing configuration and the provider keys, in memory and as
 * encrypted copies in local storage. Construction starts two independent restores from storage; a
 * missing or placeholder Groq key then triggers refreshKeys, which fetches that key and goes on to
 * the configuration. Once startAuthListener has run, sign-in events also refresh the configuration
 * and a sign-out clears it from memory. Coroutines hold a QPointer to the controller and check it
 * after an await before they touch members again. _lastAiConfigFetch marks fetched data as newer
 * than stored data, and _refreshInFlight lets callers share one running fetch.
 */
#include "app/view_model/controllers/config/config_controller.h"

#include "app/models/ai/ai_config_bundle.h"
#include "app/models/ai/ai_provider.h"
#include "app/remote/auth_client.h"
#include "app/remote/supabase_client.h"
#include "app/repositories/auth_service.h"
#include "app/utils/security_utils.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/async.h"
#include "engine/log.h"
#include "engine/scheduler.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vesk {

namespace {

using nlohmann::ordered_json;

constexpr engine::LogArea configControllerLog = engine::LogArea::plain();

using engine::errorText;

// Parse errors of the JSON library quote the text they read; stored values hold keys.
ordered_json parseStored(const QString& text, const char* what) {
    // With exceptions switched off the parser returns a discarded value instead of throwing, so
    // the error raised here carries only the entry's name and can be logged.
    auto json = ordered_json::parse(text.toStdString(), nullptr, false);
    if (json.is_discarded()) throw std::runtime_error(std::string(what) + " is not valid JSON");
    return json;
}

} // namespace

// Created on first use and never deleted, so it stays valid for the rest of the process, also
// while other statics are being destroyed.
ConfigController& ConfigController::instance() {
    static auto* controller = new ConfigController(ConfigRepository(SupabaseService::clientAccessor()));
    return *controller;
}

ConfigController::ConfigController(ConfigRepository repository, LocalStorage storage, QObject* parent)
    : engine::ChangeNotifier(parent), _repository(std::move(repository)), _storage(storage) {
    engine::fireAndForget(loadKeysFromStorage(), "ConfigController: restoring the keys");
    engine::fireAndForget(loadAiConfigFromStorage(), "ConfigController: restoring ai_config");
}

// The listener's callback captures this, so the subscription has to end with the controller.
ConfigController::~ConfigController() {
    if (_authSubscription) _authSubscription->cancel();
}

void ConfigController::setGroqApiKey(std::optional<QString> key) {
    _groqApiKey = std::move(key);
    notifyListeners();
}

// Returns a reference, not a copy. The next fetch or sign-out replaces or drops the held
// configuration, so callers should not keep the reference across an await.
const AiRoutingConfig& ConfigController::effectiveAiConfig() const {
    return _aiConfig ? *_aiConfig : AiRoutingConfig::compiledDefault();
}

std::chrono::milliseconds ConfigController::now() const { return engine::Scheduler::instance().now(); }

QCoro::Task<void> ConfigController::loadKeysFromStorage() {
    QPointer<ConfigController> self(this);
    auto readGroq = _storage.readValue(QString::fromLatin1(StorageKeys::groqApiKeySecure));
    const std::optional<QString> groq = co_await readGroq;
    if (!self) co_return;
    // An earlier version's copy of the e-mail service's key: this client has no use for it.
    auto clearResend = _storage.clearValue(QString::fromLatin1(StorageKeys::resendApiKeySecure));
    co_await clearResend;
    if (!self) co_return;
    if (groq) setGroqApiKey(SecurityUtils::decrypt(*groq));
    if (!isKeyValid(_groqApiKey)) {
        configControllerLog(
            QStringLiteral("ConfigController: Local keys are missing or placeholder. Triggering fresh cloud sync..."));
        engine::fireAndForget(refreshKeys(), "ConfigController.refreshKeys");
    }
}

// Restores the configuration first and its keys second, each only if no fetch has completed by
// then. Listeners are told once, after both steps, and a failure is logged without reaching the
// caller.
QCoro::Task<void> ConfigController::loadAiConfigFromStorage() {
    QPointer<ConfigController> self(this);
    try {
        auto readConfig = _storage.readValue(QString::fromLatin1(StorageKeys::aiConfigSecure));
        const std::optional<QString> stored = co_await readConfig;
        if (!self) co_return;
        if (stored) {
            if (_lastAiConfigFetch) {
                configControllerLog(QStringLiteral(
                    "ConfigController: Fresh ai_config already fetched — keeping it over the cached copy."));
                co_return;
            }
            const ordered_json document = parseStored(SecurityUtils::decrypt(*stored), "ai_config_secure");
            // Parsing also takes the app version; when it yields no configuration, the current one
            // stays and the keys are still read.
            if (auto config = AiRoutingConfig::tryParse(document, _repository.appVersion().toStdString())) {
                _aiConfig = std::move(*config);
                configControllerLog(QStringLiteral("ConfigController: Restored cached ai_config."));
            }
        }

        auto readKeys = _storage.readValue(QString::fromLatin1(StorageKeys::aiConfigKeysSecure));
        const std::optional<QString> storedKeys = co_await readKeys;
        if (!self) co_return;
        // A fetch that ended while the keys were being read is newer than the stored copy.
        if (storedKeys && !_lastAiConfigFetch) {
            const ordered_json json = parseStored(SecurityUtils::decrypt(*storedKeys), "ai_config_keys_secure");
            if (json.is_object()) {
                // Built aside and moved in whole, so the stored set replaces the old one instead
                // of mixing with it. Entries that are not strings are skipped.
                std::map<std::string, std::string> keys;
                for (const auto& [name, value] : json.items())
                    if (value.is_string()) keys[name] = value.get<std::string>();
                _providerKeys = std::move(keys);
            }
        }
        if (_aiConfig) notifyListeners();
    } catch (const std::exception& e) {
        configControllerLog(QStringLiteral("ConfigController: Could not restore cached ai_config: ") + errorText(e));
    }
}

// The repository reports a missing client by throwing; that one exception becomes false, while
// others pass on to the caller.
bool ConfigController::hasClient() const {
    try {
        (void)_repository.client();
        return true;
    } catch (const NotInitializedException&) {
        return false;
    }
}

QCoro::Task<bool> ConfigController::clientReady() {
    if (hasClient()) co_return true;
    QPointer<ConfigController> self(this);
    // The start asks before the backend client exists: an initialisation under way is waited for.
    auto ready = SupabaseService::instance().whenReady();
    co_await ready;
    if (!self) co_return false;
    // Asked again because the wait may end without a client, for instance when no initialisation
    // succeeded. The message is then logged once per controller, however many callers end here.
    if (hasClient()) co_return true;
    if (!_clientWaitLogged)
        configControllerLog(QStringLiteral("ConfigController: No backend client yet — the keys wait for it."));
    _clientWaitLogged = true;
    co_return false;
}

// The Groq key and the configuration are fetched one after the other, and a failure of the first
// does not stop the second. The configuration is not forced, so a recent fetch is kept.
QCoro::Task<void> ConfigController::refreshKeys() {
    QPointer<ConfigController> self(this);
    auto ready = clientReady();
    const bool hasBackend = co_await ready;
    if (!self || !hasBackend) co_return;
    try {
        auto fetch = fetchKeysWhenSignedIn();
        co_await fetch;
    } catch (const std::exception& e) {
        configControllerLog(QStringLiteral("ConfigController: Failed to refresh keys from cloud: ") + errorText(e));
    }
    if (!self) co_return;
    auto refresh = refreshAiConfig(false);
    co_await refresh;
}

QCoro::Task<void> ConfigController::fetchKeysWhenSignedIn() {
    QPointer<ConfigController> self(this);
    // app_config is read only while signed in; without a session nothing is asked and nothing failed.
    if (!_repository.hasSession()) {
        if (!_keysWaitLogged)
            configControllerLog(QStringLiteral("ConfigController: No session yet — the keys wait for a sign-in."));
        _keysWaitLogged = true;
        co_return;
    }
    _keysWaitLogged = false;
    auto fetch = _repository.fetchApiKeys();
    const std::map<QString, QString> keys = co_await fetch;
    if (!self) co_return;
    // Ties each fetched name to its storage entry and its setter, so another key needs only
    // another row.
    const struct {
        const char* name;
        const char* storageKey;
        void (ConfigController::*set)(std::optional<QString>);
    } entries[] = {{ConfigRepository::kGroqApiKey, StorageKeys::groqApiKeySecure, &ConfigController::setGroqApiKey}};
    for (const auto& entry : entries) {
        const auto it = keys.find(QString::fromLatin1(entry.name));
        // A key that is absent or empty in the answer leaves the present one in place, in memory
        // and in storage.
        if (it == keys.end() || it->second.isEmpty()) continue;
        (this->*entry.set)(it->second);
        const QString encrypted = SecurityUtils::encrypt(it->second);
        // A failed encryption (logged) must not replace the stored copy with nothing.
        if (encrypted.isEmpty()) continue;
        auto write = _storage.setValue(QString::fromLatin1(entry.storageKey), encrypted);
        co_await write;
        if (!self) co_return;
    }
}

// Callers that arrive during a fetch wait for it instead of starting another, even with force,
// which only skips the age check. If the last fetch was at time t, an unforced call returns at
// once until t + kRefreshInterval; at exactly that moment it fetches again, as the comparison is
// strict.
QCoro::Task<void> ConfigController::refreshAiConfig(bool force) {
    if (_refreshInFlight) {
        // The future is copied because the member is reset when the fetch ends, while this caller
        // is still waiting on it.
        const engine::Future<bool> running = *_refreshInFlight;
        co_await running;
        co_return;
    }
    if (!force && _lastAiConfigFetch && now() - *_lastAiConfigFetch < kRefreshInterval) co_return;

    QPointer<ConfigController> self(this);
    auto ready = clientReady();
    const bool hasBackend = co_await ready;
    if (!self || !hasBackend) co_return;
    // Another caller may have started a fetch while this one waited for the client.
    if (_refreshInFlight) {
        const engine::Future<bool> running = *_refreshInFlight;
        co_await running;
        co_return;
    }
    // No await lies between the check above and this assignment, so two callers cannot both become
    // the one that fetches.
    engine::Completer<bool> done;
    _refreshInFlight = done.future();
    auto fetch = doRefreshAiConfig();
    co_await fetch;
    // Reset before the completion, so a caller resumed by it finds no fetch under way. The
    // completer is local and completes even if the controller is gone, which keeps waiters from
    // hanging.
    if (self) _refreshInFlight.reset();
    done.complete(true);
}

QCoro::Task<void> ConfigController::doRefreshAiConfig() {
    QPointer<ConfigController> self(this);
    // A count rather than a flag, so a sign-out followed by a new sign-in is noticed too: 2 at the
    // start and 3 after the fetch means the answer is dropped.
    const quint64 signOutsAtStart = _signOuts;
    try {
        auto fetch = _repository.fetchAiConfig();
        std::optional<AiConfigBundle> bundle = co_await fetch;
        if (!self || !bundle) co_return;
        // Signed out while the fetch ran: the answer belongs to a session that has ended.
        if (_signOuts != signOutsAtStart) co_return;

        // Memory is updated and listeners told before anything is stored, so they need not wait
        // for the writes. The fetch time set here also makes a restore that is still reading give
        // way.
        _aiConfig = bundle->config;
        _providerKeys = bundle->keys;
        _lastAiConfigFetch = now();
        notifyListeners();

        const QString config = SecurityUtils::encrypt(QString::fromStdString(bundle->config.encode()));
        ordered_json keys = ordered_json::object();
        for (const auto& [name, value] : bundle->keys) keys[name] = value;
        const QString encryptedKeys = SecurityUtils::encrypt(QString::fromStdString(keys.dump()));
        // The two entries are written separately: an encryption that gives an empty result leaves
        // that entry's older copy and does not hold back the other.
        if (!config.isEmpty()) {
            auto write = _storage.setValue(QString::fromLatin1(StorageKeys::aiConfigSecure), config);
            co_await write;
            if (!self) co_return;
        }
        if (!encryptedKeys.isEmpty()) {
            auto write = _storage.setValue(QString::fromLatin1(StorageKeys::aiConfigKeysSecure), encryptedKeys);
            co_await write;
            if (!self) co_return;
        }

        QStringList ids;
        for (const auto& p : bundle->config.formattingChain()) ids << QString::fromStdString(p.id());
        configControllerLog(QStringLiteral("ConfigController: ai_config refreshed — chain: ")
                            + ids.join(QStringLiteral(" → ")));
    } catch (const std::exception& e) {
        configControllerLog(QStringLiteral("ConfigController: refreshAiConfig failed: ") + errorText(e));
    }
}

// The fetched provider keys come first; a placeholder there counts as missing. The separately held
// Groq key steps in only for a provider whose key name is kGroqApiKey, so it is not handed to
// another provider. Null means there is no usable key.
std::optional<QString> ConfigController::keyForProvider(const AiProvider& provider) const {
    // The key goes to the provider's base URL as a bearer: never to one that could expose it.
    if (!provider.hasSafeBaseUrl()) return std::nullopt;
    if (const auto it = _providerKeys.find(provider.keyName()); it != _providerKeys.end()) {
        std::optional<QString> key = QString::fromStdString(it->second);
        if (isKeyValid(key)) return key;
    }
    if (provider.keyName() == ConfigRepository::kGroqApiKey && isKeyValid(_groqApiKey)) return _groqApiKey;
    return std::nullopt;
}

// Upper-casing makes the placeholder test ignore case, and one fragment is enough:
// "paste_your_key" becomes "PASTE_YOUR_KEY", which contains "PASTE_YOUR_", and is refused. Only
// the form is checked, not whether the service accepts the key.
bool ConfigController::isKeyValid(const std::optional<QString>& key) {
    if (!key || key->isEmpty()) return false;
    const QString upper = key->toUpper();
    return !upper.contains(QLatin1String("PASTE_YOUR_")) && !upper.contains(QLatin1String("_KEY_HERE"));
}

// Repeated calls keep the first subscription. If attaching throws, _authSubscription stays empty,
// so a later call tries again.
void ConfigController::startAuthListener() {
    if (_authSubscription) return;
    try {
        SupabaseClient& client = _repository.client();
        _authSubscription = std::make_unique<AuthSubscription>(
            client.auth().onAuthStateChange([this](const AuthState& state) { onAuthState(state); }, this));
    } catch (const std::exception& e) {
        configControllerLog(QStringLiteral("ConfigController: Could not attach auth listener: ") + errorText(e));
    }
}

void ConfigController::onAuthState(const AuthState& state) {
    switch (state.event) {
    case AuthChangeEvent::InitialSession:
    case AuthChangeEvent::SignedIn:
    case AuthChangeEvent::TokenRefreshed:
        // Token refreshes come here as well; the age check in refreshAiConfig keeps them from
        // fetching every time.
        engine::fireAndForget(refreshAiConfig(false), "ConfigController.refreshAiConfig");
        recordSignupPlatform();
        break;
    case AuthChangeEvent::SignedOut:
        // Tells a fetch already under way that its answer must not be stored.
        ++_signOuts;
        _aiConfig.reset();
        _providerKeys.clear();
        // The next session fetches its own configuration at once, however soon it signs in.
        _lastAiConfigFetch.reset();
        break;
    case AuthChangeEvent::UserUpdated: break;
    }
}

void ConfigController::recordSignupPlatform() {
    // The lambda captures nothing, because the closure is gone once this method returns while its
    // coroutine may still be running. The service is a local of the coroutine and so lasts through
    // the await.
    auto record = []() -> QCoro::Task<void> {
        AuthService auth = SupabaseService::instance().authService();
        auto run = auth.recordSignupPlatform();
        co_await run;
    };
    engine::fireAndForget(record(), "ConfigController: recording the sign-up platform");
}

// Emptying the pointer after the cancel lets startAuthListener subscribe again and leaves the
// destructor nothing to cancel.
void ConfigController::dispose() {
    if (_authSubscription) _authSubscription->cancel();
    _authSubscription.reset();
}

} // namespace vesk
