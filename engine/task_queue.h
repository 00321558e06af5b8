#pragma once

#include "engine/scheduler.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <utility>

namespace vesk::engine::detail {

struct ScheduledTask {
    Scheduler::Task task;
    bool active = true;
};

// Tasks ordered by due time, then by the order they were scheduled. Shared by the schedulers.
class TaskQueue {
public:
    TaskHandle add(std::chrono::milliseconds due, Scheduler::Task task);
    // The earliest active task due at or before `now` and scheduled before `seqLimit`; null when none.
    std::shared_ptr<ScheduledTask> takeDue(std::chrono::milliseconds now, uint64_t seqLimit = UINT64_MAX);
    [[nodiscard]] bool nextDue(std::chrono::milliseconds& due);
    [[nodiscard]] int activeCount() const;
    [[nodiscard]] uint64_t nextSeq() const { return _seq; }
    void clear();
    // Runs the task, clearing it first so that its captures die with the call.
    static void run(const std::shared_ptr<ScheduledTask>& task);

private:
    void dropCancelledFront();
    using Key = std::pair<std::chrono::milliseconds, uint64_t>;
    std::map<Key, std::shared_ptr<ScheduledTask>> _tasks;
    uint64_t _seq = 0;
};

// The queue and the timer of a scheduler belong to its thread: from another thread this
// hands the task to `scheduler.post` there (dropped with the scheduler if it ends first) and
// answers true; on that thread it answers false and leaves the task alone.
bool postOnOwnerThread(QObject& owner, Scheduler& scheduler, Scheduler::Task& task);

} // namespace vesk::engine::detail
