#pragma once

#include <QString>

namespace vesk::platform::media {

// FFmpeg's text for an error code.
[[nodiscard]] QString ffmpegErrorText(int code);
// FFmpeg's notes (timestamps of skipped samples, encoder hints) are noise on standard
// output; only its errors are let through.
void quietFfmpegLogs();

} // namespace vesk::platform::media
