#pragma once

#include "engine/scheduler.h"

#include <QObject>

#include <memory>

class QTimer;

namespace vesk::engine {

namespace detail {
class TaskQueue;
}

// The production scheduler: one QTimer drives a queue of tasks on the event loop.
class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    using Scheduler::post;
    using Scheduler::postDelayed;
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    [[nodiscard]] std::chrono::milliseconds now() const override;
    [[nodiscard]] qint64 wallClockMs() const override;
    // From any thread.
    void post(Task task) override;
    // From the scheduler's thread only.
    TaskHandle postDelayed(std::chrono::milliseconds delay, Task task) override;

private:
    void runDue();
    void arm();
    std::unique_ptr<detail::TaskQueue> _queue;
    QTimer* _timer;
};

} // namespace vesk::engine
