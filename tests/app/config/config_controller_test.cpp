// The AI configuration and provider keys against the real backend service, with the host's
// store faked on the channel and time on the fake clock.
#include "app/models/ai/ai_config_bundle.h"
#include "app/models/ai/ai_provider.h"
#include "app/remote/auth_storage.h"
#include "app/remote/in_memory_auth_storage.h"
#include "app/remote/supabase_client.h"
#include "app/repositories/config_repository.h"
#include "app/utils/local_storage.h"
#include "app/utils/security_utils.h"
#include "app/view_model/controllers/config/config_controller.h"
#include "app/view_model/services/native_service.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/binary_messenger.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"

#include "support/drain_events.h"
#include "support/host_store_double.h"
#include "support/log_capture.h"
#include "support/pg/backend_fixture.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace vesk;
using namespace std::chrono_literals;
using engine::EncodableValue;
using nlohmann::ordered_json;

namespace {

// Each secret has its own text, so a value found in a log, in the store or in the controller tells
// which key it came from.
constexpr const char* kCerebrasKey = "csk-cerebras-secret-1";
constexpr const char* kGroqKey = "gsk-groq-secret-2";
constexpr const char* kResendKey = "re-resend-secret-3";
constexpr const char* kOtherSecret = "other-secret-4";
// The backend serves this like a real key. It therefore appears among the fetched provider keys,
// but a lookup for its provider must give nothing.
constexpr const char* kPlaceholder = "PASTE_YOUR_openai_key_here";

// All three providers ask for app version 1.0, so version 1.4.2 can use them all and 0.9 none.
// Only cerebras has the formatting role, which is why the logged formatting chain is that one
// name.
const char* kRoutingDocument = R"({"version": 3, "providers": [
  {"id": "cerebras", "role": "formatting", "base_url": "https://api.cerebras.example/v1", "model": "m1",
   "key_name": "cerebras_api_key", "min_app_version": "1.0"},
  {"id": "groq_whisper", "role": "transcription", "base_url": "http://127.0.0.1:9/openai/v1", "model": "w1",
   "key_name": "groq_api_key", "min_app_version": "1.0"},
  {"id": "mistral_whisper", "role": "transcription", "base_url": "https://api.mistral.example/v1", "model": "v1",
   "key_name": "mistral_api_key", "min_app_version": "1.0"}],
  "defaults": {"default_formatting_provider_id": "cerebras", "default_transcription_provider_id": "groq_whisper",
               "transcription_fallback_ids": ["mistral_whisper"]}})";

// The static reference makes the block run once per process, at the first test that needs the
// backend. Later calls return the same environment, so rows and users made by one test are still
// there for the next.
vesk::testing::BackendEnvironment& environment() {
    static vesk::testing::BackendEnvironment& env = []() -> vesk::testing::BackendEnvironment& {
        // The process id keeps test programs running side by side from overwriting each other's
        // file.
        const std::string routing = "/tmp/vesk-config-routing-" + std::to_string(::getpid()) + ".json";
        std::ofstream(routing) << kRoutingDocument;
        vesk::testing::BackendOptions options;
        options.args = {"--ai-routing", routing, "--autoconfirm", "--rate-limit", "100000"};
        // The first two arrive with the AI configuration as cerebras_api_key and openai_api_key;
        // the last three are rows of app_config. The Groq key is only in the second group, so
        // groq_whisper can get its key only by the fallback to app_config.
        options.env = {{"VESK_AI_KEY_CEREBRAS_API_KEY", kCerebrasKey},
                       {"VESK_AI_KEY_OPENAI_API_KEY", kPlaceholder},
                       {"VESK_APP_CONFIG_GROQ_API_KEY", kGroqKey},
                       {"VESK_APP_CONFIG_RESEND_API_KEY", kResendKey},
                       {"VESK_APP_CONFIG_OTHER_SECRET", kOtherSecret}};
        auto& e = vesk::testing::BackendEnvironment::shared(options);
        std::remove(routing.c_str()); // read once at start
        return e;
    }();
    return env;
}

