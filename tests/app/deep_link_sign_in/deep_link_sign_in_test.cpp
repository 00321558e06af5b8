// The browser sign-in as the user goes through it: the library started in a real engine over the
// real service, the browser's hops walked by hand, the callback link delivered by the host.
#include "app/auth/auth_test_harness.h"

#include "app/config/routes/routes.h"
#include "app/main.h"
#include "app/models/user_model.h"
#include "app/repositories/auth_service.h"
#include "app/view_model/controllers/session/session_controller.h"

#include "engine/engine.h"
#include "engine/navigator.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/deep_links.h"
#include "support/oidc/oidc_config.h"
#include "support/log_capture.h"

#include <QUrlQuery>
#include <QWidget>

#include <nlohmann/json.hpp>

// Set while the backend is being prepared, before the tests that read it run.
vesk::testing::FakeOidcProvider* gProvider = nullptr;

// One backend with a Google provider double, and the library pointed at it as a user's build would be.
VESK_TEST_MAIN(.privateConfig = true, .backendArgs = {"--rate-limit", "100000", "--site-url", vesk::test::kSiteUrl},
               .prepareBackend = [](vesk::test::BackendLaunch& o) { gProvider = &vesk::testing::useGoogleProviderDouble(o); },
               .backendStarted =
                   [](const vesk::test::RunningBackend& backend) {
                       // The address and key exist once the backend runs, so they are handed to
                       // the library here through the environment, before a test starts it.
                       qputenv("VESK_BACKEND_URL", QByteArray::fromStdString(backend.url));
                       qputenv("VESK_BACKEND_PUBLIC_KEY", QByteArray::fromStdString(backend.anonKey));
                       qputenv("VESK_SITE_URL", vesk::test::kSiteUrl);
                   });

using namespace vesk;
using nlohmann::json;
using vesk::test::finish;
using vesk::test::settleUntil;

namespace {

// Gives no initial link and drops both handlers, so a link can reach the library only through the
// channel that deliver() uses.
struct NoLinks : engine::DeepLinks {
    QUrl initialLink() override { return {}; }
    void setLinkHandler(std::function<void(const QUrl&)>, std::function<void(const QString&)>) override {}
};

// Writes each change of the navigator's stack as one line, in order. This shows steps that the
// final list of routes would hide.
struct StackRecorder : engine::NavigatorObserver {
    std::vector<std::string> events;
    void didPush(const engine::Route& r, const engine::Route*) override {
        events.push_back("push " + r.name().toStdString());
    }
    void didPop(const engine::Route& r, const engine::Route*) override {
        events.push_back("pop " + r.name().toStdString());
    }
    void didRemove(const engine::Route& r, const engine::Route*) override {
        events.push_back("remove " + r.name().toStdString());
    }
    // The new route may be null; the line then ends after "replace ".
    void didReplace(const engine::Route* n, const engine::Route*) override {
        events.push_back("replace " + (n ? n->name().toStdString() : std::string()));
    }
};

// Called without options: the shared backend is already running when the tests start.
vesk::testing::BackendProcess& backend() { return vesk::testing::BackendEnvironment::shared().backend(); }

// Runs the library in an engine with doubles for preferences, the browser and the host's store. A
// sign-in leaves its address in urls, browse() follows it to the callback link, and deliver()
// sends that link in as the host would. The outcome is then read from the session, the store, the
// route stack and the log.
class DeepLinkSignIn : public ::testing::Test {
protected:
    // The engine gets a plain pointer to this, so it is declared first and destroyed after the
    // engine.
    engine::FakeScheduler scheduler;
    QWidget window;
    // Owned by window as its child, so it isn't deleted here.
    QWidget* view = new QWidget(&window);
    std::unique_ptr<engine::Engine> engine;
    // Shared with the engine's plugins, so a test can look into the doubles while the library uses
    // them.
    std::shared_ptr<vesk::test::MemoryPreferences> preferences = std::make_shared<vesk::test::MemoryPreferences>();
    std::shared_ptr<vesk::test::RecordingUrls> urls = std::make_shared<vesk::test::RecordingUrls>();
    // Both are built on the engine's messenger; declared after the engine, they are destroyed
    // before it.
    std::unique_ptr<engine::MethodChannel> storage, menu;
    vesk::test::HostStoreDouble hostStore;
    // Another name for the host double's values, so what the library saves through the channel can
    // be read here directly.
    std::map<std::string, std::string>& store = hostStore.values;
    StackRecorder stack;

