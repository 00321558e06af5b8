#pragma once

#include "api_error.h"

namespace vesk::backend {

// What a failed write to the data folder answers. Out of room (a full disk, a quota, a file size
// limit): 503 with Retry-After, and one log line until a write succeeds again; anything else: 500.
[[nodiscard]] ApiError diskWriteFailed(int error);
// A whole file was written: a full disk after this is logged again.
void diskHasRoom();

} // namespace vesk::backend
