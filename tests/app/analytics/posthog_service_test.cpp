/*
 * Checks PosthogService by what reaches a server double, so a test calls the service, flushes its
 * client and compares the events received there. The service is static and keeps one client at a
 * time, which is why the fixture starts it in its constructor and shuts it down in its destructor,
 * and why a test that needs another configuration shuts down first. A fake clock drives the
 * asynchronous work, and captured log lines cover what JSON cannot show, such as property order.
 * The later tests restart the service to look at flags, stored versions and window visibility.
 */
#include "analytics_fixture.h"

#include "app/view_model/services/posthog_observer.h"
#include "app/view_model/services/native_service.h"
#include "app/view_model/services/posthog_service.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/navigator.h"
#include "support/host_store_double.h"
#include "support/run_task.h"
#include "engine/ticker.h"
#include "support/log_capture.h"

#include <QCoroTask>
#include <QLabel>

using vesk::PosthogService;
using Json = nlohmann::json;

namespace {

struct PosthogServiceTest : testing::Test {
    // Both members are built before the constructor body runs and destroyed after the destructor
    // body, so the service starts and stops while the clock and the server exist.
    vesk::engine::FakeScheduler clock;
    AnalyticsDouble server;

    // Runs the task to its end, with the fake clock's due work.
    template <class T>
    T resultOf(QCoro::Task<T> task) {
        // The clock goes along because a task may wait for work that is due on it; without it such
        // a task would not come to its end here.
        return vesk::test::runTask(std::move(task), &clock);
    }
    void finish(QCoro::Task<void> task) { resultOf(std::move(task)); }

    // The task that init returns is not awaited here. Tests that depend on the finished start,
    // such as the lifecycle ones, restart the service and await it.
    PosthogServiceTest() { PosthogService::init(configFor(server)); }
    ~PosthogServiceTest() override { PosthogService::shutdown(); }

    // Flushing sends the queue now instead of at the client's own time. The wait needs both
    // conditions: an empty queue alone does not show that the last request is over. Needs a
    // running client, so it cannot be called after shutdown.
    std::vector<Json> sent() {
        auto* client = PosthogService::client();
        client->flush();
        EXPECT_TRUE(waitUntil([&] { return client->queuedCount() == 0 && !client->isSending(); }));
        return server.events();
    }
    // Flushes through sent() and keeps the order of arrival, so repeated screens stay visible as
    // repeated names.
    std::vector<std::string> screens() {
        std::vector<std::string> names;
        for (const auto& e : sent())
            if (e["event"] == "$screen") names.push_back(e["properties"]["$screen_name"]);
        return names;
    }
};

} // namespace

TEST_F(PosthogServiceTest, TrackSetsThePlatformOnEveryEvent) {
    LogCapture logs;
    PosthogService::track("auth_viewed");
    // The caller's "web" must lose: the service's own app_platform replaces it, while language
    // passes through. The second event is therefore expected with macos_desktop and de.
    PosthogService::track("language_changed", PosthogService::Properties{{"app_platform", "web"}, {"language", "de"}});
    const std::string log = logs.take();
    EXPECT_NE(log.find(R"(PosthogService: track → auth_viewed {"app_platform":"macos_desktop"})"), std::string::npos)
        << log;

    const auto events = sent();
    ASSERT_EQ(events.size(), 2u);
    // The whole property object is compared, so an unexpected extra property fails the test as
    // well as a missing one.
    EXPECT_EQ(ownProperties(events[0]), (Json{{"app_platform", "macos_desktop"}}));
    EXPECT_EQ(ownProperties(events[1]), (Json{{"app_platform", "macos_desktop"}, {"language", "de"}}));
}

