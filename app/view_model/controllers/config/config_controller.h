#pragma once

#include "app/models/ai/ai_routing_config.h"
#include "app/repositories/config_repository.h"
#include "app/utils/local_storage.h"

#include "engine/change_notifier.h"
#include "engine/completer.h"

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AiProvider;
class AuthSubscription;
struct AuthState;

// The AI routing configuration and provider keys from the backend, cached encrypted in the
// shared store so that a start can work before the backend answers. Never fails to its callers.
class ConfigController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // The configuration is fetched again at most this often unless forced.
    static constexpr std::chrono::milliseconds kRefreshInterval{300'000};

    // The process's one instance, created on first access.
    [[nodiscard]] static ConfigController& instance();

    // Starts restoring the keys and then the configuration from the store, without waiting.
    explicit ConfigController(ConfigRepository repository, LocalStorage storage = {}, QObject* parent = nullptr);
    ~ConfigController() override;

    [[nodiscard]] const std::optional<QString>& groqApiKey() const { return _groqApiKey; }
    void setGroqApiKey(std::optional<QString> key);

    // Absent on a fresh install and after sign-out.
    [[nodiscard]] const std::optional<AiRoutingConfig>& aiConfig() const { return _aiConfig; }
    // What readers use: the current configuration, else the compiled default document.
    [[nodiscard]] const AiRoutingConfig& effectiveAiConfig() const;
    [[nodiscard]] const std::map<std::string, std::string>& providerKeys() const { return _providerKeys; }

    // Reloads the app_config key, then refreshAiConfig unforced.
    QCoro::Task<void> refreshKeys();
    // Concurrent callers share one fetch; unforced, nothing happens within kRefreshInterval of
    // the last successful fetch.
    QCoro::Task<void> refreshAiConfig(bool force = false);

    // The provider's key from the fetched map; for "groq_api_key" the app_config key as a fallback.
    [[nodiscard]] std::optional<QString> keyForProvider(const AiProvider& provider) const;
    // False for nothing, the empty text and placeholders.
    [[nodiscard]] static bool isKeyValid(const std::optional<QString>& key);

    // Attaches the auth-state listener once.
    void startAuthListener();
    void dispose();

private:
    QCoro::Task<void> loadKeysFromStorage();
    QCoro::Task<void> loadAiConfigFromStorage();
    QCoro::Task<void> doRefreshAiConfig();
    // The app_config key, fetched and stored; errors reach the caller.
    QCoro::Task<void> fetchKeysWhenSignedIn();
    // Whether the backend client exists, after waiting for an initialisation under way.
    QCoro::Task<bool> clientReady();
    [[nodiscard]] bool hasClient() const;
    void onAuthState(const AuthState& state);
    void recordSignupPlatform();
    [[nodiscard]] std::chrono::milliseconds now() const;

    ConfigRepository _repository;
    LocalStorage _storage;
    std::optional<QString> _groqApiKey;
    std::optional<AiRoutingConfig> _aiConfig;
    std::map<std::string, std::string> _providerKeys;
    std::unique_ptr<AuthSubscription> _authSubscription;
    std::optional<engine::Future<bool>> _refreshInFlight;
    std::optional<std::chrono::milliseconds> _lastAiConfigFetch;
    // Counts sign-outs, so a fetch that ends after one does not bring the keys back.
    quint64 _signOuts = 0;
    // Said once until a session appears, so a start without one logs no failure.
    bool _keysWaitLogged = false;
    bool _clientWaitLogged = false;
};

} // namespace vesk
