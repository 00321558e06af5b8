/*
 * Turns the practice totals into a speed, but only once there is enough speech to measure.
 */
#include "app/models/setup_stats.h"

namespace vesk {

bool SetupStats::hasData() const {
    // The cast drops fractions: 800.9 ms counts as 800 and is not enough, 801 ms is.
    return words > 0 && std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() > 800;
}

double SetupStats::wordsPerMinute() const {
    if (!hasData()) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // 60000 ms make a minute, so 30 words in 15000 ms give 30 / 0.25 = 120. hasData has already
    // ruled out a zero divisor.
    return words / (static_cast<double>(ms) / 60000.0);
}

} // namespace vesk
