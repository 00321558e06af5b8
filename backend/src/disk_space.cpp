/*
 * Maps a failed write's errno to the client's answer, and keeps one process-wide flag, shared by
 * both functions, that limits logging to changes between full and not full.
 */
#include "disk_space.h"

#include "log.h"

#include <atomic>
#include <cerrno>

namespace vesk::backend {
namespace {

std::atomic<bool> full{false};

} // namespace

ApiError diskWriteFailed(int error) {
    if (error != ENOSPC && error != EDQUOT && error != EFBIG) return ApiError(500, "internal_error", "Storage unavailable");
    if (!full.exchange(true)) logLine("storage", "the disk is full: large answers and uploads are refused until it has room");
    ApiError e(503, "disk_full", "The service's disk is full; try again later");
    e.headers.emplace_back("Retry-After", "30");
    return e;
}

void diskHasRoom() {
    // The cheap load comes first; exchange then lets just one of several threads log.
    if (full.load(std::memory_order_relaxed) && full.exchange(false)) logLine("storage", "the disk has room again");
}

} // namespace vesk::backend