    void SetUp() override {
        // Tokens carry the service's real expiry times.
        scheduler.setWallClockMs(QDateTime::currentMSecsSinceEpoch());
        engine::EngineOptions options;
        options.scheduler = &scheduler;
        engine = std::make_unique<engine::Engine>(view, options);
        // The doubles are registered before startSignedOut() starts the library, so it finds them
        // from its first lookup.
        engine->plugins().provide<engine::Preferences>(preferences);
        engine->plugins().provide<engine::UrlLauncher>(urls);
        engine->plugins().provide<engine::DeepLinks>(std::make_shared<NoLinks>());
        storage = std::make_unique<engine::MethodChannel>(engine->messenger(), "native_storage");
        hostStore.serve(*storage);
        menu = std::make_unique<engine::MethodChannel>(engine->messenger(), "menu_bar_navigation");
    }

    static engine::Navigator* navigator() { return navigatorKey().currentState(); }
    // Looks up the session through the navigator, so the navigator must exist by then.
    SessionController& session() const { return *MyApp::of(navigator())->sessionController(); }

    // Started with nobody signed in: the splash hands over to the sign-in screen.
    void startSignedOut() {
        ASSERT_EQ(vesk_app_main(&engine->context()), 0);
        // The null check comes first because session() needs the navigator. Waiting for the loaded
        // session and for auth_view as the sole route makes sure the splash is gone.
        ASSERT_TRUE(settleUntil([&] {
            return navigator() != nullptr && session().isLoaded()
                   && navigator()->routeNames() == std::vector<QString>{"auth_view"};
        }));
        // Attached only now, so the start's own route changes are left out and events begins
        // empty.
        navigator()->addObserver(&stack);
    }

    // What the host does with a veskvoice:// link it was handed.
    void deliver(const std::string& link) {
        // Waits for the handler's reply only. Tests that expect a sign-in wait for the route
        // changes as well.
        auto call = menu->invoke("onDeepLink", engine::EncodableValue(link));
        ASSERT_TRUE(settleUntil([&] { return call.isReady(); }));
    }

