#include "platform/media/audio_decoder.h"

#include "platform/media/ffmpeg_support.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <vector>

namespace vesk::platform::media {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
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

// Appends the converted samples of one decoded frame (or, with no frame, what the
// resampler still holds).
int convert(SwrContext* swr, const AVFrame* frame, int outRate, int inRate, PcmBuffer& out) {
    const int inSamples = frame ? frame->nb_samples : 0;
    const int capacity = int(av_rescale_rnd(swr_get_delay(swr, inRate) + inSamples, outRate, inRate, AV_ROUND_UP)) + 32;
    const size_t start = out.samples.size();
    out.samples.resize(start + size_t(capacity) * out.channels);
    auto* dst = reinterpret_cast<uint8_t*>(out.samples.data() + start);
    const int got = swr_convert(swr, &dst, capacity, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                inSamples);
    out.samples.resize(start + size_t(std::max(got, 0)) * out.channels);
    return got;
}

} // namespace

DecodeResult decodeAudioFile(const QString& path, int sampleRate, int channels) {
    quietFfmpegLogs();
    if (!QFileInfo(path).isFile()) return {std::nullopt, QStringLiteral("no such file")};
    AVFormatContext* raw = nullptr;
    const QByteArray native = QFileInfo(path).absoluteFilePath().toUtf8();
    if (int rc = avformat_open_input(&raw, native.constData(), nullptr, nullptr); rc < 0)
        return {std::nullopt, ffmpegErrorText(rc)};
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) return {std::nullopt, ffmpegErrorText(rc)};

    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) return {std::nullopt, QStringLiteral("no audio stream")};
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder) return {std::nullopt, QStringLiteral("out of memory")};
    if (int rc = avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar); rc < 0)
        return {std::nullopt, ffmpegErrorText(rc)};
    if (int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) return {std::nullopt, ffmpegErrorText(rc)};
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&decoder->ch_layout, decoder->ch_layout.nb_channels);

    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, channels);
    SwrContext* swrRaw = nullptr;
    if (int rc = swr_alloc_set_opts2(&swrRaw, &outLayout, AV_SAMPLE_FMT_FLT, sampleRate, &decoder->ch_layout,
                                     decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        rc < 0)
        return {std::nullopt, ffmpegErrorText(rc)};
    std::unique_ptr<SwrContext, SwrFreer> swr(swrRaw);
    // A mono file plays at its own level on every channel, not 3 dB down as a centre speaker.
    if (decoder->ch_layout.nb_channels == 1 && channels > 1) {
        const std::vector<double> everywhere(size_t(channels), 1.0);
        if (int rc = swr_set_matrix(swr.get(), everywhere.data(), 1); rc < 0) return {std::nullopt, ffmpegErrorText(rc)};
    }
    if (int rc = swr_init(swr.get()); rc < 0) return {std::nullopt, ffmpegErrorText(rc)};

    PcmBuffer pcm;
    pcm.sampleRate = sampleRate;
    pcm.channels = channels;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    auto drain = [&]() -> int {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
            if (rc < 0) return rc;
            if (convert(swr.get(), frame.get(), sampleRate, decoder->sample_rate, pcm) < 0) return AVERROR(EINVAL);
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int rc = av_read_frame(format.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return {std::nullopt, ffmpegErrorText(rc)};
        if (packet->stream_index == stream) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) return {std::nullopt, ffmpegErrorText(sent)};
            if (int d = drain(); d < 0) return {std::nullopt, ffmpegErrorText(d)};
        } else {
            av_packet_unref(packet.get());
        }
    }
    avcodec_send_packet(decoder.get(), nullptr);
    if (int d = drain(); d < 0) return {std::nullopt, ffmpegErrorText(d)};
    while (convert(swr.get(), nullptr, sampleRate, decoder->sample_rate, pcm) > 0) {
    }
    if (pcm.samples.empty()) return {std::nullopt, QStringLiteral("no audio in file")};
    return {std::move(pcm), {}};
}

} // namespace vesk::platform::media
