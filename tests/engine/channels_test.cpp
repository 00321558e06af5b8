#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "support/log_capture.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace vesk::engine;

namespace {

struct ChannelTest : testing::Test {
    FakeScheduler clock;
    BinaryMessenger host{clock};
    BinaryMessenger library{clock};
    ChannelTest() { host.pairWith(library); }

    // Invokes and runs the loop until the answer is in.
    MethodResult call(MethodChannel& channel, std::string method, EncodableValue args = {}) {
        std::optional<MethodResult> got;
        auto run = [](MethodChannel& c, std::string m, EncodableValue a,
                      std::optional<MethodResult>& out) -> QCoro::Task<void> {
            auto answer = c.invoke(std::move(m), std::move(a));
            out = co_await answer;
        };
        auto task = run(channel, std::move(method), std::move(args), got);
        clock.advance(1s);
        EXPECT_TRUE(got.has_value());
        return got.value_or(MethodResult::error("NO_ANSWER", ""));
    }
};

} // namespace

TEST_F(ChannelTest, EveryKindOfAnswerReachesTheCaller) {
    MethodChannel hostSide(host, "dictation_overlay");
    MethodChannel librarySide(library, "dictation_overlay");
    hostSide.setMethodCallHandler([](const MethodCall& call, MethodResponder responder) {
        if (call.method == "showRecording") responder.success(EncodableValue(true));
        else if (call.method == "prepareChunks")
            responder.error("PREPARE_FAILED", "no such file",
                            EncodableValue(stringArg(call.arguments, "path").value_or("")));
        else if (call.method == "throws") throw std::runtime_error("bad state");
        else if (call.method == "dropped") return;
        else if (call.method == "twice") {
            responder.success(EncodableValue(1));
            responder.success(EncodableValue(2));
        } else responder.notImplemented();
    });

    MethodResult ok = call(librarySide, "showRecording");
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok.value == EncodableValue(true));

    MethodResult failed = call(librarySide, "prepareChunks",
                               EncodableValue(EncodableMap{{EncodableValue("path"), EncodableValue("/x")}}));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.errorCode, "PREPARE_FAILED");
    EXPECT_EQ(failed.errorMessage, "no such file");
    EXPECT_TRUE(failed.errorDetails == EncodableValue("/x"));

    EXPECT_TRUE(call(librarySide, "unknown").isNotImplemented());
    EXPECT_TRUE(call(librarySide, "dropped").isNotImplemented());

    LogCapture logs;
    MethodResult thrown = call(librarySide, "throws");
    MethodResult twice = call(librarySide, "twice");
    const std::string log = logs.take();
    EXPECT_EQ(thrown.errorCode, "ERROR");
    EXPECT_EQ(thrown.errorMessage, "bad state");
    EXPECT_TRUE(twice.value == EncodableValue(1));
    EXPECT_NE(log.find("answered twice"), std::string::npos);

    MethodChannel nobody(library, "no_handler_yet");
    std::optional<MethodResult> pending;
    auto wait = [](MethodChannel& c, std::optional<MethodResult>& out) -> QCoro::Task<void> {
        auto answer = c.invoke("x");
        out = co_await answer;
    };
    auto task = wait(nobody, pending);
    clock.advance(1s);
    EXPECT_FALSE(pending) << "waits in the channel's queue for a handler";
    MethodChannel(host, "no_handler_yet").setMethodCallHandler([](const MethodCall&, MethodResponder r) {
        r.success();
    });
    clock.advance(1s);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->ok());
}

TEST_F(ChannelTest, AsyncHandlersAnswerWhenTheirTaskEnds) {
    MethodChannel hostSide(host, "file_transcription");
    hostSide.setAsyncMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodResult> {
        co_await delay(500ms);
        if (call.method == "fail") throw std::runtime_error("cut failed");
        co_return MethodResult::success(EncodableValue(EncodableList{EncodableValue("/tmp/chunk_0.m4a")}));
    });
    MethodChannel librarySide(library, "file_transcription");
    MethodResult ok = call(librarySide, "prepareChunks");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value.getIf<EncodableList>()->size(), 1u);
    LogCapture logs;
    MethodResult failed = call(librarySide, "fail");
    logs.take();
    EXPECT_EQ(failed.errorCode, "ERROR");
    EXPECT_EQ(failed.errorMessage, "cut failed");
}

