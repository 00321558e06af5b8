#pragma once

#include "engine/text_layout.h"

namespace vesk {

// The display serif of the sign-in marketing panel: Instrument Serif 400, line height 1.05, black.
[[nodiscard]] engine::TextStyle onboardingSerif(double size, bool italic = true);

} // namespace vesk
