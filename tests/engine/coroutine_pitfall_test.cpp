// The forms docs/architecture.md prescribes against g++ 12's coroutine miscompilations: every
// value crossing a suspension is built exactly once and destroyed exactly once, and a member
// handed out by co_return stays where it was.
#include "engine/completer.h"

#include <QCoroTask>
#include <QString>

#include <gtest/gtest.h>

#include <optional>

using vesk::engine::Completer;
using vesk::engine::Future;

namespace {

struct Counts {
    int built = 0;
    int destroyed = 0;
};
Counts counts;

// A counted part that is not trivially destructible, like the strings the app passes.
struct Counter {
    Counter() { ++counts.built; }
    Counter(const Counter&) { ++counts.built; }
    Counter(Counter&&) noexcept { ++counts.built; }
    ~Counter() { ++counts.destroyed; }
};

// An aggregate, like the options and requests the app awaits with: braced as a temporary
// inside a co_await it is destroyed twice under g++ 12.
struct Tracked {
    QString text;
    Counter counter;
};

Tracked makeTracked(const char* text) { return Tracked{QString::fromLatin1(text)}; }

QCoro::Task<QString> echo(Tracked value, Future<bool> gate) {
    co_await gate;
    co_return value.text;
}

QCoro::Task<QString> echoTask(QCoro::Task<QString> inner) {
    const QString text = co_await inner;
    co_return text;
}

QCoro::Task<void> awaitInto(QCoro::Task<QString> task, std::optional<QString>& out) {
    const QString text = co_await task;
    out = text;
}

// Each caller names the argument and the awaitable before the co_await.
QCoro::Task<QString> namedValue(Future<bool> gate) {
    Tracked value{QStringLiteral("named")};
    auto task = echo(std::move(value), gate);
    const QString text = co_await task;
    co_return text;
}

QCoro::Task<QString> namedResultOfCall(Future<bool> gate) {
    Tracked made = makeTracked("made");
    auto task = echo(std::move(made), gate);
    const QString text = co_await task;
    co_return text;
}

QCoro::Task<QString> namedInnerTask(Future<bool> gate) {
    auto inner = echo(Tracked{QStringLiteral("inner")}, gate);
    auto outer = echoTask(std::move(inner));
    const QString text = co_await outer;
    co_return text;
}

// What a capturing lambda would need arrives as a parameter, so it lives in the frame.
QCoro::Task<QString> lambdaWithParameters(Future<bool> gate) {
    auto job = [](Tracked value, Future<bool> g) -> QCoro::Task<QString> {
        co_await g;
        co_return value.text;
    };
    auto task = job(Tracked{QStringLiteral("parameter")}, gate);
    const QString text = co_await task;
    co_return text;
}

class KeyHolder {
public:
    QCoro::Task<QString> key() {
        const QString copy = _key;
        co_return copy;
    }
    QString _key = QStringLiteral("public-key");
};

} // namespace

TEST(CoroutinePitfall, NamedArgumentsAndAwaitablesAreDestroyedOnce) {
    const struct {
        const char* name;
        QCoro::Task<QString> (*run)(Future<bool>);
        const char* expected;
    } cases[] = {
        {"named value", namedValue, "named"},
        {"named result of a call", namedResultOfCall, "made"},
        {"named inner task", namedInnerTask, "inner"},
        {"lambda taking parameters", lambdaWithParameters, "parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        counts = {};
        Completer<bool> gate;
        std::optional<QString> out;
        {
            auto running = awaitInto(c.run(gate.future()), out);
            EXPECT_FALSE(out) << "finished before its gate opened";
            gate.complete(true);
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, QString::fromLatin1(c.expected));
        EXPECT_GT(counts.built, 0);
        EXPECT_EQ(counts.destroyed, counts.built);
    }
}

TEST(CoroutinePitfall, ReturningACopyOfAMemberKeepsTheMember) {
    KeyHolder holder;
    for (int call = 0; call < 3; ++call) {
        std::optional<QString> out;
        { auto running = awaitInto(holder.key(), out); }
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, QStringLiteral("public-key"));
    }
    EXPECT_EQ(holder._key, QStringLiteral("public-key"));
}
