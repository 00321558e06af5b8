#pragma once

#include "engine/log.h"

namespace vesk::host {

// The overlay's one area: its recorder, its paste and its notices write their lines under it.
inline constexpr engine::LogArea overlayLog{"DictationOverlay", engine::LogArea::Form::Bracketed};

} // namespace vesk::host