TEST_F(PosthogServiceTest, NamedSendersSendTheirEventsAndProperties) {
    struct Row {
        // A function and not a started task: a QCoro task begins to run when it is created, so the
        // event would otherwise be sent while the table is still being built.
        std::function<QCoro::Task<void>()> send;
        std::string event;
        Json properties;
    };
    const Row rows[] = {
        {[] { return PosthogService::userSignedIn("google", true); },
         "user_signed_in",
         {{"auth_provider", "google"}, {"is_new_user", true}}},
        {[] { return PosthogService::userSignedOut(); }, "user_signed_out", Json::object()},
        {[] { return PosthogService::authViewed(); }, "auth_viewed", Json::object()},
        {[] { return PosthogService::onboardingViewed(); }, "onboarding_viewed", Json::object()},
        {[] { return PosthogService::onboardingStepViewed(1, "setup_shortcut"); },
         "onboarding_step_setup_shortcut",
         {{"step_index", 1}, {"step_name", "setup_shortcut"}}},
        {[] { return PosthogService::onboardingCompleted(); }, "onboarding_completed", Json::object()},
        {[] { return PosthogService::practiceRoundStarted("messages"); },
         "onboarding_practice_started",
         {{"round", "messages"}}},
        {[] { return PosthogService::practiceRoundCompleted("email", 12); },
         "onboarding_practice_completed",
         {{"round", "email"}, {"word_count", 12}}},
        {[] { return PosthogService::practiceRoundFailed("email"); },
         "onboarding_practice_failed",
         {{"round", "email"}}},
        {[] { return PosthogService::practiceSkipped("email", 1); },
         "onboarding_practice_skipped",
         {{"round", "email"}, {"completed_rounds", 1}}},
        {[] { return PosthogService::dashboardViewed(); }, "dashboard_viewed", Json::object()},
        {[] { return PosthogService::transcriptionDeleted(); }, "transcription_deleted", Json::object()},
        {[] { return PosthogService::dictionaryEntryCreated(); }, "dictionary_entry_created", Json::object()},
        {[] { return PosthogService::dictionaryEntryDeleted(); }, "dictionary_entry_deleted", Json::object()},
        {[] { return PosthogService::snippetCreated(); }, "snippet_created", Json::object()},
        {[] { return PosthogService::snippetDeleted(); }, "snippet_deleted", Json::object()},
        {[] { return PosthogService::styleChanged("email", "formal"); },
         "style_changed",
         {{"category", "email"}, {"style", "formal"}}},
        {[] { return PosthogService::styleMatchingToggled(false); }, "style_matching_toggled", {{"enabled", false}}},
    };
    // The calls are made in table order and the events are matched by position below, so row i
    // must give exactly one event, the i-th.
    for (const auto& row : rows) row.send();
    const auto events = sent();
    // Stops the test on a wrong count, because the loop would otherwise index past the received
    // events.
    ASSERT_EQ(events.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].event);
        EXPECT_EQ(events[i]["event"], rows[i].event);
        // The rows list only what each sender adds itself. The platform is added to a copy, since
        // it belongs to every event.
        Json expected = rows[i].properties;
        expected["app_platform"] = "macos_desktop";
        EXPECT_EQ(ownProperties(events[i]), expected);
    }
}

TEST_F(PosthogServiceTest, TranscriptionCreatedPropertiesInOrderWithExtrasReplacing) {
    // Without a provider and a language the event still carries both keys, as "unknown" and
    // "auto".
    PosthogService::transcriptionCreated(12, 30, 33, "desktop_overlay", 160, std::nullopt, std::nullopt);
    // The extras come last and win: "source" is passed as desktop_app and again as "extra", and
    // "extra" is what arrives. A key that is not among the fixed ones, such as chunk_count, is
    // simply added.
    PosthogService::transcriptionCreated(
        60, 100, 90, "desktop_app", 500, QString("email"), QString("de"),
        PosthogService::Properties{{"source", "extra"}, {"chunk_count", 3}, {"partial", false}});
    const auto events = sent();
    ASSERT_EQ(events.size(), 2u);
    // nlohmann::json sorts keys, so the order is checked on the ordered log line instead.
    EXPECT_EQ(ownProperties(events[0]), (Json{{"duration_seconds", 12},
                                              {"word_count", 30},
                                              {"saved_seconds", 33},
                                              {"source", "desktop_overlay"},
                                              {"text_length", 160},
                                              {"auth_provider", "unknown"},
                                              {"language", "auto"},
                                              {"success", true},
                                              {"app_platform", "macos_desktop"}}));
    EXPECT_EQ(events[1]["properties"]["source"], "extra");
    EXPECT_EQ(events[1]["properties"]["auth_provider"], "email");
    EXPECT_EQ(events[1]["properties"]["language"], "de");
    EXPECT_EQ(events[1]["properties"]["chunk_count"], 3);

    LogCapture logs;
    // With no extras the logged order is that of the arguments, followed by success and then
    // app_platform. A new property in the middle would break this exact text.
    PosthogService::transcriptionCreated(1, 2, 3, "desktop_overlay", 4, QString("google"), QString("en"));
    const std::string log = logs.take();
    EXPECT_NE(
        log.find(
            R"({"duration_seconds":1,"word_count":2,"saved_seconds":3,"source":"desktop_overlay","text_length":4,"auth_provider":"google","language":"en","success":true,"app_platform":"macos_desktop"})"),
        std::string::npos)
        << log;
}

