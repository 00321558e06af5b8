#pragma once

#include <QtGlobal>

class QObject;

#include <chrono>
#include <functional>
#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk::engine {

namespace detail {
struct ScheduledTask;
}

// A cancellable handle of a delayed task; copies share the task.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::ScheduledTask> task) : _task(std::move(task)) {}
    void cancel();
    // True until the task has run or was cancelled.
    [[nodiscard]] bool isActive() const;

private:
    std::shared_ptr<detail::ScheduledTask> _task;
};

// The one source of time and deferred work. Tasks due at the same time run in the order
// they were scheduled.
class Scheduler {
public:
    using Task = std::function<void()>;
    virtual ~Scheduler();

    // Monotonic time.
    [[nodiscard]] virtual std::chrono::milliseconds now() const = 0;
    // Unix epoch milliseconds.
    [[nodiscard]] virtual qint64 wallClockMs() const = 0;
    // Runs the task on the event loop, never inside the caller; callable from any thread.
    virtual void post(Task task) = 0;
    virtual TaskHandle postDelayed(std::chrono::milliseconds delay, Task task) = 0;
    // The same, dropped once `guard` is destroyed before the task's turn (the guard is looked
    // at on the scheduler's thread).
    void post(const QObject* guard, Task task);
    TaskHandle postDelayed(const QObject* guard, std::chrono::milliseconds delay, Task task);

    // The process's scheduler: the one set, else a QtScheduler made on first use.
    [[nodiscard]] static Scheduler& instance();
    static void setInstance(Scheduler* scheduler);
};

// Resumes the awaiting coroutine after the delay, on the scheduler's time.
QCoro::Task<void> delay(std::chrono::milliseconds duration);
QCoro::Task<void> delay(Scheduler& scheduler, std::chrono::milliseconds duration);

} // namespace vesk::engine
