/*
 * Checks how BinaryMessenger carries messages and replies between two paired ends. Sending only
 * queues work on the FakeScheduler, so each test sends first, then lets runUntilIdle deliver, and
 * compares what the handlers and reply callbacks recorded. The tests cover order within a channel,
 * queueing while no handler is installed, the limit on that queue, and the rule that a sender's
 * callback gets one reply even when the handler gives none, throws or answers twice.
 */
#include "engine/binary_messenger.h"
#include "engine/fake_scheduler.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace vesk::engine;

namespace {

QByteArray msg(const std::string& s) { return QByteArray::fromStdString(s); }

// Both ends share one clock, so a single runUntilIdle carries messages and replies in both
// directions. The clock is declared first because the messengers are built on it and must be
// destroyed before it.
struct MessengerTest : testing::Test {
    FakeScheduler clock;
    BinaryMessenger host{clock};
    BinaryMessenger library{clock};
    MessengerTest() { host.pairWith(library); }
};

} // namespace

TEST_F(MessengerTest, KeepsOrderOnEachChannelUnderInterleavedSends) {
    std::vector<std::string> a, b;
    library.setMessageHandler("a", [&](const QByteArray& m, BinaryMessenger::Reply) { a.push_back(m.toStdString()); });
    library.setMessageHandler("b", [&](const QByteArray& m, BinaryMessenger::Reply) {
        b.push_back(m.toStdString());
        // By the time b1 is handled, a0 to a4 have all been sent, so this message has to come
        // after a4 although it is sent from within a delivery.
        if (m == "b1") host.send("a", msg("a-from-b1"));
    });
    for (int i = 0; i < 5; ++i) {
        host.send("a", msg("a" + std::to_string(i)));
        host.send("b", msg("b" + std::to_string(i)));
    }
    clock.runUntilIdle();
    EXPECT_EQ(a, (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a-from-b1"}));
    EXPECT_EQ(b, (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
}

TEST_F(MessengerTest, QueuesUntilAHandlerIsInstalledThenDeliversInOrder) {
    std::vector<std::string> got;
    host.send("late", msg("1"));
    host.send("late", msg("2"));
    clock.runUntilIdle();
    EXPECT_EQ(library.queuedCount("late"), 2);
    host.send("late", msg("3")); // still in flight when the handler arrives
    library.setMessageHandler("late", [&](const QByteArray& m, BinaryMessenger::Reply reply) {
        got.push_back(m.toStdString());
        reply(m + "!");
    });
    EXPECT_TRUE(got.empty()) << "installing a handler delivers nothing directly";
    host.send("late", msg("4"));
    std::vector<std::string> replies;
    // The handler answers all five messages, but this is the one sent with a callback, so replies
    // holds just 5!.
    host.send("late", msg("5"), [&](const QByteArray& r) { replies.push_back(r.toStdString()); });
    clock.runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(replies, (std::vector<std::string>{"5!"}));
    EXPECT_EQ(library.queuedCount("late"), 0);

    // A null handler uninstalls the current one, and the channel goes back to queueing.
    library.setMessageHandler("late", nullptr);
    host.send("late", msg("6"));
    clock.runUntilIdle();
    EXPECT_EQ(library.queuedCount("late"), 1);
}

TEST_F(MessengerTest, BoundsTheQueueByDroppingTheOldest) {
    std::vector<int> emptyAnswers;
    // Two more than fit: messages 0 and 1 are pushed out and answered empty, which leaves 2 up to
    // total - 1 for the handler installed later.
    const int total = BinaryMessenger::kMaxQueuedPerChannel + 2;
    for (int i = 0; i < total; ++i)
        host.send("full", msg(std::to_string(i)), [&, i](const QByteArray& r) {
            if (r.isEmpty()) emptyAnswers.push_back(i);
        });
    LogCapture logs;
    clock.runUntilIdle();
    logs.take();
    EXPECT_EQ(library.queuedCount("full"), BinaryMessenger::kMaxQueuedPerChannel);
    EXPECT_EQ(emptyAnswers, (std::vector<int>{0, 1}));
    std::vector<int> got;
    library.setMessageHandler("full", [&](const QByteArray& m, BinaryMessenger::Reply) { got.push_back(m.toInt()); });
    clock.runUntilIdle();
    ASSERT_EQ(got.size(), size_t(BinaryMessenger::kMaxQueuedPerChannel));
    EXPECT_EQ(got.front(), 2);
    EXPECT_EQ(got.back(), total - 1);
}

TEST_F(MessengerTest, NeverRunsAHandlerOrAReplyInsideItsCaller) {
    int depth = 0;
    std::vector<std::string> events;
    library.setMessageHandler("ping", [&](const QByteArray&, BinaryMessenger::Reply reply) {
        ++depth;
        events.push_back("ping");
        // The pong message is sent before ping is answered, and both wait for the clock. Ping
        // therefore runs to its end, pong is handled next, then ping's answer arrives, and pong's
        // own answer comes last because it was queued last.
        library.send("pong", msg("x"), [&](const QByteArray&) { events.push_back("pong answered"); });
        reply(msg("ok"));
        events.push_back("ping done");
        --depth;
    });
    host.setMessageHandler("pong", [&](const QByteArray&, BinaryMessenger::Reply reply) {
        EXPECT_EQ(depth, 0) << "pong ran inside ping";
        events.push_back("pong");
        reply({});
    });
    host.send("ping", msg("x"), [&](const QByteArray& r) {
        EXPECT_EQ(depth, 0);
        events.push_back("ping answered " + r.toStdString());
    });
    EXPECT_TRUE(events.empty());
    clock.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"ping", "ping done", "pong", "ping answered ok", "pong answered"}));
}

TEST_F(MessengerTest, PairedEndsReachEachOtherNotThemselves) {
    std::string where;
    host.setMessageHandler("both", [&](const QByteArray&, BinaryMessenger::Reply) { where += "host "; });
    library.setMessageHandler("both", [&](const QByteArray&, BinaryMessenger::Reply) { where += "library "; });
    host.send("both", msg("1"));
    library.send("both", msg("2"));
    clock.runUntilIdle();
    // Each message is handled at the far end: the host's comes first and reaches the library.
    EXPECT_EQ(where, "library host ");
}

TEST_F(MessengerTest, AnUnansweredMessageGetsAnEmptyReply) {
    std::vector<std::string> replies;
    // This handler neither calls its reply nor keeps it, and the sender still gets an empty answer
    // instead of waiting for good.
    library.setMessageHandler("drop", [](const QByteArray&, BinaryMessenger::Reply) {});
    library.setMessageHandler("throw",
                              [](const QByteArray&, BinaryMessenger::Reply) { throw std::runtime_error("boom"); });
    library.setMessageHandler("twice", [](const QByteArray&, BinaryMessenger::Reply reply) {
        reply(msg("first"));
        reply(msg("second"));
    });
    for (const char* channel : {"drop", "throw", "twice"})
        host.send(channel, msg("m"), [&, channel](const QByteArray& r) {
            replies.push_back(std::string(channel) + "=" + r.toStdString());
        });
    LogCapture logs;
    clock.runUntilIdle();
    const std::string log = logs.take();
    EXPECT_EQ(replies, (std::vector<std::string>{"drop=", "throw=", "twice=first"}));
    EXPECT_NE(log.find("BinaryMessenger: handler of throw threw: boom"), std::string::npos);
    EXPECT_NE(log.find("second reply on twice ignored"), std::string::npos);
}

TEST(BinaryMessenger, UnpairedDeliversToItself) {
    FakeScheduler clock;
    BinaryMessenger messenger(clock);
    QByteArray got;
    messenger.setMessageHandler("self", [&](const QByteArray& m, BinaryMessenger::Reply) { got = m; });
    messenger.send("self", "hi");
    clock.runUntilIdle();
    EXPECT_EQ(got, "hi");
}