// The host's side of native_storage, with reads that can be held back.
struct FakeHostStore : vesk::test::HostStoreDouble {
    // Bound to the host messenger, the far side of the pair that NativeService calls into, so
    // reads and writes of the app travel over the channel to reach this store.
    engine::MethodChannel channel;

    explicit FakeHostStore(engine::BinaryMessenger& host) : channel(host, QStringLiteral("native_storage")) {
        serve(channel);
    }
    // Puts the value straight into the map without the channel, so it works before a controller
    // exists and is not subject to held reads.
    void putEncrypted(const std::string& key, const QString& plain) {
        values[key] = SecurityUtils::encrypt(plain).toStdString();
    }
    // A missing key gives an empty text, which is why tests can use isEmpty to ask whether
    // something is stored.
    [[nodiscard]] QString decrypted(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? QString() : SecurityUtils::decrypt(QString::fromStdString(it->second));
    }
};

using MemoryAuthStorage = InMemoryAuthStorage;

// Counts matches that do not overlap, since the search goes on behind each match: "aa" is found
// twice in "aaaa". The needle must not be empty, or the position would never advance.
int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

// The result of tryParse is dereferenced unchecked, so the arguments must form a provider that
// parses.
AiProvider provider(const char* id, const char* baseUrl, const char* keyName) {
    return *AiProvider::tryParse(
        ordered_json{{"id", id}, {"base_url", baseUrl}, {"model", "m"}, {"key_name", keyName}});
}

// The controller runs against two paired messengers on one fake scheduler: library is the app's
// side, host the side where the store answers. The scheduler is declared first because the
// messengers and the runner are built on it, and members are destroyed in reverse order.
class ConfigTest : public ::testing::Test {
protected:
    engine::FakeScheduler scheduler;
    engine::BinaryMessenger host{scheduler};
    engine::BinaryMessenger library{scheduler};
    FakeHostStore store{host};
    // Each client gets a raw pointer to its session storage. Holding the storages by unique_ptr
    // keeps those addresses fixed when the vector grows.
    std::vector<std::unique_ptr<MemoryAuthStorage>> sessions;
    std::vector<std::unique_ptr<SupabaseClient>> clients;

    ConfigTest() {
        // The pair is joined before NativeService gets its side, so a call made through it already
        // has a receiver.
        host.pairWith(library);
        NativeService::setMessenger(&library);
    }
    ~ConfigTest() override {
        // The clients go first, while the session storages they point to and the messengers still
        // exist.
        clients.clear();
        // NativeService keeps a static pointer to a member of this fixture; it must be cleared
        // before that member is destroyed.
        NativeService::setMessenger(nullptr);
    }

    vesk::test::TaskRunner runner{scheduler};
    bool runUntil(const std::function<bool()>& done) { return runner.runUntil(done); }
    template <class T>
    T finish(QCoro::Task<T> task) {
        return runner.finish(std::move(task));
    }
    void finish(QCoro::Task<void> task) { runner.finish(std::move(task)); }
    // Lets pending work run without waiting for a certain result. Where a test depends on an
    // answer from the backend it uses finish or runUntil instead.
    void settle() { vesk::test::drainEvents(&scheduler); }

