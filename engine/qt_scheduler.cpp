/*
 * Runs queued tasks on the owner thread's event loop through one single-shot timer. Posting adds
 * to the queue and arms the timer for the earliest due time; when it fires, the due tasks run and
 * the timer is armed again. Work from other threads is first handed to the owner thread.
 */
#include "engine/qt_scheduler.h"

#include "engine/task_queue.h"

#include <QDateTime>
#include <QTimer>

namespace vesk::engine {

QtScheduler::QtScheduler(QObject* parent)
    : QObject(parent), _queue(std::make_unique<detail::TaskQueue>()), _timer(new QTimer(this)) {
    _timer->setSingleShot(true);
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, &QtScheduler::runDue);
}

QtScheduler::~QtScheduler() { _queue->clear(); }

std::chrono::milliseconds QtScheduler::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

qint64 QtScheduler::wallClockMs() const { return QDateTime::currentMSecsSinceEpoch(); }

void QtScheduler::post(Task task) {
    // The task is moved from only when this returns true, so it is still whole below.
    if (detail::postOnOwnerThread(*this, *this, task)) return;
    postDelayed(std::chrono::milliseconds(0), std::move(task));
}

TaskHandle QtScheduler::postDelayed(std::chrono::milliseconds delay, Task task) {
    auto handle = _queue->add(now() + std::max(delay, std::chrono::milliseconds(0)), std::move(task));
    arm();
    return handle;
}

void QtScheduler::arm() {
    std::chrono::milliseconds due;
    if (!_queue->nextDue(due)) {
        _timer->stop();
        return;
    }
    auto wait = std::max<qint64>(0, (due - now()).count());
    // A timer that fires sooner is left alone: runDue then finds nothing due and arms again, as it
    // does after a wait cut to INT_MAX.
    if (_timer->isActive() && _timer->remainingTime() <= wait) return;
    _timer->start(static_cast<int>(std::min<qint64>(wait, INT_MAX)));
}

void QtScheduler::runDue() {
    // Tasks posted while this batch runs wait for the next turn of the event loop.
    const uint64_t limit = _queue->nextSeq();
    const auto at = now();
    while (auto task = _queue->takeDue(at, limit)) detail::TaskQueue::run(task);
    arm();
}

} // namespace vesk::engine
