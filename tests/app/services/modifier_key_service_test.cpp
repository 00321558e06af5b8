/*
 * Drives ModifierKeyService from the host's end of its event channel and checks which events reach
 * the key callbacks, the raw listener and the log. A listen request has to cross the messengers
 * before the host owns a sink, so the tests run the scheduler between startListening() and the
 * first send(). While a raw listener is set, it takes the events in place of the callbacks. The
 * service is a shared instance, so the fixture sets its callbacks before each test and disposes it
 * afterwards.
 */
#include "channel_fixture.h"

#include "app/view_model/services/modifier_key_service.h"

#include "engine/event_channel.h"
#include "support/log_capture.h"

using vesk::ModifierKeyService;
using vesk::engine::EncodableMap;
using vesk::engine::EncodableValue;
using vesk::engine::EventChannel;
using vesk::engine::EventSink;

namespace {

// The host's end of the key stream: counts listens and cancels, sends what the test says.
class ModifierKeyServiceTest : public ChannelFixture {
protected:
    EventChannel hostStream{host, "com.veskvoice/modifier_key_events"};
    // Empty until the host's listen handler has run.
    std::optional<EventSink> sink;
    int listens = 0;
    int cancels = 0;
    std::vector<std::string> seen;
    ModifierKeyService& service = ModifierKeyService::instance();

    ModifierKeyServiceTest() {
        hostStream.setStreamHandler(
            [this](const EncodableValue&, EventSink s) -> std::optional<vesk::engine::MethodResult> {
                ++listens;
                sink = s;
                // No result means that the host accepts the listen request.
                return std::nullopt;
            },
            [this](const EncodableValue&) { ++cancels; });
        service.targetKey = "fn";
        service.onKeyDown = [this] { seen.push_back("down"); };
        service.onKeyUp = [this] { seen.push_back("up"); };
    }
    ~ModifierKeyServiceTest() override {
        // The callbacks capture this fixture, so the service is disposed while the fixture still
        // exists. The scheduler then runs what is still queued, before the host stream is
        // destroyed.
        service.dispose();
        scheduler.runUntilIdle();
    }

    void send(const EncodableValue& event) {
        // A failed ASSERT leaves only send(), not the test that called it, but it keeps the empty
        // sink from being used.
        ASSERT_TRUE(sink);
        sink->success(event);
        scheduler.runUntilIdle();
    }
    static EncodableValue key(const char* type, const char* name) {
        return EncodableMap{{"type", type}, {"key", name}};
    }
};

} // namespace

TEST_F(ModifierKeyServiceTest, StartsOneListenerAndStopsIt) {
    LogCapture logs;
    service.startListening();
    // A repeated start must neither send a second listen nor log again, and the same goes for the
    // repeated stop below.
    service.startListening();
    scheduler.runUntilIdle();
    EXPECT_EQ(listens, 1);
    service.stopListening();
    service.stopListening();
    scheduler.runUntilIdle();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(logs.take(),
              "ModifierKeyService: Started listening for modifier key events\nModifierKeyService: Stopped listening\n");
}

TEST_F(ModifierKeyServiceTest, OnlyTheTargetKeyReachesTheCallbacks) {
    service.startListening();
    scheduler.runUntilIdle();
    LogCapture logs;
    // Another key is dropped without a log line. For "fn" each event is logged, but only "down"
    // and "up" have a callback, so "repeat" shows up in the log alone.
    send(key("down", "cmd_right"));
    send(key("down", "fn"));
    send(key("repeat", "fn"));
    send(key("up", "fn"));
    // An event without a key, and one that is not a map at all, are skipped silently.
    send(EncodableMap{{"type", "down"}});
    send("fn");
    EXPECT_EQ(seen, (std::vector<std::string>{"down", "up"}));
    EXPECT_EQ(logs.take(),
              "ModifierKeyService: Modifier key event -> fn down\nModifierKeyService: Modifier key event -> fn repeat\n"
              "ModifierKeyService: Modifier key event -> fn up\n");
}

TEST_F(ModifierKeyServiceTest, RawListenerTakesEveryEventAndOnlyItsOwnerRemovesIt) {
    service.startListening();
    scheduler.runUntilIdle();
    // Only the addresses serve, as owner tokens; the values are never read.
    int dialog = 0, otherScreen = 0;
    std::vector<std::pair<QString, QString>> raw;
    service.setRawListener(&dialog, [&](const QString& k, const QString& t) { raw.emplace_back(k, t); });

    send(key("down", "cmd_right"));
    send(key("down", "fn"));
    // The wrong owner changes nothing, so the next "up" still goes to the raw listener.
    service.clearRawListener(&otherScreen);
    send(key("up", "fn"));
    service.clearRawListener(&dialog);
    // With the raw listener gone, this event reaches the callback. It is the only "down" in seen,
    // since the earlier one went to the raw listener alone.
    send(key("down", "fn"));

    EXPECT_EQ(raw, (std::vector<std::pair<QString, QString>>{{"cmd_right", "down"}, {"fn", "down"}, {"fn", "up"}}));
    EXPECT_EQ(seen, std::vector<std::string>{"down"});
}

TEST_F(ModifierKeyServiceTest, MalformedEventsAndStreamErrorsAreLoggedAndListeningGoesOn) {
    service.startListening();
    scheduler.runUntilIdle();
    LogCapture logs;
    // A key that is present but not text is logged as an error, unlike a missing key, which is
    // skipped without a word.
    send(EncodableMap{{"type", "down"}, {"key", int32_t(3)}});
    // An error event does not end the stream: the "fn" event after it must still arrive.
    sink->error("FAIL", "monitor lost");
    scheduler.runUntilIdle();
    send(key("down", "fn"));
    const std::string log = logs.take();
    EXPECT_EQ(seen, std::vector<std::string>{"down"});
    EXPECT_NE(log.find("ModifierKeyService: Error -> event fields are not text\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ModifierKeyService: Error -> FAIL: monitor lost\n"), std::string::npos) << log;
    EXPECT_TRUE(service.isListening());
}
