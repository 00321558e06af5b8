#include "app/utils/word_count.h"

#include <algorithm>

namespace vesk {

std::int64_t secondsSavedBySpeaking(std::int64_t words, std::int64_t spokenSeconds) {
    // words × 1.5 rounded half away from zero, in whole numbers: (3 × words ± 1) / 2.
    const std::int64_t typing = words >= 0 ? (3 * words + 1) / 2 : (3 * words - 1) / 2;
    return typing - spokenSeconds;
}

std::int64_t countedSecondsSaved(std::int64_t words, std::int64_t spokenSeconds) {
    return std::max<std::int64_t>(0, secondsSavedBySpeaking(words, spokenSeconds));
}

} // namespace vesk
