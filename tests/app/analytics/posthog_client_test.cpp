/*
 * Runs the analytics client against a server double, with a clock that the tests move by hand.
 * Captured events wait in the client's queue until their number, the interval or an explicit flush
 * sends them, and the server answers with the status set beforehand. Replies arrive through the
 * event loop, so tests call waitUntil before they look at the server, while intervals pass only
 * through clock.advance. The last test needs no server and reads the configuration from the
 * environment.
 */
#include "analytics_fixture.h"

using namespace std::chrono_literals;
using vesk::PosthogClient;
using vesk::PosthogClientConfig;

namespace {

// Clock and server are members, so they outlive the clients created inside the test bodies.
struct PosthogClientTest : testing::Test {
    vesk::engine::FakeScheduler clock;
    AnalyticsDouble server;

    // Covers the batches accepted so far and not just the latest, so a check after a second batch
    // expects the names of both. Refused batches do not appear.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& e : server.events()) names.push_back(e["event"]);
        return names;
    }
    // The range excludes `to`: 0 to 19 captures the 19 events e0 to e18. numbered uses the same
    // range for the expected names.
    static void captureNumbered(PosthogClient& client, int from, int to) {
        for (int i = from; i < to; ++i) client.capture(QString("e%1").arg(i));
    }
    static std::vector<std::string> numbered(int from, int to) {
        std::vector<std::string> names;
        for (int i = from; i < to; ++i) names.push_back("e" + std::to_string(i));
        return names;
    }
};

} // namespace

// Nineteen events stay in the queue and the twentieth starts the send, without any movement of the
// clock.
TEST_F(PosthogClientTest, FlushesAtTwentyEventsInOneBatchOnTheWire) {
    // Fixes the timestamp checked below: 1700000000123 ms after the epoch is
    // 2023-11-14T22:13:20.123Z, so the milliseconds must survive the formatting.
    clock.setWallClockMs(1'700'000'000'123);
    PosthogClient client(configFor(server, "  phc_testkey\n"), clock);
    ASSERT_TRUE(client.isEnabled());
    captureNumbered(client, 0, 19);
    EXPECT_EQ(client.queuedCount(), 19);
    EXPECT_FALSE(client.isSending());

    client.capture("e19", {{"round", "email"}});
    ASSERT_TRUE(waitUntil([&] { return server.batches().size() == 1; }));
    const auto body = server.batches()[0];
    EXPECT_EQ(body["api_key"], "phc_testkey") << "the key is sent trimmed";
    ASSERT_EQ(body["batch"].size(), 20u);
    EXPECT_EQ(eventNames(), numbered(0, 20));
    const auto& last = body["batch"][19];
    EXPECT_EQ(last["properties"]["round"], "email");
    EXPECT_EQ(last["properties"]["distinct_id"], client.distinctId().toStdString());
    EXPECT_EQ(last["properties"]["$process_person_profile"], false) << "no person profile before identify";
    EXPECT_EQ(last["timestamp"], "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(client.queuedCount(), 0);
}

TEST_F(PosthogClientTest, SendsWhatIsQueuedEveryThirtySeconds) {
    PosthogClient client(configFor(server), clock);
    captureNumbered(client, 0, 5);
    // One millisecond short of the interval nothing may have left; the next step completes the 30
    // seconds.
    clock.advance(29'999ms);
    EXPECT_EQ(client.queuedCount(), 5);
    EXPECT_EQ(server.requestCount(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return server.batches().size() == 1; }));
    EXPECT_EQ(eventNames(), numbered(0, 5));

    captureNumbered(client, 5, 7);
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return server.batches().size() == 2; }));
    EXPECT_EQ(eventNames(), numbered(0, 7));
    // Two more intervals pass with nothing queued, so the request count has to stay at 2.
    clock.advance(60s);
    EXPECT_EQ(server.requestCount(), 2) << "an empty queue sends nothing";
}

