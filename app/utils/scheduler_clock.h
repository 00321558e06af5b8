#pragma once

#include "app/utils/date_time.h"

namespace vesk {

// Now, as local time, from the engine's scheduler: the one clock, which tests drive.
[[nodiscard]] DateTime schedulerNow();

} // namespace vesk
