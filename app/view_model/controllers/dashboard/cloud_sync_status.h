#pragma once

#include "app/models/api_response.h"

#include "engine/scheduler.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <variant>

namespace vesk {

// The status of a list's cloud sync: one sync at a time, and the status goes back to
// initial 2 s after each sync ended.
class CloudSyncStatus {
public:
    using Response = ApiResponse<std::monostate>;
    static constexpr std::chrono::milliseconds resetDelay{2000};

    // `notify` runs after every change of the status.
    explicit CloudSyncStatus(std::function<void()> notify);
    ~CloudSyncStatus();
    CloudSyncStatus(const CloudSyncStatus&) = delete;
    CloudSyncStatus& operator=(const CloudSyncStatus&) = delete;

    [[nodiscard]] const Response& value() const { return _value; }
    // False while a sync runs; otherwise the status becomes loading.
    [[nodiscard]] bool begin();
    void succeed();
    void fail(QString message);
    // A sync that went through: a failure when the backend refused changes for good, since
    // those never reached it.
    void finish(std::size_t refusedChanges);

private:
    void end(Response value);

    std::function<void()> _notify;
    Response _value;
    // One pending reset; a sync that starts within the 2 s must not be reset by it.
    engine::TaskHandle _reset;
};

} // namespace vesk
