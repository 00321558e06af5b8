/*
 * Moves one status value from initial to loading, then to completed or error, and after resetDelay
 * back to initial, running the stored callback after each move. A sync opens with begin and closes
 * with succeed, fail or finish, which all go through end, where the timer is armed.
 */
#include "app/view_model/controllers/dashboard/cloud_sync_status.h"

namespace vesk {

CloudSyncStatus::CloudSyncStatus(std::function<void()> notify) : _notify(std::move(notify)) {}

// The timer's lambda holds this, so a pending reset must not outlive the object.
CloudSyncStatus::~CloudSyncStatus() { _reset.cancel(); }

bool CloudSyncStatus::begin() {
    if (_value.status == Status::loading) return false;
    _reset.cancel();
    _value = Response::loading();
    _notify();
    return true;
}

void CloudSyncStatus::succeed() { end(Response::completed()); }

void CloudSyncStatus::fail(QString message) { end(Response::error(std::move(message))); }

void CloudSyncStatus::finish(std::size_t refusedChanges) {
    if (refusedChanges == 0) return succeed();
    fail(refusedChanges == 1 ? QStringLiteral("The server refused 1 change; it was not synced.")
                             : QStringLiteral("The server refused %1 changes; they were not synced.")
                                   .arg(refusedChanges));
}

void CloudSyncStatus::end(Response value) {
    _value = std::move(value);
    _notify();
    _reset = engine::Scheduler::instance().postDelayed(resetDelay, [this] {
        _value = Response::initial();
        _notify();
    });
}

} // namespace vesk
