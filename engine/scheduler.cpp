/*
 * Holds the process-wide scheduler, the guarded and awaitable forms of posting, and the queue that
 * keeps tasks ordered by due time and then by sequence number. A TaskHandle shares its entry with
 * the queue, so cancelling only marks the entry and empties its function. The queue erases such
 * entries later, once they reach the front.
 */
#include "engine/scheduler.h"

#include "engine/completer.h"
#include "engine/qt_scheduler.h"
#include "engine/task_queue.h"

#include <QCoroTask>
#include <QPointer>
#include <QThread>

namespace vesk::engine {

void TaskHandle::cancel() {
    if (!_task) return;
    _task->active = false;
    _task->task = nullptr;
}

bool TaskHandle::isActive() const { return _task && _task->active; }

namespace {
Scheduler* gInstance = nullptr;
}

Scheduler::~Scheduler() {
    if (gInstance == this) gInstance = nullptr;
}

Scheduler& Scheduler::instance() {
    if (!gInstance) gInstance = new QtScheduler(); // lives for the process
    return *gInstance;
}

// Takes no ownership and does not delete the scheduler it replaces; after null, the next
// instance() makes a new QtScheduler.
void Scheduler::setInstance(Scheduler* scheduler) { gInstance = scheduler; }

namespace {
// The guard is looked at when the task runs, not when it is posted; a guard that is null from the
// start means the task never runs.
Scheduler::Task guarded(const QObject* guard, Scheduler::Task task) {
    return [guard = QPointer<const QObject>(guard), task = std::move(task)] {
        if (guard) task();
    };
}
} // namespace

void Scheduler::post(const QObject* guard, Task task) { post(guarded(guard, std::move(task))); }

TaskHandle Scheduler::postDelayed(const QObject* guard, std::chrono::milliseconds delay, Task task) {
    return postDelayed(delay, guarded(guard, std::move(task)));
}

QCoro::Task<void> delay(std::chrono::milliseconds duration) { return delay(Scheduler::instance(), duration); }

QCoro::Task<void> delay(Scheduler& scheduler, std::chrono::milliseconds duration) {
    Completer<bool> done;
    auto future = done.future();
    scheduler.postDelayed(duration, [done] { done.complete(true); });
    co_await future;
}

namespace detail {

// Leaves the task untouched when it returns false, so the caller can go on to queue it itself.
bool postOnOwnerThread(QObject& owner, Scheduler& scheduler, Scheduler::Task& task) {
    if (QThread::currentThread() == owner.thread()) return false;
    QMetaObject::invokeMethod(
        &owner, [&scheduler, task = std::move(task)]() mutable { scheduler.post(std::move(task)); },
        Qt::QueuedConnection);
    return true;
}

TaskHandle TaskQueue::add(std::chrono::milliseconds due, Scheduler::Task task) {
    auto entry = std::make_shared<ScheduledTask>();
    entry->task = std::move(task);
    _tasks.emplace(Key{due, _seq++}, entry);
    return TaskHandle(entry);
}

void TaskQueue::dropCancelledFront() {
    while (!_tasks.empty() && !_tasks.begin()->second->active) _tasks.erase(_tasks.begin());
}

std::shared_ptr<ScheduledTask> TaskQueue::takeDue(std::chrono::milliseconds now, uint64_t seqLimit) {
    dropCancelledFront();
    // Entries at or past seqLimit are passed over, not waited for. With now 20 and limit 5, keys
    // (10, 5) and (20, 3) give the second, because the first was added after the batch began.
    for (auto it = _tasks.begin(); it != _tasks.end() && it->first.first <= now; ++it) {
        if (!it->second->active || it->first.second >= seqLimit) continue;
        auto task = it->second;
        _tasks.erase(it);
        return task;
    }
    return nullptr;
}

bool TaskQueue::nextDue(std::chrono::milliseconds& due) {
    dropCancelledFront();
    if (_tasks.empty()) return false;
    due = _tasks.begin()->first.first;
    return true;
}

int TaskQueue::activeCount() const {
    int n = 0;
    for (const auto& [key, task] : _tasks) n += task->active ? 1 : 0;
    return n;
}

void TaskQueue::clear() {
    // Dropping a task's captures may schedule more work; that is dropped too.
    while (!_tasks.empty()) {
        auto tasks = std::move(_tasks);
        _tasks.clear();
        for (auto& [key, task] : tasks) {
            task->active = false;
            task->task = nullptr;
        }
    }
}

// The function is moved out and the entry marked inactive before the call, so a task that cancels
// its own handle does not destroy the closure it is running in.
void TaskQueue::run(const std::shared_ptr<ScheduledTask>& task) {
    auto fn = std::move(task->task);
    task->task = nullptr;
    task->active = false;
    if (fn) fn();
}

} // namespace detail
} // namespace vesk::engine