TEST_F(ChannelTest, InvokeWithoutReplyKeepsOrderWithInvoke) {
    std::vector<std::string> got;
    MethodChannel(host, "dictation_overlay").setMethodCallHandler([&](const MethodCall& c, MethodResponder r) {
        got.push_back(c.method);
        r.success();
    });
    MethodChannel librarySide(library, "dictation_overlay");
    librarySide.invokeWithoutReply("showRecording");
    auto task = librarySide.invoke("setHandsFree");
    librarySide.invokeWithoutReply("showProcessing");
    clock.runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"showRecording", "setHandsFree", "showProcessing"}));
}

TEST_F(ChannelTest, EventStreamsOnlySendWhileSomebodyListens) {
    EventChannel producer(host, "com.veskvoice/modifier_key_events");
    EventChannel consumer(library, "com.veskvoice/modifier_key_events");
    std::optional<EventSink> sink;
    std::vector<std::string> log;
    producer.setStreamHandler(
        [&](const EncodableValue& args, EventSink s) -> std::optional<MethodResult> {
            log.push_back("listen " + stringArg(args, "who").value_or("?"));
            sink = s;
            return std::nullopt;
        },
        [&](const EncodableValue&) { log.push_back("cancel"); });

    std::vector<std::string> received;
    EventSubscription sub = consumer.listen(
        EncodableValue(EncodableMap{{EncodableValue("who"), EncodableValue("dashboard")}}),
        [&](const EncodableValue& e) { received.push_back(*e.getIf<std::string>()); },
        [&](const MethodResult& e) { received.push_back("error " + e.errorCode); },
        [&] { received.push_back("done"); });
    clock.runUntilIdle();
    ASSERT_TRUE(sink);
    sink->success(EncodableValue("down"));
    sink->error("KEY", "lost");
    sink->success(EncodableValue("up"));
    clock.runUntilIdle();
    EXPECT_EQ(received, (std::vector<std::string>{"down", "error KEY", "up"}));

    sub.cancel();
    sub.cancel();
    clock.runUntilIdle();
    EXPECT_FALSE(sink->isActive());
    sink->success(EncodableValue("after cancel"));
    clock.runUntilIdle();
    EXPECT_EQ(received.size(), 3u);
    EXPECT_EQ(library.queuedCount("com.veskvoice/modifier_key_events"), 0) << "nothing waits for a later listener";

    // A second listener gets a fresh sink; ending the stream stops it.
    std::vector<std::string> second;
    auto again = consumer.listen(
        {}, [&](const EncodableValue& e) { second.push_back(*e.getIf<std::string>()); }, {},
        [&] { second.push_back("done"); });
    clock.runUntilIdle();
    sink->success(EncodableValue("again"));
    sink->endOfStream();
    sink->success(EncodableValue("after end"));
    clock.runUntilIdle();
    EXPECT_EQ(second, (std::vector<std::string>{"again", "done"}));
    EXPECT_EQ(log, (std::vector<std::string>{"listen dashboard", "cancel", "listen ?"}));
}

TEST_F(ChannelTest, ARefusedListenReachesTheListenersErrorCallback) {
    EventChannel(host, "stream").setStreamHandler([](const EncodableValue&, EventSink) -> std::optional<MethodResult> {
        return MethodResult::error("UNAVAILABLE", "no monitor");
    });
    std::vector<std::string> errors;
    auto sub = EventChannel(library, "stream")
                   .listen(
                       {}, [](const EncodableValue&) {}, [&](const MethodResult& e) { errors.push_back(e.errorCode); });
    clock.runUntilIdle();
    EXPECT_EQ(errors, (std::vector<std::string>{"UNAVAILABLE"}));
}
