#pragma once

#include "engine/scheduler.h"

#include <QObject>

#include <memory>

namespace vesk::engine {

namespace detail {
class TaskQueue;
}

// Virtual time for tests. Delayed tasks run when time is advanced; tasks due now run when
// runUntilIdle() or the Qt event loop gets to them. Becomes the instance while it lives
// unless told otherwise.
class FakeScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    using Scheduler::post;
    using Scheduler::postDelayed;
    explicit FakeScheduler(bool makeInstance = true, QObject* parent = nullptr);
    ~FakeScheduler() override;

    [[nodiscard]] std::chrono::milliseconds now() const override { return _now; }
    [[nodiscard]] qint64 wallClockMs() const override { return _wallAtZero + _now.count(); }
    void post(Task task) override;
    TaskHandle postDelayed(std::chrono::milliseconds delay, Task task) override;

    // Runs every task due now, including those they post; returns how many ran.
    int runUntilIdle();
    // Moves time forward, running each task at its due time in order.
    void advance(std::chrono::milliseconds duration);
    [[nodiscard]] int pendingCount() const;
    void setWallClockMs(qint64 ms) { _wallAtZero = ms - _now.count(); }

private:
    void scheduleDrain();
    std::unique_ptr<detail::TaskQueue> _queue;
    std::chrono::milliseconds _now{0};
    qint64 _wallAtZero = 1'700'000'000'000; // a fixed, plausible date
    bool _drainPosted = false;
};

} // namespace vesk::engine
