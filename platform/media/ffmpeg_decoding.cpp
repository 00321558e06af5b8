/*
 * Opens media files with FFmpeg and turns their packets into decoded frames. openInput() or
 * openSoundInput() yields a container, openDecoder() a decoder for one of its streams, and
 * openResampler() a converter that takes its input side from that decoder, so they are called in
 * this order. decodeFrames() runs the reading: packetsOf() picks one stream's packets, and
 * decodePackets() feeds them to the decoder and hands each frame to a callback, which can stop the
 * loop.
 */
#include "platform/media/ffmpeg_decoding.h"

#include "platform/media/ffmpeg_support.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <vector>

namespace vesk::platform::media::ffmpeg {

namespace {

MediaStatus loadFormats(const Formats*& f) {
    QString why;
    f = formats(&why);
    return f ? MediaStatus() : MediaStatus::failure(why);
}

struct DictionaryFreer {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// Opens the file alone: no protocol but local files, so a playlist or a list of files inside it
// cannot reach another file or the network, and only containers of audio and video, so such a
// playlist is refused however its name reads.
int openLocal(const Formats& f, const QString& path, const AVInputFormat* format, AVFormatContext*& raw) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kContainerWhitelist, 0);
    std::unique_ptr<AVDictionary, DictionaryFreer> held(options);
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // FFmpeg takes the dictionary through the pointer and leaves in its place the entries it did
    // not use, so ownership is released for the call and taken back after it.
    AVDictionary* left = held.release();
    const int rc = f.openInput(&raw, native.constData(), format, &left);
    held.reset(left);
    return rc;
}

} // namespace

MediaStatus openInput(const QString& path, Input& input) {
    const Formats* f = nullptr;
    if (MediaStatus e = loadFormats(f); !e) return e;
    AVFormatContext* raw = nullptr;
    // A failed open frees the context itself, so `input` takes ownership only after success. If
    // reading the stream information fails, `input` keeps the open container.
    if (const int rc = openLocal(*f, path, nullptr, raw); rc < 0) return ffmpegFailure(rc);
    input.reset(raw);
    if (const int rc = f->findStreamInfo(input.get(), nullptr); rc < 0) return ffmpegFailure(rc);
    return {};
}

// Takes the demuxer from a wav or mp3 suffix, which saves probing and, when the header already
// describes the sound, reading the stream information. When that gives no audio stream with a
// codec, a rate and a channel count, as can happen with a misnamed file, openInput() starts over.
MediaStatus openSoundInput(const QString& path, Input& input) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    const char* demuxer = suffix == QLatin1String("wav") ? "wav" : suffix == QLatin1String("mp3") ? "mp3" : nullptr;
    const Formats* f = nullptr;
    if (MediaStatus e = loadFormats(f); !e) return e;
    const AVInputFormat* format = demuxer ? f->findInputFormat(demuxer) : nullptr;
    if (!format) return openInput(path, input);
    AVFormatContext* raw = nullptr;
    if (openLocal(*f, path, format, raw) < 0) return openInput(path, input);
    input.reset(raw);
    const auto described = [](const AVFormatContext& context) {
        return std::any_of(context.streams, context.streams + context.nb_streams, [](const AVStream* stream) {
            const AVCodecParameters& p = *stream->codecpar;
            return p.codec_type == AVMEDIA_TYPE_AUDIO && p.codec_id != AV_CODEC_ID_NONE && p.sample_rate > 0
                   && p.ch_layout.nb_channels > 0;
        });
    };
    if (described(*raw)) return {};
    // An MP3 names its rate only in its frames, which the stream information reads.
    if (f->findStreamInfo(raw, nullptr) >= 0 && described(*raw)) return {};
    input.reset();
    return openInput(path, input);
}

MediaStatus openDecoder(const AVStream& stream, Codec& decoder) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (codec == nullptr) return MediaStatus::failure(QStringLiteral("no decoder for the audio stream"));
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) return MediaStatus::failure(QStringLiteral("out of memory"));
    if (const int rc = avcodec_parameters_to_context(decoder.get(), stream.codecpar); rc < 0)
        return ffmpegFailure(rc);
    // The copied parameters carry no time base; the decoder needs it to adjust timestamps when it
    // trims padding.
    decoder->pkt_timebase = stream.time_base;
    if (const int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) return ffmpegFailure(rc);
    // Some files give only a channel count. The resampler is set up from this layout, so the usual
    // one for the count is filled in: stereo for 2.
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&decoder->ch_layout, decoder->ch_layout.nb_channels);
    return {};
}