TEST_F(PosthogClientTest, FailedBatchWaitsForTheNextIntervalThenGoesOutInBatchesOfFifty) {
    server.setStatus(503);
    PosthogClient client(configFor(server), clock);
    captureNumbered(client, 0, 20);
    // The server counts the refusal before the client has handled the reply, so both conditions
    // are needed. Otherwise the next captures could meet a send still in progress.
    ASSERT_TRUE(waitUntil([&] { return server.refusedCount() == 1 && !client.isSending(); }));
    // These 100 events exceed the threshold of 20 several times over, yet nothing is sent, because
    // after a failure the client waits for the interval. The queue then holds the 20 failed events
    // plus the 100 new ones.
    captureNumbered(client, 20, 120);
    EXPECT_EQ(server.requestCount(), 1) << "no retry before the interval";
    EXPECT_EQ(client.queuedCount(), 120);

    server.setStatus(200);
    // One interval is enough to empty the queue: the batches follow one another as 50, 50 and 20
    // without a further step of the clock.
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return server.batches().size() == 3; }));
    std::vector<size_t> sizes;
    for (const auto& b : server.batches()) sizes.push_back(b["batch"].size());
    EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
    EXPECT_EQ(eventNames(), numbered(0, 120)) << "the failed batch keeps its place";
}

// Of 1100 events the oldest 100 are discarded to stay within 1000, and these include the 20 of the
// failed batch. What arrives is e100 to e1099, still in order.
TEST_F(PosthogClientTest, QueueKeepsTheNewestThousand) {
    server.setStatus(500);
    PosthogClient client(configFor(server), clock);
    captureNumbered(client, 0, 20);
    ASSERT_TRUE(waitUntil([&] { return server.refusedCount() == 1 && !client.isSending(); }));
    captureNumbered(client, 20, 1100);
    EXPECT_EQ(client.queuedCount(), 1000);

    server.setStatus(200);
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return server.events().size() == 1000; }));
    EXPECT_EQ(eventNames(), numbered(100, 1100));
}

// A 400 removes the batch from the queue, in contrast to the 500 and 503 above, after which the
// events are kept for another try.
TEST_F(PosthogClientTest, RefusedBatchIsDropped) {
    server.setStatus(400);
    PosthogClient client(configFor(server), clock);
    captureNumbered(client, 0, 20);
    ASSERT_TRUE(waitUntil([&] { return server.refusedCount() == 1 && !client.isSending(); }));
    EXPECT_EQ(client.queuedCount(), 0);
}

TEST_F(PosthogClientTest, IdentifyScreenAndResetShapeLaterEvents) {
    PosthogClient client(configFor(server), clock);
    // Read before identify replaces it, since later checks need the old anonymous id.
    const QString anonymous = client.distinctId();
    client.screen("auth_view");
    client.identify("user-1", {{"email", "a@b.c"}}, {{"first_seen_at", "2024-01-05T10:15:30.750"}});
    client.capture("after_identify");
    client.reset();
    client.capture("after_reset");
    // The calls above queue four events, as reset adds none. That is below the threshold of 20, so
    // they have to be sent explicitly.
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return server.events().size() == 4; }));
    const auto events = server.events();

    EXPECT_EQ(events[0]["event"], "$screen");
    EXPECT_EQ(events[0]["properties"]["$screen_name"], "auth_view");
    EXPECT_EQ(events[1]["event"], "$identify");
    EXPECT_EQ(events[1]["properties"]["distinct_id"], "user-1");
    // Carries the earlier anonymous id next to the new one, which lets the service join the events
    // from before and after identify.
    EXPECT_EQ(events[1]["properties"]["$anon_distinct_id"], anonymous.toStdString());
    EXPECT_EQ(events[1]["properties"]["$set"], (nlohmann::json{{"email", "a@b.c"}}));
    EXPECT_EQ(events[1]["properties"]["$set_once"]["first_seen_at"], "2024-01-05T10:15:30.750");
    // The flag is sent as false only while the user is anonymous. It is absent once identified and
    // returns after reset, as the last check shows.
    EXPECT_FALSE(events[1]["properties"].contains("$process_person_profile"));
    EXPECT_EQ(events[2]["properties"]["distinct_id"], "user-1");
    EXPECT_EQ(events[2]["properties"]["$screen_name"], "auth_view") << "the current screen joins later events";
    EXPECT_NE(events[3]["properties"]["distinct_id"], "user-1");
    EXPECT_NE(events[3]["properties"]["distinct_id"], anonymous.toStdString()) << "a new anonymous id after reset";
    EXPECT_FALSE(events[3]["properties"].contains("$screen_name"));
    EXPECT_EQ(events[3]["properties"]["$process_person_profile"], false);
}