TEST_F(PosthogServiceTest, IdentifySendsOnlyThePersonPropertiesGiven) {
    // This instant is 14 November 2023, 22:13:20 UTC. Local time can make it the 14th or the 15th,
    // but the month is the same in every zone, so the test compares only the first eight
    // characters.
    clock.setWallClockMs(1'700'000'000'000);
    LogCapture logs;
    // Only the provider is given, so $set must hold it and the platform, with no empty or null
    // entries for the e-mail and the name.
    PosthogService::identify("uid-7", std::nullopt, std::nullopt, QString("apple"));
    EXPECT_NE(logs.take().find("PosthogService: identify → uid-7"), std::string::npos);
    PosthogService::identify("uid-8", QString("a@b.c"), QString("Ann"), std::nullopt);
    // Sent before reset so that it still belongs to uid-8; authViewed after the reset must carry
    // another id. Reset itself sends nothing, which leaves four events: two identifies, the
    // sign-out and the view.
    PosthogService::userSignedOut();
    PosthogService::reset();
    PosthogService::authViewed();
    const auto events = sent();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["event"], "$identify");
    EXPECT_EQ(events[0]["properties"]["distinct_id"], "uid-7");
    EXPECT_EQ(events[0]["properties"]["$set"], (Json{{"app_platform", "macos_desktop"}, {"auth_provider", "apple"}}));
    const std::string firstSeen = events[0]["properties"]["$set_once"]["first_seen_at"];
    EXPECT_EQ(firstSeen.substr(0, 8), "2023-11-") << "the scheduler's clock, local time";
    // No trailing Z, because the text is local time and would otherwise read as UTC.
    EXPECT_EQ(firstSeen.back() == 'Z', false);
    EXPECT_EQ(events[1]["properties"]["$set"],
              (Json{{"app_platform", "macos_desktop"}, {"email", "a@b.c"}, {"name", "Ann"}}));
    EXPECT_EQ(events[2]["properties"]["distinct_id"], "uid-8");
    EXPECT_NE(events[3]["properties"]["distinct_id"], "uid-8") << "reset forgets the user";
}

TEST_F(PosthogServiceTest, ScreenViewsFollowPushReplaceAndPopOfNamedPages) {
    // Declared before the window, so the ticker outlives the widgets that were given its address.
    vesk::engine::AnimationTicker ticker{&clock};
    QWidget window;
    window.resize(400, 300);
    auto* nav = new vesk::engine::Navigator(
        [](const vesk::engine::RouteSettings& s) {
            return new vesk::engine::Route(s, new QLabel(s.name), vesk::engine::RouteTransition::Instant);
        },
        &window, &ticker);
    nav->resize(window.size());
    vesk::PosthogObserver observer;
    nav->addObserver(&observer);

    nav->pushNamed("splash_view");
    nav->pushReplacementNamed("dashboard_view");
    nav->pushNamed("settings_view");
    nav->pop();
    // The dialog and its pop together add one entry, a second dashboard_view after the one from
    // leaving settings_view. The name "dialog" is not reported.
    auto dialog = nav->showModal(new QLabel("dialog"), vesk::engine::ModalOptions{"dialog"});
    nav->pop();
    // A route with empty settings has no name to report, so neither pushing it nor returning to it
    // adds a screen.
    nav->push(new vesk::engine::Route({}, new QLabel("unnamed")));
    nav->pushNamed("auth_view");
    nav->pop(); // back to the unnamed page: nothing
    nav->pop(); // back to the dashboard
    // Clears the whole stack below the new page, yet only auth_view is added: the pages removed on
    // the way are not reported as visited.
    nav->pushNamedAndRemoveUntil("auth_view", vesk::engine::Navigator::removeAll());
    clock.runUntilIdle();
    EXPECT_EQ(screens(), (std::vector<std::string>{"splash_view", "dashboard_view", "settings_view", "dashboard_view",
                                                   "dashboard_view", "auth_view", "dashboard_view", "auth_view"}));
    // The observer is a local declared after the window and is destroyed before it, so the
    // navigator has to let go of its address first.
    nav->removeObserver(&observer);
}