MediaStatus openResampler(const AVCodecContext& decoder, int rate, int channels, AVSampleFormat format,
                          Resampler& resampler) {
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, channels);
    SwrContext* raw = nullptr;
    // FFmpeg 5.1 takes the input layout as a pointer to non-const; it does not change it.
    auto* inLayout = const_cast<AVChannelLayout*>(&decoder.ch_layout);
    if (const int rc = swr_alloc_set_opts2(&raw, &outLayout, format, rate, inLayout, decoder.sample_fmt,
                                           decoder.sample_rate, 0, nullptr);
        rc < 0)
        return ffmpegFailure(rc);
    resampler.reset(raw);
    // A mono file plays at its own level on every channel, not 3 dB down as a centre speaker.
    if (decoder.ch_layout.nb_channels == 1 && channels > 1) {
        // One row for each output channel and a single input column: {1.0, 1.0} for stereo. It has
        // to be set before swr_init() to take effect.
        const std::vector<double> everywhere(size_t(channels), 1.0);
        if (const int rc = swr_set_matrix(resampler.get(), everywhere.data(), 1); rc < 0) return ffmpegFailure(rc);
    }
    if (const int rc = swr_init(resampler.get()); rc < 0) return ffmpegFailure(rc);
    return {};
}

MediaStatus decodePackets(AVCodecContext& decoder, const PacketSource& next, int refusable,
                          const std::function<MediaStatus(const AVFrame& frame, bool& stop)>& onFrame, bool* stopped) {
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    if (!packet || !frame) return MediaStatus::failure(QStringLiteral("out of memory"));
    bool stop = false;
    auto drain = [&]() -> MediaStatus {
        for (;;) {
            const int rc = avcodec_receive_frame(&decoder, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return ffmpegFailure(rc);
            MediaStatus e = onFrame(*frame, stop);
            av_frame_unref(frame.get());
            if (!e || stop) return e;
        }
    };
    // A MediaStatus is true on success, so `error` tests true while nothing has gone wrong.
    MediaStatus error;
    int refused = 0;
    while (!stop && error) {
        const int rc = next(*packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return ffmpegFailure(rc);
        const int sent = avcodec_send_packet(&decoder, packet.get());
        av_packet_unref(packet.get());
        // Packets rejected as invalid data are passed over until `refusable` of them are used up:
        // with 2 the third is an error, with 0 the first. Other errors do not use up the
        // allowance.
        if (sent < 0 && sent != AVERROR(EAGAIN) && !(sent == AVERROR_INVALIDDATA && refused++ < refusable))
            return ffmpegFailure(sent);
        error = drain();
    }
    if (error && !stop) {
        // A null packet makes the decoder give up the frames it held back. After it the decoder
        // takes no more packets until it is flushed.
        avcodec_send_packet(&decoder, nullptr);
        error = drain();
    }
    // Written only here: the failures that return early leave the caller's value as it was.
    if (stopped) *stopped = stop;
    return error;
}

// Keeps a reference to `input`, which has to outlive the returned source. Packets of other streams
// are released and skipped; a read error, AVERROR_EOF included, is passed on to the caller.
PacketSource packetsOf(AVFormatContext& input, int stream) {
    return [&input, stream](AVPacket& packet) {
        for (;;) {
            if (const int rc = openedFormats().readFrame(&input, &packet); rc < 0) return rc;
            if (packet.stream_index == stream) return 0;
            av_packet_unref(&packet);
        }
    };
}

MediaStatus decodeFrames(AVFormatContext& input, int stream, AVCodecContext& decoder, bool skipDamaged,
                         const std::function<MediaStatus(const AVFrame& frame, bool& stop)>& onFrame, bool* stopped) {
    // Tolerating damage means an allowance too large to run out in practice; otherwise the first
    // rejected packet ends the decoding.
    return decodePackets(decoder, packetsOf(input, stream), skipDamaged ? std::numeric_limits<int>::max() : 0,
                         onFrame, stopped);
}

} // namespace vesk::platform::media::ffmpeg