// The table covers single starts, each with its own client. The part after it switches one client
// between background and foreground and then tries the setting turned off.
TEST_F(PosthogClientTest, LifecycleEventsForEachKindOfStartAndOneBackgroundAtATime) {
    using Json = nlohmann::json;
    const Json opened{{"version", "1.4.2"}, {"from_background", false}};
    const struct {
        const char* what;
        std::optional<QString> previous;
        // Tells whether the store accepted the new version. With false, the step from 1.3.0 to
        // 1.4.2 gives no update event, only the opening one.
        bool changeStored;
        std::vector<std::pair<std::string, Json>> events;
    } starts[] = {
        {"a first run",
         std::nullopt,
         true,
         {{"Application Installed", {{"version", "1.4.2"}}}, {"Application Opened", opened}}},
        {"an update",
         QString("1.3.0"),
         true,
         {{"Application Updated", {{"version", "1.4.2"}, {"previous_version", "1.3.0"}}},
          {"Application Opened", opened}}},
        {"the same version", QString("1.4.2"), false, {{"Application Opened", opened}}},
        {"a version the store did not take", QString("1.3.0"), false, {{"Application Opened", opened}}},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        // A new server for each row lets the counts start at zero, so events of an earlier start
        // cannot satisfy the wait.
        AnalyticsDouble fresh;
        auto config = configFor(fresh);
        config.captureApplicationLifecycleEvents = true;
        PosthogClient client(config, clock);
        client.applicationLaunched(start.previous, start.changeStored);
        client.flush();
        ASSERT_TRUE(waitUntil([&] { return fresh.events().size() == start.events.size(); }));
        for (size_t i = 0; i < start.events.size(); ++i) {
            EXPECT_EQ(fresh.events()[i]["event"], start.events[i].first);
            EXPECT_EQ(ownProperties(fresh.events()[i]), start.events[i].second);
        }
    }

    auto config = configFor(server);
    config.captureApplicationLifecycleEvents = true;
    PosthogClient client(config, clock);
    client.applicationForegrounded(); // never in the background yet
    // Repeated calls in the same state add nothing. Of the five calls only the first switch to the
    // background and the first return count, which gives two events.
    client.applicationBackgrounded();
    client.applicationBackgrounded();
    client.applicationForegrounded();
    client.applicationForegrounded();
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return server.events().size() == 2; }));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"Application Backgrounded", "Application Opened"}));
    EXPECT_EQ(ownProperties(server.events()[1]), (Json{{"version", "1.4.2"}, {"from_background", true}}));

    PosthogClient quiet(configFor(server), clock); // the setting off
    quiet.applicationLaunched(std::nullopt, true);
    quiet.applicationBackgrounded();
    EXPECT_EQ(quiet.queuedCount(), 0);
}

TEST_F(PosthogClientTest, NoHostOrBlankKeySendsNothing) {
    // Each pair lacks either a host or a key once blanks are trimmed, and one missing part is
    // enough to disable the client.
    const std::pair<QString, QString> cases[] = {{"", "phc_key"}, {"  ", "phc_key"}, {"http://127.0.0.1:9", " \t "}};
    for (const auto& [host, key] : cases) {
        SCOPED_TRACE(host.toStdString() + "|" + key.toStdString());
        PosthogClientConfig config;
        config.host = host;
        config.apiKey = key;
        PosthogClient client(config, clock);
        EXPECT_FALSE(client.isEnabled());
        // 25 events are more than the threshold of 20, so an enabled client would have started a
        // send here.
        captureNumbered(client, 0, 25);
        client.flush();
        EXPECT_EQ(client.queuedCount(), 0);
        EXPECT_EQ(clock.pendingCount(), 0) << "no flush timer";
    }
}

TEST(PosthogClientConfigTest, EnvironmentOverridesTheBuild) {
    // Environment variables belong to the whole process, so they are removed again below. The
    // expectations in between do not end the test when they fail, so the removal is still reached.
    qputenv("VESK_ANALYTICS_HOST", "http://127.0.0.1:1234");
    qputenv("VESK_ANALYTICS_KEY", "phc_fromenv");
    const auto config = PosthogClientConfig::fromBuild();
    EXPECT_EQ(config.host, "http://127.0.0.1:1234");
    EXPECT_EQ(config.apiKey, "phc_fromenv");
    EXPECT_EQ(config.flushAt, 20);
    EXPECT_EQ(config.maxQueueSize, 1000);
    EXPECT_EQ(config.maxBatchSize, 50);
    EXPECT_EQ(config.flushInterval, std::chrono::seconds(30));
    qunsetenv("VESK_ANALYTICS_HOST");
    qunsetenv("VESK_ANALYTICS_KEY");
    EXPECT_EQ(PosthogClientConfig::fromBuild().host, "") << "empty by default";
}
