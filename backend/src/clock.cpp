/*
 * Turns microseconds since the epoch into UTC text; nowIso goes through the virtual nowMicros, so
 * a fake clock moves it too.
 */
#include "clock.h"

#include <cstdio>
#include <ctime>

namespace vesk::backend {

std::string Clock::nowIso() const { return isoFromMicros(nowMicros()); }

std::string Clock::isoFromMicros(std::int64_t micros) {
    std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
    long frac = static_cast<long>(micros % 1'000'000);
    // Division truncates toward zero: -1 gives second 0, remainder -1, and borrowing makes it
    // second -1, .999999.
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    return buf;
}

} // namespace vesk::backend
