#pragma once

#include <chrono>

namespace vesk {

// The totals of the practice dictations: the practice pages add to it, the speed page reads it.
struct SetupStats {
    int words = 0;
    std::chrono::microseconds duration{0};

    // Words, and more than 800 whole milliseconds of speech.
    [[nodiscard]] bool hasData() const;
    // 0 without data.
    [[nodiscard]] double wordsPerMinute() const;
};

} // namespace vesk