    // The browser's way from the authorize address to the first link outside http.
    static std::string browse(const QUrl& authorize) {
        // Fully encoded, so escaped characters in the query reach the service unchanged. The hops
        // run between the backend and the provider double, hence the two addresses.
        return vesk::testing::followRedirects(authorize.toString(QUrl::FullyEncoded).toStdString(),
                                              {backend().url(), gProvider->issuer()});
    }
};

TEST_F(DeepLinkSignIn, GoogleSignInCompletesThroughTheCallbackLink) {
    // Starts before the library does, so the log covers the whole run.
    LogCapture logs;
    startSignedOut();
    ASSERT_FALSE(session().hasSession());

    vesk::testing::OidcPerson person;
    // The backend is shared, so the process id and a unique address keep this person apart from
    // those of other tests.
    person.subject = "deep-link-" + std::to_string(::getpid());
    person.email = vesk::test::uniqueEmail("Browser").toStdString();
    person.name = "Grace Hopper";
    gProvider->setPerson(person);
    // Ends with the address handed to the browser double; the session comes later, from the
    // callback link.
    EXPECT_TRUE(finish(SupabaseService::instance().authService().signInWithGoogle()));
    ASSERT_EQ(urls->opened.size(), 1u);
    const std::string link = browse(urls->opened[0]);
    // rfind with position 0 tests for a prefix. The link has to carry a code to be exchanged, not
    // the tokens themselves.
    ASSERT_EQ(link.rfind("veskvoice://callback?code=", 0), 0u) << link;
    const std::string code = QUrlQuery(QUrl(QString::fromStdString(link))).queryItemValue("code").toStdString();
    ASSERT_FALSE(code.empty());

    deliver(link);
    // Two events, because the finished sign-in shows as a push followed by a remove.
    ASSERT_TRUE(settleUntil([&] { return stack.events.size() >= 2; }));
    // Taken before the checks, so a failing one can print it.
    const std::string log = logs.take();

    const UserModel& user = session().user();
    ASSERT_TRUE(session().hasSession()) << log;
    EXPECT_EQ(user.email, std::optional<QString>(QString::fromStdString(person.email)));
    EXPECT_EQ(user.name, std::optional<QString>("Grace Hopper"));
    EXPECT_EQ(user.provider, std::optional<QString>("google"));
    EXPECT_EQ(SupabaseService::instance().authService().currentUser()->uid(), *user.uid);

    // The host reads the profile from the shared store.
    ASSERT_TRUE(store.count("user_data"));
    const UserModel stored = UserModel::fromJson(nlohmann::ordered_json::parse(store["user_data"]));
    EXPECT_EQ(stored.uid, user.uid);
    EXPECT_EQ(stored.provider, std::optional<QString>("google"));

    // Setup not completed: the whole stack becomes the sign-in view, which goes on with it.
    EXPECT_EQ(stack.events, (std::vector<std::string>{"push auth_view", "remove auth_view"}));
    // The names are the same as before the link arrived; the recorded push and remove are what
    // prove the stack was rebuilt.
    EXPECT_EQ(navigator()->routeNames(), std::vector<QString>{"auth_view"});

    // The service made the row when the provider signed the person in, so this is a returning profile.
    EXPECT_NE(log.find("Successfully loaded existing user profile from Supabase database during deep link callback"),
              std::string::npos)
        << log;
    // The searched text stops before the closing brace, so further properties may follow.
    EXPECT_NE(log.find(R"(PosthogService: track → user_signed_in {"auth_provider":"google","is_new_user":false)"),
              std::string::npos)
        << log;
    // The code is a credential for the exchange and must not end up in the log.
    EXPECT_EQ(log.find(code), std::string::npos) << log;
    EXPECT_TRUE(preferences->values.empty()) << "the code verifier outlived its exchange";
}

// Takes the same way as the test above, but the profile row is deleted between the browser's hops
// and the delivery of the link, so the callback finds an account without a profile.
TEST_F(DeepLinkSignIn, AUserWithoutAProfileRowGetsOneBuiltFromTheAuthUser) {
    LogCapture logs;
    startSignedOut();
    vesk::testing::OidcPerson person;
    person.subject = "deep-link-new-" + std::to_string(::getpid());
    person.email = vesk::test::uniqueEmail("Newcomer").toStdString();
    person.name = "Ada Lovelace";
    gProvider->setPerson(person);
    EXPECT_TRUE(finish(SupabaseService::instance().authService().signInWithGoogle()));
    ASSERT_EQ(urls->opened.size(), 1u);
    const std::string link = browse(urls->opened[0]);
    ASSERT_EQ(link.rfind("veskvoice://callback?code=", 0), 0u) << link;
    // As for an account whose row the service never made.
    const auto removed = vesk::testing::BackendEnvironment::shared().cluster().query(
        "vesk", "DELETE FROM public.users WHERE email = '" + person.email + "' RETURNING id");
    // Holds the id of the deleted row, kept for the comparison with the new profile.
    ASSERT_TRUE(removed);

    deliver(link);
    ASSERT_TRUE(settleUntil([&] { return stack.events.size() >= 2; }));
    const std::string log = logs.take();

    ASSERT_TRUE(session().hasSession()) << log;
    // The new profile has the id of the deleted row, as both take it from the same auth user; a
    // freshly made id would cut the profile off from its account.
    EXPECT_EQ(*session().user().uid, QString::fromStdString(*removed));
    EXPECT_EQ(session().user().email, std::optional<QString>(QString::fromStdString(person.email)));
    EXPECT_EQ(session().user().provider, std::optional<QString>("google"));
    ASSERT_TRUE(store.count("user_data"));
    EXPECT_EQ(UserModel::fromJson(nlohmann::ordered_json::parse(store["user_data"])).uid, session().user().uid);
    EXPECT_EQ(navigator()->routeNames(), std::vector<QString>{"auth_view"});
    EXPECT_NE(
        log.find("Creating new profile for first-time social login user during deep link callback. Provider: google"),
        std::string::npos)
        << log;
    // The counterpart of the test above, where the row was still there and the same event said
    // false.
    EXPECT_NE(log.find(R"(PosthogService: track → user_signed_in {"auth_provider":"google","is_new_user":true)"),
              std::string::npos)
        << log;
}

// The tokens are genuine ones issued by the service, so they can't be turned away for being
// malformed or expired. What is missing is a sign-in begun in this library, and the link must fail
// for that.
TEST_F(DeepLinkSignIn, ForgedTokensWithNoSignInPendingSignNobodyIn) {
    // Another real, confirmed user of the service, signed in elsewhere.
    vesk::testing::HttpClient http(backend().url());
    // Nobody is signed in yet, so the public key serves as both the API key and the bearer token.
    const vesk::testing::Headers headers{{"apikey", backend().anonKey()},
                                         {"Authorization", "Bearer " + backend().anonKey()}};
    const std::string email = vesk::test::uniqueEmail("Victim").toStdString();
    const json credentials = {{"email", email}, {"password", "correct horse 1"}};
    ASSERT_EQ(http.send("POST", "/auth/v1/signup", credentials.dump(), headers).status, 200);
    const auto mail = backend().lastMailTo(email);
    ASSERT_TRUE(mail);
    // The account is confirmed through the mailed link before the password sign-in. The client
    // already has the backend's address, so that part is cut off and just the path and query are
    // requested.
    const std::string confirm = vesk::testing::firstLink(*mail);
    (void)http.get(confirm.substr(backend().url().size()));
    const auto signIn = http.send("POST", "/auth/v1/token?grant_type=password", credentials.dump(), headers);
    ASSERT_EQ(signIn.status, 200) << signIn.body;
    const json tokens = json::parse(signIn.body);

    LogCapture logs;
    startSignedOut();
    // Puts the tokens in the fragment, after "#", where the real callback has a code in its query.
    const std::string forged = "veskvoice://callback#access_token=" + tokens["access_token"].get<std::string>()
                               + "&refresh_token=" + tokens["refresh_token"].get<std::string>() + "&token_type=bearer";
    deliver(forged);
    // A handler that went to the service would need these turns to come back.
    int turns = 0;
    // The condition is false for 200 calls and true on the 201st, so this simply lets the event
    // loop turn. There is no event to wait for when the right outcome is that nothing happens.
    settleUntil([&] { return ++turns > 200; });
    const std::string log = logs.take();

    // The link did reach the handler, which turned it away.
    EXPECT_NE(log.find("Restoring Supabase session from URL..."), std::string::npos) << log;
    // Together with the check above: the attempt was logged and its success was not. Without the
    // first, a link that got lost would pass as well.
    EXPECT_EQ(log.find("Successfully restored Supabase session from deep link"), std::string::npos) << log;
    EXPECT_FALSE(session().hasSession());
    EXPECT_FALSE(SupabaseService::instance().authService().currentUser());
    // The host reads this store, so a profile or token left here would make it act as signed in
    // although the session is empty.
    EXPECT_FALSE(store.count("user_data"));
    EXPECT_FALSE(store.count("access_token"));
    // Needed beside the route names, which read auth_view after a successful sign-in too; an empty
    // list shows that the stack wasn't touched.
    EXPECT_TRUE(stack.events.empty());
    EXPECT_EQ(navigator()->routeNames(), std::vector<QString>{"auth_view"});
    EXPECT_EQ(log.find("user_signed_in"), std::string::npos) << log;
    // Even a rejected link must not leave its refresh token in the log.
    EXPECT_EQ(log.find(tokens["refresh_token"].get<std::string>()), std::string::npos) << log;
}

} // namespace