TEST_F(PosthogServiceTest, FlagsArePreloadedPerUserAndEachReadValueIsReportedOnce) {
    // The fixture has already started a client. The flags are requested at start, so the double
    // must hold them before a new client is started.
    PosthogService::shutdown();
    server.setFlags({{"new-editor", true}, {"old-menu", false}, {"pill-style", "compact"}});
    PosthogService::init(configFor(server));
    auto* client = PosthogService::client();
    ASSERT_TRUE(waitUntil([&] { return client->featureFlagsLoaded(); })) << "asked for at start, before any read";
    ASSERT_EQ(server.flagRequests().size(), 1u);
    const auto anonymous = server.flagRequests()[0];
    EXPECT_EQ(anonymous["api_key"], "phc_testkey");
    EXPECT_EQ(anonymous["distinct_id"], client->distinctId().toStdString());

    // A text value counts as enabled, so pill-style with "compact" reads true, and an unknown key
    // reads false. new-editor is read twice to show that the repeat is not reported again.
    const std::pair<const char*, bool> reads[] = {
        {"new-editor", true}, {"old-menu", false}, {"pill-style", true}, {"missing", false}, {"new-editor", true}};
    for (const auto& [key, enabled] : reads) EXPECT_EQ(resultOf(PosthogService::isFeatureEnabled(key)), enabled) << key;
    // The same flag read through the other method gives the value itself instead of a yes or no,
    // and this read adds no second report either.
    EXPECT_EQ(resultOf(PosthogService::featureFlag("pill-style")), std::optional<Json>("compact"));

    // Must come before identify, which triggers the second request; otherwise the new user could
    // be answered with the old flags.
    server.setFlags({{"new-editor", false}});
    PosthogService::identify("uid-9", std::nullopt, std::nullopt, QString("email"));
    // The arrival of the request is not enough: until loading has ended the client may not hold
    // the new answer yet.
    ASSERT_TRUE(waitUntil([&] { return server.flagRequests().size() == 2 && !client->isLoadingFeatureFlags(); }));
    EXPECT_EQ(server.flagRequests()[1]["distinct_id"], "uid-9");
    // The second request names the earlier anonymous id too, which ties the new user to the
    // visitor from before the sign-in.
    EXPECT_EQ(server.flagRequests()[1]["$anon_distinct_id"], anonymous["distinct_id"]);
    EXPECT_FALSE(resultOf(PosthogService::isFeatureEnabled("new-editor")));

    std::vector<std::pair<std::string, Json>> reported;
    for (const auto& e : sent())
        if (e["event"] == "$feature_flag_called")
            reported.emplace_back(e["properties"]["distinct_id"],
                                  Json{{"$feature_flag", e["properties"]["$feature_flag"]},
                                       {"$feature_flag_response", e["properties"]["$feature_flag_response"]}});
    const std::string anon = anonymous["distinct_id"];
    // Seven reads give five reports. new-editor appears twice because uid-9 read another value
    // than the anonymous user did, and the unknown flag is reported with null, not false.
    EXPECT_EQ(reported, (std::vector<std::pair<std::string, Json>>{
                            {anon, {{"$feature_flag", "new-editor"}, {"$feature_flag_response", true}}},
                            {anon, {{"$feature_flag", "old-menu"}, {"$feature_flag_response", false}}},
                            {anon, {{"$feature_flag", "pill-style"}, {"$feature_flag_response", "compact"}}},
                            {anon, {{"$feature_flag", "missing"}, {"$feature_flag_response", nullptr}}},
                            {"uid-9", {{"$feature_flag", "new-editor"}, {"$feature_flag_response", false}}}}));
}

// The host's store on the channel, so the start finds what the last run stored.
struct PosthogLifecycleTest : PosthogServiceTest {
    // Two ends of one connection: the store double answers on the host's end, and NativeService
    // speaks on the library's end.
    vesk::engine::BinaryMessenger host{clock};
    vesk::engine::BinaryMessenger library{clock};
    vesk::engine::MethodChannel storageChannel{host, QStringLiteral("native_storage")};
    vesk::test::HostStoreDouble store;

