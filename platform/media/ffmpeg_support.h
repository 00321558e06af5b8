#pragma once

#include "platform/media/media_error.h"

#include <QString>

namespace vesk::platform::media {

// FFmpeg's text for an error code.
[[nodiscard]] QString ffmpegErrorText(int code);
// The failure of an FFmpeg call, in its words.
[[nodiscard]] MediaStatus ffmpegFailure(int code);
// FFmpeg's notes (timestamps of skipped samples, encoder hints) are noise on standard
// output; only its errors are let through.
void quietFfmpegLogs();

} // namespace vesk::platform::media
