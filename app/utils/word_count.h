#pragma once

#include "engine/words.h"

#include <cstdint>

namespace vesk {

using engine::countWords;

// Typing time saved by speaking: round(words × 1.5), halves away from zero, minus the seconds
// spoken. Negative when the speaking took longer; the analytics report it so.
[[nodiscard]] std::int64_t secondsSavedBySpeaking(std::int64_t words, std::int64_t spokenSeconds);
// The same as the statistics count it: never below 0.
[[nodiscard]] std::int64_t countedSecondsSaved(std::int64_t words, std::int64_t spokenSeconds);

} // namespace vesk