    // Every client has its own empty session storage, so a new client is signed out even if
    // another one in the same test is signed in. The fixture owns the client; the reference holds
    // until the fixture is destroyed.
    SupabaseClient& newClient() {
        auto& backend = environment().backend();
        sessions.push_back(std::make_unique<MemoryAuthStorage>());
        AuthClientOptions options;
        options.url = QString::fromStdString(backend.url());
        options.anonKey = QString::fromStdString(backend.anonKey());
        options.sessionStorage = sessions.back().get();
        clients.push_back(std::make_unique<SupabaseClient>(options));
        // Initialization is finished before the client is handed out, so tests never meet it half
        // started.
        finish(clients.back()->auth().initialize());
        return *clients.back();
    }
    SupabaseClient& signedInClient() {
        SupabaseClient& client = newClient();
        signUp(client);
        return client;
    }
    void signUp(SupabaseClient& client) {
        // The backend outlives the single test, so the counter is static: with the process id it
        // gives each sign-up an address not used before.
        static int n = 0;
        const QString email = QStringLiteral("config-%1-%2@example.test").arg(::getpid()).arg(++n);
        const AuthResponse r =
            finish(client.auth().signUp(email, QStringLiteral("correct horse 1"), ordered_json{{"name", "Ann"}}, {}));
        // The backend runs with --autoconfirm, so a sign-up must give a session at once. A failed
        // ASSERT leaves only this function; the calling test goes on without a session.
        ASSERT_TRUE(r.session.has_value());
    }
    // Takes the address of a client pointer and follows it at each call, so a test can switch the
    // client under a running controller. The pointer variable must outlive the repository.
    static ConfigRepository repositoryOver(SupabaseClient* const* client, QString version = QStringLiteral("1.4.2")) {
        return ConfigRepository([client]() -> SupabaseClient& { return **client; }, [version] { return version; });
    }
    // Bound to one client for good, unlike the overload above.
    ConfigRepository repositoryOver(SupabaseClient& client, QString version = QStringLiteral("1.4.2")) {
        return ConfigRepository([&client]() -> SupabaseClient& { return client; }, [version] { return version; });
    }
    // Stored app_config keys that are valid, so a start does not sync them from the backend.
    void storeValidAppConfigKeys() {
        // The Groq key alone is enough for the start to regard the stored keys as valid.
        store.putEncrypted(StorageKeys::groqApiKeySecure, QStringLiteral("gsk-stored"));
    }
    // The controller begins its work when it is constructed. After settling, a restore from the
    // store has normally run, but a fetch from the backend may still be on its way.
    std::unique_ptr<ConfigController> start(ConfigRepository repository) {
        auto controller = std::make_unique<ConfigController>(std::move(repository));
        settle();
        return controller;
    }
};

// The match ignores case, and key_here counts anywhere in the text, as in my_key_here_now. The
// underscores matter: PASTE-YOUR-KEY passes as a key.
TEST(ConfigKeyTest, PlaceholdersNothingAndTheEmptyTextAreNotKeys) {
    const struct {
        std::optional<QString> key;
        bool valid;
    } cases[] = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral("PASTE_YOUR_GROQ_KEY"), false},
        {QStringLiteral("paste_your_groq_key"), false},
        {QStringLiteral("gsk_Key_Here"), false},
        {QStringLiteral("my_key_here_now"), false},
        {QStringLiteral("gsk-real-key"), true},
        {QStringLiteral("PASTE-YOUR-KEY"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfigController::isKeyValid(c.key), c.valid) << c.key.value_or("<none>").toStdString();
}

