/*
 * Runs scheduled tasks against a clock that moves only when advance() is called. Tasks due at once
 * also request a drain through the Qt event loop, so they run without a call from the test, while
 * later ones wait for the clock.
 */
#include "engine/fake_scheduler.h"

#include "engine/log.h"
#include "engine/task_queue.h"

#include <QMetaObject>

namespace vesk::engine {

namespace {
// A task that keeps re-posting itself would otherwise hang a test.
constexpr int kMaxTasksPerRun = 1'000'000;
} // namespace

FakeScheduler::FakeScheduler(bool makeInstance, QObject* parent)
    : QObject(parent), _queue(std::make_unique<detail::TaskQueue>()) {
    if (makeInstance) setInstance(this);
}

FakeScheduler::~FakeScheduler() { _queue->clear(); }

void FakeScheduler::post(Task task) {
    if (detail::postOnOwnerThread(*this, *this, task)) return;
    _queue->add(_now, std::move(task));
    scheduleDrain();
}

TaskHandle FakeScheduler::postDelayed(std::chrono::milliseconds delay, Task task) {
    auto handle = _queue->add(_now + std::max(delay, std::chrono::milliseconds(0)), std::move(task));
    // No real timer is started for a positive delay; a negative one counts as zero.
    if (delay.count() <= 0) scheduleDrain();
    return handle;
}

void FakeScheduler::scheduleDrain() {
    // Several posts share one queued drain.
    if (_drainPosted) return;
    _drainPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the tasks run, so that a task which posts another can request a new
            // drain.
            _drainPosted = false;
            runUntilIdle();
        },
        Qt::QueuedConnection);
}

int FakeScheduler::runUntilIdle() {
    int ran = 0;
    // Tasks posted by a running task run in the same loop if they are due now.
    while (auto task = _queue->takeDue(_now)) {
        detail::TaskQueue::run(task);
        if (++ran >= kMaxTasksPerRun) {
            logLine("FakeScheduler: stopped after " + QString::number(ran) + " tasks; something re-posts forever");
            break;
        }
    }
    return ran;
}

void FakeScheduler::advance(std::chrono::milliseconds duration) {
    const auto target = _now + std::max(duration, std::chrono::milliseconds(0));
    runUntilIdle();
    std::chrono::milliseconds due;
    while (_queue->nextDue(due) && due <= target) {
        // Steps to each due time, so tasks see their own moment: from 0, advance(20) runs a task
        // due at 10 with the clock at 10, and one that re-posts itself every 5 runs again at 15
        // and 20.
        _now = std::max(_now, due);
        runUntilIdle();
    }
    _now = target;
    runUntilIdle();
}

int FakeScheduler::pendingCount() const { return _queue->activeCount(); }

} // namespace vesk::engine