    PosthogLifecycleTest() {
        // The base constructor started the service before any store was connected. That start must
        // end here so that the first start() is the first to meet the store.
        PosthogService::shutdown();
        host.pairWith(library);
        vesk::NativeService::setMessenger(&library);
        store.serve(storageChannel);
    }
    // Runs before the messengers are destroyed, so NativeService does not keep a pointer to a dead
    // one.
    ~PosthogLifecycleTest() override { vesk::NativeService::setMessenger(nullptr); }

    // One start of the library; the events it sent.
    std::vector<std::string> start(const char* version) {
        PosthogService::shutdown();
        // A new double for each start, so the names returned come from this start alone. The store
        // belongs to the fixture and carries over.
        AnalyticsDouble fresh;
        auto config = configFor(fresh);
        config.appVersion = QString::fromLatin1(version);
        config.captureApplicationLifecycleEvents = true;
        // Awaited, because the start exchanges messages with the store, and finish drives the
        // clock on which both messengers run.
        finish(PosthogService::init(config));
        auto* client = PosthogService::client();
        client->flush();
        EXPECT_TRUE(waitUntil([&] { return client->queuedCount() == 0 && !client->isSending(); }));
        std::vector<std::string> names;
        for (const auto& e : fresh.events()) {
            names.push_back(e["event"]);
            // The previous version becomes an entry of its own, so an update from 1.4.2 reads
            // "Application Updated", "from 1.4.2".
            if (e["event"] == "Application Updated")
                names.push_back("from " + e["properties"]["previous_version"].get<std::string>());
        }
        PosthogService::shutdown(); // its connections close before the double stops
        return names;
    }
};

TEST_F(PosthogLifecycleTest, AStartTellsInstalledUpdatedOrOnlyOpenedFromTheStoredVersion) {
    // An empty store means an installation. The version is stored then, so the same version again
    // is only an opening, and 1.5.0 is an update from 1.4.2.
    EXPECT_EQ(start("1.4.2"), (std::vector<std::string>{"Application Installed", "Application Opened"}));
    EXPECT_EQ(store.values.at("analytics_app_version"), "1.4.2");
    EXPECT_EQ(start("1.4.2"), (std::vector<std::string>{"Application Opened"}));
    EXPECT_EQ(start("1.5.0"), (std::vector<std::string>{"Application Updated", "from 1.4.2", "Application Opened"}));
    // A store that does not take the version would announce the update at every start.
    store.refusedWrites = {"analytics_app_version"};
    EXPECT_EQ(start("1.6.0"), (std::vector<std::string>{"Application Opened"}));
    // The refused write leaves 1.5.0 in place, so the stored version still names the last one that
    // was recorded.
    EXPECT_EQ(store.values.at("analytics_app_version"), "1.5.0");
}

TEST_F(PosthogServiceTest, HidingAndShowingTheWatchedWindowIsTheBackgroundAndTheReturn) {
    PosthogService::shutdown();
    auto config = configFor(server);
    config.captureApplicationLifecycleEvents = true;
    // Awaited before the window is watched, so the start's own opening comes first in the list.
    finish(PosthogService::init(config));
    QWidget window;
    PosthogService::watchWindow(&window);
    window.show(); // the first show is the start's own
    window.hide();
    window.show();
    QWidget other; // the pill and other windows of the process are not the application
    other.show();
    other.hide();
    clock.runUntilIdle();
    std::vector<std::string> names;
    // The suffix tells a return from the first opening, as both have the same event name. An event
    // without from_background counts as false.
    for (const auto& e : sent())
        names.push_back(e["event"].get<std::string>()
                        + (e["properties"].value("from_background", false) ? " again" : ""));
    EXPECT_EQ(names,
              (std::vector<std::string>{"Application Opened", "Application Backgrounded", "Application Opened again"}));
}

TEST(PosthogServiceUninitialisedTest, OperationsBeforeInitDoNothingAndNeverThrow) {
    vesk::engine::FakeScheduler clock;
    // Other tests in the same process may have run the service, so this makes sure that no client
    // is left.
    PosthogService::shutdown();
    EXPECT_NO_THROW({
        PosthogService::track("auth_viewed");
        PosthogService::identify("u", std::nullopt, std::nullopt, std::nullopt);
        PosthogService::screen("auth_view");
        PosthogService::reset();
    });
    EXPECT_EQ(PosthogService::client(), nullptr);
}