TEST_F(ConfigTest, ASignedInStartFetchesAndStoresEncryptedAndTheNextStartRestoresBeforeAnyFetch) {
    SupabaseClient& client = signedInClient();
    // An earlier version kept the e-mail service's key; nothing here reads it any more.
    store.putEncrypted(StorageKeys::resendApiKeySecure, QStringLiteral("re-left-behind"));
    LogCapture capture;
    auto first = start(repositoryOver(client));
    // An empty store has no valid keys: the start syncs them, and the configuration after them.
    ASSERT_TRUE(runUntil([&] { return store.values.count(StorageKeys::aiConfigKeysSecure) > 0; }));
    // The start has already asked for the configuration, so this call joins that fetch or falls
    // under the throttle. It makes no second request, which the counts of one below confirm.
    finish(first->refreshAiConfig());
    const std::string log = capture.take();

    ASSERT_TRUE(first->aiConfig().has_value());
    EXPECT_EQ(first->aiConfig()->version(), 3);
    // The map holds what the backend sent, placeholder included. Filtering happens at the lookup,
    // so the openai provider below gets no key although its entry is here.
    EXPECT_EQ(first->providerKeys(), (std::map<std::string, std::string>{{"cerebras_api_key", kCerebrasKey},
                                                                         {"openai_api_key", kPlaceholder}}));
    EXPECT_EQ(first->groqApiKey(), QString::fromLatin1(kGroqKey));
    // The backend still holds an e-mail key row; the client neither asks for it nor keeps one.
    EXPECT_EQ(store.values.count(StorageKeys::resendApiKeySecure), 0u);

    EXPECT_EQ(first->keyForProvider(provider("cerebras", "https://api.cerebras.example/v1", "cerebras_api_key")),
              QString::fromLatin1(kCerebrasKey));
    // Not in the fetched map: only the speech key falls back to app_config.
    EXPECT_EQ(first->keyForProvider(provider("groq_whisper", "http://127.0.0.1:9/v1", "groq_api_key")),
              QString::fromLatin1(kGroqKey));
    // Its key name is missing from the fetched map, and the fallback that helped groq_whisper does
    // not apply to this name.
    EXPECT_EQ(first->keyForProvider(provider("mistral_whisper", "https://api.mistral.example/v1", "mistral_api_key")),
              std::nullopt);
    EXPECT_EQ(first->keyForProvider(provider("openai", "https://api.openai.example/v1", "openai_api_key")),
              std::nullopt);
    // A key never goes to a base URL where it could be read on the way.
    EXPECT_EQ(first->keyForProvider(provider("plain", "http://api.cerebras.example/v1", "cerebras_api_key")),
              std::nullopt);

    // What is stored is the encoded form of the configuration in memory, so the next start can
    // rebuild an equal one from it.
    EXPECT_EQ(store.decrypted(StorageKeys::aiConfigSecure), QString::fromStdString(first->aiConfig()->encode()));
    EXPECT_EQ(ordered_json::parse(store.decrypted(StorageKeys::aiConfigKeysSecure).toStdString()),
              (ordered_json{{"cerebras_api_key", kCerebrasKey}, {"openai_api_key", kPlaceholder}}));
    EXPECT_EQ(store.decrypted(StorageKeys::groqApiKeySecure), QString::fromLatin1(kGroqKey));
    // Checks the raw values. Besides the secrets, the word cerebras must not be readable, which
    // covers the provider ids in the document and the names of the keys.
    for (const auto& [key, value] : store.values) {
        EXPECT_EQ(value.rfind(SecurityUtils::kMarker, 0), 0u) << key;
        for (const char* secret : {kCerebrasKey, kGroqKey, kResendKey, "cerebras"})
            EXPECT_EQ(value.find(secret), std::string::npos) << key;
    }

    EXPECT_EQ(count(log, "ConfigController: Local keys are missing or placeholder. Triggering fresh cloud sync..."), 1);
    EXPECT_EQ(count(log, "ConfigRepository: Fetching keys from Supabase app_config..."), 1);
    EXPECT_EQ(count(log, "ConfigRepository: Fetching ai_config (app 1.4.2)..."), 1);
    // The newline at the end of the text pins the end of the chain: a second provider after
    // cerebras would make the count zero.
    EXPECT_EQ(count(log, "ConfigRepository: ai_config v3 — formatting chain: cerebras\n"), 1);
    EXPECT_EQ(count(log, "ConfigController: ai_config refreshed — chain: cerebras\n"), 1);
    for (const char* secret : {kCerebrasKey, kGroqKey, kResendKey, kOtherSecret, "PASTE_YOUR"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;

    // The next start, before the backend has answered anything.
    SupabaseClient& offline = newClient();
    LogCapture second;
    auto restarted = start(repositoryOver(offline));
    ASSERT_TRUE(runUntil([&] { return restarted->aiConfig().has_value(); }));
    settle();
    const std::string restoreLog = second.take();
    EXPECT_EQ(*restarted->aiConfig(), *first->aiConfig());
    EXPECT_EQ(restarted->providerKeys(), first->providerKeys());
    EXPECT_EQ(restarted->groqApiKey(), QString::fromLatin1(kGroqKey));
    EXPECT_EQ(count(restoreLog, "ConfigController: Restored cached ai_config."), 1);
    // The stored Groq key is valid, so this start has no reason to sync, and neither kind of fetch
    // may appear in the log.
    EXPECT_EQ(count(restoreLog, "ConfigRepository: Fetching"), 0) << restoreLog;
}

TEST_F(ConfigTest, ConcurrentCallersShareOneFetchAndTheThrottleCountsFromTheLastSuccess) {
    // With valid keys stored the start does not fetch by itself, so the counts below contain only
    // the calls made here.
    storeValidAppConfigKeys();
    SupabaseClient& client = signedInClient();
    auto controller = start(repositoryOver(client));
    LogCapture capture;
    int notified = 0;
    QObject::connect(controller.get(), &engine::ChangeNotifier::changed, [&] { ++notified; });

    // All three calls are made before the first is waited for, so they overlap. The forced one
    // joins as well: force skips the throttle, not a fetch already under way.
    auto first = controller->refreshAiConfig();
    auto joined = controller->refreshAiConfig();
    auto forcedJoin = controller->refreshAiConfig(true);
    finish(std::move(first));
    finish(std::move(joined));
    finish(std::move(forcedJoin));
    EXPECT_TRUE(controller->aiConfig().has_value());
    // Three callers, one fetch, one change: listeners are not notified once per caller.
    EXPECT_EQ(notified, 1);

    // The throttle is 300 s. The shared fetch is at 0 s; at 10 s the plain call is held back and
    // the forced one fetches. At 309 s only 299 s have passed since then, so nothing happens; at
    // 310 s the third fetch runs. Counted from 0 s, the call at 309 s would have fetched.
    scheduler.advance(10s);
    finish(controller->refreshAiConfig());
    finish(controller->refreshAiConfig(true)); // the clock starts again at 10 s
    scheduler.advance(299s);
    finish(controller->refreshAiConfig());
    scheduler.advance(1s);
    finish(controller->refreshAiConfig());
    EXPECT_EQ(count(capture.take(), "ConfigRepository: Fetching ai_config (app"), 3);
}

TEST_F(ConfigTest, WithoutASessionNothingIsAskedNothingFailsAndTheNextCallTriesAgain) {
    // Initialized but signed out: the client exists, and only the session is missing.
    SupabaseClient& client = newClient();
    LogCapture capture;
    // A start without stored keys refreshes them itself, and the session's load asks once more.
    auto controller = start(repositoryOver(client));
    finish(controller->refreshKeys());
    finish(controller->refreshAiConfig());
    EXPECT_FALSE(controller->aiConfig().has_value());
    EXPECT_EQ(controller->groqApiKey(), std::nullopt);
    const std::string signedOutLog = capture.take();
    EXPECT_EQ(count(signedOutLog, "ConfigController: Failed to refresh keys from cloud"), 0) << signedOutLog;
    EXPECT_EQ(count(signedOutLog, "ConfigRepository: Fetching"), 0) << signedOutLog;
    EXPECT_LE(count(signedOutLog, "ConfigController: No session yet — the keys wait for a sign-in."), 1)
        << signedOutLog;
    // One each from the start's own sync, from refreshKeys, which also asks for the configuration,
    // and from refreshAiConfig. None is throttled, because a skipped call does not count as a
    // fetch.
    EXPECT_EQ(count(signedOutLog, "ConfigRepository: No session yet — skipping ai_config fetch."), 3);

    // The same client now gets a session, so the controller needs no restart.
    signUp(client);
    LogCapture signedIn;
    // This one call brings both the app_config key and the configuration. The fake clock has not
    // moved since the skipped calls, so it also shows that they left no throttle behind.
    finish(controller->refreshKeys());
    const std::string log = signedIn.take();
    EXPECT_TRUE(controller->aiConfig().has_value());
    EXPECT_EQ(controller->groqApiKey(), QString::fromLatin1(kGroqKey));
    EXPECT_EQ(count(log, "ConfigRepository: Fetching keys from Supabase app_config..."), 1);
    EXPECT_EQ(count(log, "ConfigRepository: Fetching ai_config (app"), 1);
}

// The controller starts before the backend client exists: its first fetches wait for the client
// instead of failing, and the next call once it is there fetches.
TEST_F(ConfigTest, BeforeTheBackendClientExistsNothingFailsAndTheNextCallFetches) {
    // The repository's getter reads this variable at each call, so setting it later is enough for
    // the controller to find the client.
    SupabaseClient* current = nullptr;
    ConfigRepository repository(
        [&current]() -> SupabaseClient& {
            if (current == nullptr) throw NotInitializedException();
            return *current;
        },
        [] { return QStringLiteral("1.4.2"); });
    LogCapture capture;
    auto controller = start(std::move(repository));
    finish(controller->refreshKeys());
    // Even a forced refresh must end quietly while the getter throws.
    finish(controller->refreshAiConfig(true));
    const std::string early = capture.take();
    EXPECT_EQ(count(early, "Supabase has not been initialized"), 0) << early;
    EXPECT_EQ(count(early, "ai_config fetch failed"), 0) << early;
    // The start and the explicit refreshKeys both run into the missing client, yet the message is
    // logged once.
    EXPECT_EQ(count(early, "ConfigController: No backend client yet — the keys wait for it."), 1) << early;

    // The client is signed in before the pointer is set, so the controller goes from no client
    // straight to one with a session.
    current = &signedInClient();
    LogCapture later;
    finish(controller->refreshKeys());
    const std::string log = later.take();
    EXPECT_EQ(controller->groqApiKey(), QString::fromLatin1(kGroqKey)) << log;
    EXPECT_TRUE(controller->aiConfig().has_value()) << log;
}

TEST_F(ConfigTest, AfterSignOutTheConfigurationAndProviderKeysAreGoneButTheAppConfigKeysStay) {
    SupabaseClient& client = signedInClient();
    auto controller = start(repositoryOver(client));
    controller->startAuthListener();
    // The second call must not change the outcome of anything checked below.
    controller->startAuthListener();
    // Waits for both values, since the sign-out has to show that one is dropped and the other
    // kept.
    ASSERT_TRUE(runUntil([&] { return controller->aiConfig().has_value() && controller->groqApiKey().has_value(); }));
    // Joins a fetch that is still running or returns under the throttle, so the sign-out does not
    // overlap with the first load.
    finish(controller->refreshAiConfig());

    finish(client.auth().signOut());
    EXPECT_FALSE(controller->aiConfig().has_value());
    EXPECT_TRUE(controller->providerKeys().empty());
    EXPECT_EQ(controller->groqApiKey(), QString::fromLatin1(kGroqKey));
    // Sign-out empties the memory only; the encrypted copy stays in the store.
    EXPECT_FALSE(store.decrypted(StorageKeys::aiConfigSecure).isEmpty());

    // The next session fetches its own configuration at once, however soon it signs in: readers
    // are on the compiled default only until that fetch is in.
    EXPECT_EQ(&controller->effectiveAiConfig(), &AiRoutingConfig::compiledDefault());
    // The fake clock has not moved since the last fetch. If the sign-out did not end the throttle,
    // the fetch for this session would be held back.
    signUp(client);
    ASSERT_TRUE(runUntil([&] { return controller->aiConfig().has_value(); }));
    // Compares addresses, not contents: effectiveAiConfig returns the compiled default object
    // itself while nothing is fetched, and another object afterwards.
    EXPECT_NE(&controller->effectiveAiConfig(), &AiRoutingConfig::compiledDefault());
    EXPECT_EQ(controller->providerKeys().at("cerebras_api_key"), kCerebrasKey);
}

TEST_F(ConfigTest, AFetchThatEndsAfterASignOutDoesNotBringTheKeysBack) {
    storeValidAppConfigKeys();
    // The listener's client has no session, so its sign-out is published at once, while the
    // other client's fetch is still on the wire.
    SupabaseClient& listened = newClient();
    SupabaseClient& fetching = signedInClient();
    // Starts at the listened client so that the auth listener attaches to that one. It is switched
    // to the signed-in client afterwards, so fetch and sign-out run on different clients.
    SupabaseClient* current = &listened;
    auto controller = start(repositoryOver(&current));
    controller->startAuthListener();
    settle();
    current = &fetching;

    // The order matters: the fetch is begun, the sign-out completes, and only then is the fetch
    // waited for. Its answer thus arrives for a session that the controller has already dropped.
    auto fetch = controller->refreshAiConfig(true);
    finish(listened.auth().signOut());
    finish(std::move(fetch));
    EXPECT_FALSE(controller->aiConfig().has_value());
    EXPECT_TRUE(controller->providerKeys().empty());

    // Discarded, so it does not count as the last fetch either.
    finish(controller->refreshAiConfig());
    // The call above was not forced and came at the same fake time as the discarded fetch, so a
    // configuration here proves that the throttle had not started.
    EXPECT_TRUE(controller->aiConfig().has_value());
}

TEST_F(ConfigTest, ADocumentNoProviderOfWhichSuitsTheAppGivesTheCompiledDefaultWithTheFetchedKeys) {
    storeValidAppConfigKeys();
    SupabaseClient& client = signedInClient();
    // Version 0.9 is below the 1.0 that each provider in the routing document asks for, so all
    // three are filtered out.
    auto controller = start(repositoryOver(client, QStringLiteral("0.9")));
    LogCapture capture;
    finish(controller->refreshAiConfig());
    finish(controller->refreshAiConfig()); // within the throttle: the fetch counted
    const std::string log = capture.take();

    ASSERT_TRUE(controller->aiConfig().has_value());
    // Unlike after a sign-out, aiConfig has a value here: the default is taken as the result of a
    // successful fetch.
    EXPECT_EQ(*controller->aiConfig(), AiRoutingConfig::compiledDefault());
    // The keys are kept although the document was not usable, so the default's providers can still
    // find theirs.
    EXPECT_EQ(controller->providerKeys().at("cerebras_api_key"), kCerebrasKey);
    // The default is stored like any fetched configuration, together with the keys.
    EXPECT_EQ(store.decrypted(StorageKeys::aiConfigSecure),
              QString::fromStdString(AiRoutingConfig::compiledDefault().encode()));
    EXPECT_FALSE(store.decrypted(StorageKeys::aiConfigKeysSecure).isEmpty());
    EXPECT_EQ(count(log,
                    "ConfigRepository: ai_config had 3 providers but none are usable by app 0.9 (check min_app_version)"
                    " — using compiled defaults with the fetched keys."),
              1);
    // Two calls, one fetch: falling back to the default starts the throttle as a usable document
    // would.
    EXPECT_EQ(count(log, "ConfigRepository: Fetching ai_config (app 0.9)..."), 1);
}

// The restore at the start and a fetch can overlap. The two cases stop the restore at different
// reads, the document's or the keys', and let the fetch finish first each time.
TEST_F(ConfigTest, AFetchedConfigurationIsNeverReplacedByTheStoredCopy) {
    const struct {
        const char* name;
        bool storedDocument;
    } cases[] = {{"document and keys stored", true}, {"keys stored", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one fixture, so what the previous fetch stored has to go before the
        // next state is planted.
        store.values.clear();
        storeValidAppConfigKeys();
        if (c.storedDocument)
            store.putEncrypted(StorageKeys::aiConfigSecure,
                               QString::fromStdString(AiRoutingConfig::compiledDefault().encode()));
        // Differs from the key the backend sends, so a restore that wins over the fetch would show
        // up in providerKeys.
        store.putEncrypted(StorageKeys::aiConfigKeysSecure,
                           QStringLiteral(R"({"cerebras_api_key": "old-stored-key"})"));
        // Hold the read that the restore is at when the fetch ends.
        store.held = {c.storedDocument ? StorageKeys::aiConfigSecure : StorageKeys::aiConfigKeysSecure};

        SupabaseClient& client = signedInClient();
        LogCapture capture;
        auto controller = start(repositoryOver(client));
        // Completes while the restore still waits for its read, so fresh values are in place
        // before the old ones arrive.
        finish(controller->refreshAiConfig(true));
        // Only now does the held read answer, and the restore goes on with the fetched
        // configuration already there.
        store.release();
        settle();
        const std::string log = capture.take();

        ASSERT_TRUE(controller->aiConfig().has_value());
        EXPECT_EQ(controller->aiConfig()->version(), 3);
        EXPECT_EQ(controller->providerKeys().at("cerebras_api_key"), kCerebrasKey);
        // The message is about a cached document being passed over. With keys alone in the store
        // there is none, so it must not appear.
        EXPECT_EQ(count(log, "ConfigController: Fresh ai_config already fetched — keeping it over the cached copy."),
                  c.storedDocument ? 1 : 0);
        EXPECT_EQ(count(log, "ConfigController: Restored cached ai_config."), 0);
    }
}

TEST_F(ConfigTest, AStoredCopyThatNoLongerDecryptsRestoresNothing) {
    storeValidAppConfigKeys();
    // Twenty bytes are no whole cipher block: the value cannot be ours.
    store.values[StorageKeys::aiConfigSecure] = std::string(SecurityUtils::kMarker) + "AAECAwQFBgcICQoLDA0ODxAREhM=";
    // This value is readable, but it must not be restored without its document: configuration and
    // provider keys come back together or not at all.
    store.putEncrypted(StorageKeys::aiConfigKeysSecure, QStringLiteral(R"({"cerebras_api_key": "stored-key"})"));
    // Without a session no fetch can fill the gap, so what the controller holds afterwards is what
    // the restore gave it.
    SupabaseClient& client = newClient();
    LogCapture capture;
    auto controller = start(repositoryOver(client));
    const std::string log = capture.take();

    EXPECT_FALSE(controller->aiConfig().has_value());
    EXPECT_TRUE(controller->providerKeys().empty());
    // The app_config key is restored separately and survives the failure of the other two.
    EXPECT_EQ(controller->groqApiKey(), QStringLiteral("gsk-stored"));
    EXPECT_EQ(count(log, "ConfigController: Could not restore cached ai_config: "), 1);
    // The logged error must not carry the content of the stored keys.
    EXPECT_EQ(log.find("stored-key"), std::string::npos);
}

TEST_F(ConfigTest, KeysTheBackendNoLongerHasAreKept) {
    auto& cluster = environment().cluster();
    // Changes the database directly. The backend is shared by the tests of this process, so the
    // row has to be put back.
    cluster.query("vesk", "DELETE FROM public.app_config WHERE key = 'groq_api_key'");
    struct Restore {
        vesk::testing::PgCluster& cluster;
        // A destructor restores the row even when a failed ASSERT or an exception leaves the test
        // early. If the row is there again already, the insert does nothing.
        ~Restore() {
            cluster.query("vesk", std::string("INSERT INTO public.app_config (key, value) VALUES ('groq_api_key', '")
                                      + kGroqKey + "') ON CONFLICT (key) DO NOTHING");
        }
    } restore{cluster};

    // A valid stored key, so the start does not sync and the first refresh is the explicit one
    // below.
    store.putEncrypted(StorageKeys::groqApiKeySecure, QStringLiteral("gsk-previous"));
    SupabaseClient& client = signedInClient();
    auto controller = start(repositoryOver(client));

    const ConfigRepository repository = repositoryOver(client);
    const auto keys = finish(repository.fetchApiKeys());
    // A missing row comes back as an entry with an empty value, not as a missing entry. The other
    // rows of app_config are not returned.
    EXPECT_EQ(keys, (std::map<QString, QString>{{"groq_api_key", ""}}));
    // The refresh gets that empty value, which is no valid key, and must overwrite neither the key
    // in memory nor the stored one.
    finish(controller->refreshKeys());
    EXPECT_EQ(controller->groqApiKey(), QStringLiteral("gsk-previous"));
    EXPECT_EQ(store.decrypted(StorageKeys::groqApiKeySecure), QStringLiteral("gsk-previous"));
}

} // namespace
