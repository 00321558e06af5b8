/*
 * Turns interleaved float samples into AAC packets with FFmpeg's encoder and passes each one to
 * the caller's sink. write() collects samples in one planar frame and sends it whenever it is
 * full; finish() sends the remainder and then flushes the encoder. After each frame the encoder is
 * drained, so packets reach the sink during the call that completed them. The first failure is
 * kept in State, and every later write() or finish() returns it without encoding more.
 */
#include "platform/media/aac_encoder.h"

#include "platform/media/ffmpeg_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>

namespace vesk::platform::media {

struct AacEncoder::State {
    AacTrack track;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Stands only when the encoder reports no frame size of its own; open() replaces it otherwise.
    int frameSize = 1024; // samples per channel the encoder takes at a time
    int filled = 0;       // samples per channel in `frame` not yet encoded
    int64_t nextPts = 0;
    // Samples per channel from the write() calls that succeeded; the silence added by finish() is
    // not counted.
    qint64 frames = 0;
    bool finished = false;
    MediaStatus status; // the first failure

    // Also runs when open() gives up halfway: the FFmpeg free functions accept a pointer that is
    // still null.
    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    // Returns false in every case, so a caller can record the failure and leave in one statement.
    bool fail(const MediaStatus& why) {
        if (status) status = why;
        return false;
    }
    bool fail(int code) { return fail(ffmpegFailure(code)); }

    bool drainPackets(const PacketSink& sink) {
        for (;;) {
            const int rc = avcodec_receive_packet(codec, packet);
            // Both are normal ends: the encoder wants more input, or it has been flushed
            // completely.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return fail(rc);
            // Copies the bytes, because the same packet is unreferenced and reused in the next
            // round.
            AacPacket out{QByteArray(reinterpret_cast<const char*>(packet->data), packet->size), packet->duration};
            av_packet_unref(packet);
            if (MediaStatus taken = sink(std::move(out)); !taken) return fail(taken);
        }
    }

    // A null input tells the encoder that no more frames follow and makes it give out what it
    // still holds.
    bool encode(AVFrame* input, const PacketSink& sink) {
        const int rc = avcodec_send_frame(codec, input);
        if (rc < 0) return fail(rc);
        return drainPackets(sink);
    }

    bool encodeFilled(const PacketSink& sink) {
        frame->nb_samples = filled;
        // Counted in samples, as the time base is 1/sampleRate: full frames of 1024 get 0, 1024,
        // 2048.
        frame->pts = nextPts;
        nextPts += filled;
        filled = 0;
        return encode(frame, sink);
    }
};

AacEncoder::AacEncoder(std::unique_ptr<State> state) : _s(std::move(state)) {}

AacEncoder::~AacEncoder() = default;

MediaResult<std::unique_ptr<AacEncoder>> AacEncoder::open(AacFormat format) {
    quietFfmpegLogs();
    auto failed = [](const QString& why) -> MediaResult<std::unique_ptr<AacEncoder>> { return MediaError{why}; };
    if (format.channels < 1 || format.sampleRate < 1) return failed(QStringLiteral("invalid format"));
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return failed(QStringLiteral("no AAC encoder"));

    auto s = std::make_unique<State>();
    s->track.format = format;
    s->codec = avcodec_alloc_context3(aac);
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (!s->codec || !s->frame || !s->packet) return failed(QStringLiteral("out of memory"));
    s->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s->codec->sample_rate = format.sampleRate;
    av_channel_layout_default(&s->codec->ch_layout, format.channels);
    s->codec->bit_rate = format.bitRate;
    s->codec->time_base = AVRational{1, format.sampleRate};
    // The decoder configuration goes into the container, not in front of every packet.
    s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(s->codec, aac, nullptr); rc < 0) return failed(ffmpegErrorText(rc));
    // The padding, the decoder configuration and the frame size are set by avcodec_open2(), so
    // they can be read only from here on.
    s->track.priming = s->codec->initial_padding;
    s->track.decoderConfig = QByteArray(reinterpret_cast<const char*>(s->codec->extradata), s->codec->extradata_size);

    s->frame->format = AV_SAMPLE_FMT_FLTP;
    s->frame->sample_rate = format.sampleRate;
    if (s->codec->frame_size > 0) s->frameSize = s->codec->frame_size;
    s->frame->nb_samples = s->frameSize;
    if (int rc = av_channel_layout_copy(&s->frame->ch_layout, &s->codec->ch_layout); rc < 0)
        return failed(ffmpegErrorText(rc));
    // Sizes the planes from the format, sample count and channel layout, which therefore have to
    // be set before.
    if (int rc = av_frame_get_buffer(s->frame, 0); rc < 0) return failed(ffmpegErrorText(rc));
    return std::unique_ptr<AacEncoder>(new AacEncoder(std::move(s)));
}

MediaStatus AacEncoder::write(const float* samples, qint64 frames, const PacketSink& sink) {
    State& s = *_s;
    // A write after a successful finish() fails, but this is not stored, so finish() goes on
    // reporting success.
    if (s.finished) return s.status ? MediaStatus::failure(QStringLiteral("the encoding is already complete")) : s.status;
    if (!s.status) return s.status;
    const int frameSize = s.frameSize;
    const int channels = s.track.format.channels;
    qint64 done = 0;
    while (done < frames) {
        if (s.filled == 0) {
            // The encoder may still hold the last frame's buffer.
            if (int rc = av_frame_make_writable(s.frame); rc < 0) {
                s.fail(rc);
                return s.status;
            }
        }
        // With 1000 of 1024 filled and 100 frames given, the first round takes 24 and sends the
        // frame, and the second puts the other 76 into the next one.
        const int take = int(std::min<qint64>(frameSize - s.filled, frames - done));
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(s.frame->extended_data[c]) + s.filled;
            // Channel c starts at sample c and steps by the channel count: in stereo, channel 1
            // takes samples 1, 3, 5.
            const float* in = samples + done * channels + c;
            for (int i = 0; i < take; ++i) plane[i] = in[qint64(i) * channels];
        }
        s.filled += take;
        done += take;
        if (s.filled == frameSize && !s.encodeFilled(sink)) return s.status;
    }
    s.frames += frames;
    return {};
}

MediaStatus AacEncoder::finish(const PacketSink& sink) {
    State& s = *_s;
    if (s.finished) return s.status;
    s.finished = true;
    if (!s.status) return s.status;
    if (s.filled > 0) {
        // An encoder that cannot take a short last frame gets it filled up with silence: 300
        // samples of 1024 are followed by 724 zeros in each channel.
        if (!(s.codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            for (int c = 0; c < s.track.format.channels; ++c)
                std::fill_n(reinterpret_cast<float*>(s.frame->extended_data[c]) + s.filled, s.frameSize - s.filled,
                            0.0f);
            s.filled = s.frameSize;
        }
        if (!s.encodeFilled(sink)) return s.status;
    }
    // The result can be dropped because fail() has already put any error into the status returned
    // next.
    s.encode(nullptr, sink);
    return s.status;
}

const AacTrack& AacEncoder::track() const { return _s->track; }

int AacEncoder::frameSize() const { return _s->frameSize; }

qint64 AacEncoder::framesWritten() const { return _s->frames; }

} // namespace vesk::platform::media
