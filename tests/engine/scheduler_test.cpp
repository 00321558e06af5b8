/*
 * Runs scheduled callbacks on a hand-advanced clock and on the Qt event loop, then checks a
 * detached coroutine's error log, a registry keyed by interface and a change signal. The
 * fake-clock tests queue work, move time with advance() and compare what ran. Tests that process
 * events or compare threads need a QCoreApplication to exist already.
 */
#include "engine/async.h"
#include "engine/change_notifier.h"
#include "engine/fake_scheduler.h"
#include "engine/plugin_registry.h"
#include "engine/qt_scheduler.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace vesk::engine;

TEST(FakeScheduler, RunsTiesInOrderOfScheduling) {
    FakeScheduler clock;
    std::vector<std::pair<std::string, long>> ran;
    // The name is copied into each callback, as the parameter is gone by the time the clock runs
    // it.
    auto record = [&](std::string name) {
        return [&ran, &clock, name] { ran.emplace_back(name, clock.now().count()); };
    };
    clock.postDelayed(10ms, record("a"));
    clock.postDelayed(5ms, record("b"));
    clock.postDelayed(10ms, record("c"));
    clock.post(record("d"));
    clock.postDelayed(0ms, record("e"));
    clock.postDelayed(10ms, [&] {
        ran.emplace_back("f", clock.now().count());
        clock.post(record("posted by f")); // due now, so after everything already due now
        // Due at 10 + 1 = 11 ms, past the end of the advance, so this is the one task left
        // pending.
        clock.postDelayed(1ms, record("after window"));
    });
    clock.postDelayed(10ms, record("g"));
    clock.advance(10ms);
    // Sorted by due time, then by order of scheduling; each callback sees its own due time, so b
    // reads 5 rather than the final 10.
    std::vector<std::pair<std::string, long>> expected = {{"d", 0},  {"e", 0},  {"b", 5},  {"a", 10},
                                                          {"c", 10}, {"f", 10}, {"g", 10}, {"posted by f", 10}};
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(clock.now(), 10ms);
    EXPECT_EQ(clock.pendingCount(), 1);
}

TEST(FakeScheduler, CancelledTasksNeverRun) {
    FakeScheduler clock;
    // Each task adds a different amount, so the total tells which ran: 1 is the 10 ms task alone,
    // 101 would mean later ran too.
    int ran = 0;
    TaskHandle later = clock.postDelayed(20ms, [&] { ran += 100; });
    clock.postDelayed(10ms, [&] {
        // Cancels from inside a running task, while the same advance(30ms) would still reach the
        // 20 ms one.
        later.cancel();
        ran += 1;
    });
    TaskHandle soon = clock.postDelayed(5ms, [&] { ran += 10; });
    soon.cancel();
    // Cancelling twice must do no harm.
    soon.cancel();
    EXPECT_FALSE(soon.isActive());
    EXPECT_TRUE(later.isActive());
    EXPECT_EQ(clock.pendingCount(), 2);
    clock.advance(30ms);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(later.isActive());
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_FALSE(TaskHandle().isActive());
}

