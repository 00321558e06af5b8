/*
 * Turns FFmpeg's error codes into text and failed statuses, and quiets its log.
 */
#include "platform/media/ffmpeg_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace vesk::platform::media {

QString ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

MediaStatus ffmpegFailure(int code) { return MediaStatus::failure(ffmpegErrorText(code)); }

void quietFfmpegLogs() {
    // Higher levels are more verbose, so a quieter setting already made is kept.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
}

} // namespace vesk::platform::media
