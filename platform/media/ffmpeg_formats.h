#pragma once

// libavformat, loaded on first use: it and the libraries it pulls in (TLS, network protocols,
// module players, disc readers) cost megabytes resident for the whole run, while only reading
// a file in a format of its own needs it; a dictation never does. For the media sources only.
extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>

namespace vesk::platform::media::ffmpeg {

struct Formats {
    decltype(&avformat_version) version;
    decltype(&avformat_open_input) openInput;
    decltype(&avformat_find_stream_info) findStreamInfo;
    decltype(&avformat_close_input) closeInput;
    decltype(&av_find_input_format) findInputFormat;
    decltype(&av_find_best_stream) findBestStream;
    decltype(&av_read_frame) readFrame;
    decltype(&av_seek_frame) seekFrame;
};

// The entry points, or null with `why` filled when the library cannot be loaded or is not of
// the release the headers describe (its structures are read directly).
[[nodiscard]] const Formats* formats(QString* why = nullptr);
// Why a loaded libavformat of version `found` (avformat_version()) cannot serve; empty when it can.
[[nodiscard]] QString versionProblem(unsigned found);

} // namespace vesk::platform::media::ffmpeg
