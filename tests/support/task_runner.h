#pragma once

// Runs coroutines of the code under test against real services: the event loop carries the
// services' answers, the fake clock's due tasks the code's own timers.

#include "engine/fake_scheduler.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <functional>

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
        return runTask(std::move(task), &_scheduler, 20'000);
    }

private:
    engine::FakeScheduler& _scheduler;
};

} // namespace vesk::test
