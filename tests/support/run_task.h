#pragma once

// Runs a coroutine of the code under test to its end and gives its result; what it threw is
// rethrown to the caller. The event loop carries the answers of real services; with a fake
// clock its due tasks run between the loop's turns, so the code's own timers fire too.

#include "engine/fake_scheduler.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFuture>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace vesk::test {

namespace detail {
template <class T>
using TaskSlot = std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>;

// Everything reaches the coroutine as a parameter: a capture would dangle once it suspends.
template <class T>
QCoro::Task<void> settleTask(QCoro::Task<T> task, TaskSlot<T>* result, std::exception_ptr* error, QEventLoop* loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result->emplace(true);
        } else {
            result->emplace(co_await std::move(task));
        }
    } catch (...) {
        *error = std::current_exception();
    }
    loop->quit();
}

template <class T>
QCoro::Task<T> futureTask(QFuture<T> future) {
    co_return co_await future;
}
} // namespace detail

// `clock`: the fake scheduler whose due tasks the code waits for (none: the event loop alone).
// A task that has not ended after `timeoutMs` throws, so a hang fails the test instead of it.
template <class T>
T runTask(QCoro::Task<T> task, engine::FakeScheduler* clock = nullptr, int timeoutMs = 60'000) {
    detail::TaskSlot<T> result;
    std::exception_ptr error;
    QEventLoop loop;
    auto running = detail::settleTask<T>(std::move(task), &result, &error, &loop);
    if (!clock) {
        // Only an event can end the task: a loop of its own, as the application's would run,
        // also deleting what the code retired with deleteLater meanwhile.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        if (!result && !error) loop.exec();
        if (!result && !error) throw std::runtime_error("the task did not end in time");
    } else {
        const QDeadlineTimer deadline(timeoutMs);
        while (!result && !error) {
            if (deadline.hasExpired()) throw std::runtime_error("the task did not end in time");
            clock->runUntilIdle();
            if (result || error) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T>
T runTask(QFuture<T> future, engine::FakeScheduler* clock = nullptr, int timeoutMs = 60'000) {
    return runTask(detail::futureTask<T>(std::move(future)), clock, timeoutMs);
}

} // namespace vesk::test
