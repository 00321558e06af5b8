#pragma once

// Ownership of FFmpeg's decoding objects and the steps every reader of a file takes; for the
// media sources only (it includes FFmpeg's headers).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "platform/media/ffmpeg_formats.h"

#include "platform/media/media_error.h"

#include <QString>

#include <functional>
#include <memory>

namespace vesk::platform::media::ffmpeg {

// Only an opened input exists, so libavformat is loaded by then.
inline const Formats& openedFormats() { return *formats(); }

struct InputCloser {
    void operator()(AVFormatContext* c) const { openedFormats().closeInput(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Resampler = std::unique_ptr<SwrContext, SwrFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

// The demuxers a file may be read with: audio and video containers, never playlists or lists
// of other files (hls, dash, concat), images or devices.
inline constexpr const char* kContainerWhitelist =
    "aac,ac3,aiff,amr,ape,asf,au,avi,caf,dsf,dts,eac3,flac,flv,loas,matroska,mlp,mov,mp3,mpc,mpc8,mpeg,mpegts,"
    "ogg,tak,truehd,tta,w64,wav,wv";

// Opens `path`, a local file and nothing it names, and reads its stream information.
[[nodiscard]] MediaStatus openInput(const QString& path, Input& input);
// The same for a sound the program plays: a WAV or MP3 file by its name is opened with that
// demuxer alone, its stream information read only when its header does not tell the format,
// since probing every demuxer and codec leaves megabytes of FFmpeg resident for the rest of the
// run. Anything else, or a file its name misnames, is opened as openInput does.
[[nodiscard]] MediaStatus openSoundInput(const QString& path, Input& input);
// A decoder for the stream, opened, with a channel layout even where the file gave none.
[[nodiscard]] MediaStatus openDecoder(const AVStream& stream, Codec& decoder);
// A resampler from the decoder's format to `rate`, `channels` and `format`.
[[nodiscard]] MediaStatus openResampler(const AVCodecContext& decoder, int rate, int channels, AVSampleFormat format,
                                    Resampler& resampler);

// Reads the packets of `stream` through `decoder`, handing each decoded frame to `onFrame`
// (a failure ends the read, as does setting `stop`), then flushes the decoder unless
// stopped. With `skipDamaged` a packet the decoder refuses as invalid costs only its own
// sound. `stopped` tells whether `onFrame` ended it early.
[[nodiscard]] MediaStatus decodeFrames(AVFormatContext& input, int stream, AVCodecContext& decoder, bool skipDamaged,
                                       const std::function<MediaStatus(const AVFrame& frame, bool& stop)>& onFrame,
                                       bool* stopped = nullptr);

// Fills the packet with the next one to decode: 0, AVERROR_EOF after the last, or an error.
using PacketSource = std::function<int(AVPacket& packet)>;
// The packets of one stream of an opened input.
[[nodiscard]] PacketSource packetsOf(AVFormatContext& input, int stream);
// Decodes packets from anywhere as decodeFrames does a stream's: up to `refusable` packets the
// decoder refuses as invalid cost only their own sound, one more is the failure.
[[nodiscard]] MediaStatus decodePackets(AVCodecContext& decoder, const PacketSource& next, int refusable,
                                        const std::function<MediaStatus(const AVFrame& frame, bool& stop)>& onFrame,
                                        bool* stopped = nullptr);

} // namespace vesk::platform::media::ffmpeg