TEST(FakeScheduler, PostedTasksRunOnTheEventLoopAndTimeOnlyMovesWhenAdvanced) {
    FakeScheduler clock;
    bool posted = false, delayed = false;
    clock.post([&] { posted = true; });
    clock.postDelayed(1ms, [&] { delayed = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(posted);
    EXPECT_FALSE(delayed);
    // Nothing is left to run: the posted task has run and the delayed one is not due until time is
    // advanced.
    EXPECT_EQ(clock.runUntilIdle(), 0);
    const qint64 wall = clock.wallClockMs();
    clock.advance(1ms);
    EXPECT_TRUE(delayed);
    EXPECT_EQ(clock.wallClockMs(), wall + 1);
    clock.setWallClockMs(42);
    EXPECT_EQ(clock.wallClockMs(), 42);
}

TEST(FakeScheduler, DelayResumesAtItsTime) {
    FakeScheduler clock;
    std::vector<long> resumedAt;
    // State comes in as parameters because a coroutine frame keeps those, but not a lambda's
    // captures.
    auto waiter = [](FakeScheduler& c, std::vector<long>& out) -> QCoro::Task<void> {
        // No scheduler is named, yet the wait has to follow the fake clock and end at 300.
        co_await delay(300ms);
        out.push_back(c.now().count());
        co_await delay(c, 50ms);
        out.push_back(c.now().count());
    };
    auto task = waiter(clock, resumedAt);
    clock.advance(299ms);
    EXPECT_TRUE(resumedAt.empty());
    // Reaches 399 and covers both waits: the second starts at 300, when the first ends, and so is
    // over at 350.
    clock.advance(100ms);
    EXPECT_EQ(resumedAt, (std::vector<long>{300, 350}));
    EXPECT_TRUE(task.isReady());
}

TEST(QtScheduler, RunsTiesInOrderOnTheEventLoop) {
    QtScheduler scheduler;
    std::string ran;
    QEventLoop loop;
    scheduler.postDelayed(2ms, [&] { ran += "c"; });
    scheduler.post([&] { ran += "a"; });
    TaskHandle cancelled = scheduler.postDelayed(1ms, [&] { ran += "x"; });
    scheduler.postDelayed(0ms, [&] { ran += "b"; });
    // Last in the expected order, tied with c but scheduled after it, so quitting here lets the
    // others run first.
    scheduler.postDelayed(2ms, [&] {
        ran += "d";
        loop.quit();
    });
    cancelled.cancel();
    loop.exec();
    EXPECT_EQ(ran, "abcd");
    EXPECT_GT(scheduler.wallClockMs(), 1'600'000'000'000);
}

// Work posted from other threads runs on the scheduler's thread, each thread's in its order,
// on the real and on the fake clock alike.
TEST(Schedulers, PostFromAWorkerThreadRunsOnTheSchedulersThread) {
    QtScheduler real;
    FakeScheduler fake(false);
    for (Scheduler* scheduler : {static_cast<Scheduler*>(&real), static_cast<Scheduler*>(&fake)}) {
        constexpr int kEach = 500;
        std::vector<int> ran;
        bool elsewhere = false;
        std::vector<std::thread> workers;
        for (int w = 0; w < 2; ++w) {
            // w is copied because the loop changes it while the thread runs.
            workers.emplace_back([&, w, scheduler] {
                for (int i = 0; i < kEach; ++i)
                    scheduler->post([&, w, i] {
                        // elsewhere and ran have no lock, which holds only as long as the tasks
                        // all run on the one thread checked here.
                        elsewhere |= QThread::currentThread() != QCoreApplication::instance()->thread();
                        // Encodes worker and position: worker 1 at i = 7 gives 507, and 507 / 500
                        // gets the worker back.
                        ran.push_back(w * kEach + i);
                    });
            });
        }
        for (auto& worker : workers) worker.join();
        // The time limit turns a lost task into a failed assertion instead of a hang.
        QElapsedTimer wait;
        wait.start();
        while (ran.size() < 2 * kEach && wait.elapsed() < 10000) QCoreApplication::processEvents();
        ASSERT_EQ(ran.size(), std::size_t(2 * kEach));
        EXPECT_FALSE(elsewhere);
        for (int w = 0; w < 2; ++w) {
            std::vector<int> own;
            // The two workers may interleave freely, so each one's values are picked out and
            // checked alone.
            for (int v : ran)
                if (v / kEach == w) own.push_back(v);
            EXPECT_TRUE(std::is_sorted(own.begin(), own.end())) << "a thread's tasks keep their order";
        }
    }
}

TEST(FireAndForget, LogsWhatTheTaskThrows) {
    FakeScheduler clock;
    auto failing = []() -> QCoro::Task<void> {
        // Suspends first, so the exception comes during advance(), after fireAndForget() has
        // returned.
        co_await delay(10ms);
        throw std::runtime_error("disk full");
    };
    LogCapture logs;
    fireAndForget(failing(), "SaveHistory");
    clock.advance(10ms);
    EXPECT_EQ(logs.take(), "SaveHistory failed: disk full\n");
}

namespace {
struct Greeter {
    virtual ~Greeter() = default;
    virtual std::string greet() = 0;
};
struct English : Greeter {
    std::string greet() override { return "hello"; }
};
} // namespace

TEST(PluginRegistry, FindsWhatWasProvided) {
    PluginRegistry registry;
    EXPECT_EQ(registry.find<Greeter>(), nullptr);
    // Filed under the interface, not English. The only shared_ptr is handed over, so the registry
    // must keep the object alive for greet().
    registry.provide<Greeter>(std::make_shared<English>());
    ASSERT_NE(registry.find<Greeter>(), nullptr);
    EXPECT_EQ(registry.find<Greeter>()->greet(), "hello");
    registry.remove<Greeter>();
    EXPECT_EQ(registry.find<Greeter>(), nullptr);
}

TEST(ChangeNotifier, TellsListeners) {
    ChangeNotifier model;
    int changes = 0;
    // A lambda connected without a context object is called directly, so the count is current once
    // notifyListeners() returns.
    QObject::connect(&model, &ChangeNotifier::changed, [&] { ++changes; });
    model.notifyListeners();
    EXPECT_EQ(changes, 1);
}
