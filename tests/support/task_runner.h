#pragma once

// Runs coroutines of the code under test against real services: the event loop carries the
// services' answers, the fake clock's due tasks the code's own timers.

#include "engine/fake_scheduler.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace vesk::test {

class TaskRunner {
public:
    explicit TaskRunner(engine::FakeScheduler& scheduler) : _scheduler(scheduler) {}

    // Until done() holds, 20 s at most.
    bool runUntil(const std::function<bool()>& done) {
        const QDeadlineTimer deadline(20'000);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            _scheduler.runUntilIdle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    template <class T>
    T finish(QCoro::Task<T> task) {
        std::optional<T> out;
        auto wrap = [](QCoro::Task<T> t, std::optional<T>* o) -> QCoro::Task<void> { o->emplace(co_await std::move(t)); };
        auto running = wrap(std::move(task), &out);
        EXPECT_TRUE(runUntil([&] { return out.has_value(); }));
        return std::move(*out);
    }
    void finish(QCoro::Task<void> task) {
        auto wrap = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        (void)finish(wrap(std::move(task)));
    }

private:
    engine::FakeScheduler& _scheduler;
};

} // namespace vesk::test
