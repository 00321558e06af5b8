#include "platform/media/ffmpeg_decoding.h"

#include "platform/media/ffmpeg_support.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <QFile>
#include <QFileInfo>

#include <vector>

namespace vesk::platform::media::ffmpeg {

QString openInput(const QString& path, Input& input) {
    AVFormatContext* raw = nullptr;
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    if (const int rc = avformat_open_input(&raw, native.constData(), nullptr, nullptr); rc < 0)
        return ffmpegErrorText(rc);
    input.reset(raw);
    if (const int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0) return ffmpegErrorText(rc);
    return {};
}

QString openDecoder(const AVStream& stream, Codec& decoder) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (codec == nullptr) return QStringLiteral("no decoder for the audio stream");
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) return QStringLiteral("out of memory");
    if (const int rc = avcodec_parameters_to_context(decoder.get(), stream.codecpar); rc < 0)
        return ffmpegErrorText(rc);
    decoder->pkt_timebase = stream.time_base;
    if (const int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) return ffmpegErrorText(rc);
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&decoder->ch_layout, decoder->ch_layout.nb_channels);
    return {};
}

QString openResampler(const AVCodecContext& decoder, int rate, int channels, AVSampleFormat format,
                      Resampler& resampler) {
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, channels);
    SwrContext* raw = nullptr;
    // FFmpeg 5.1 takes the input layout as a pointer to non-const; it does not change it.
    auto* inLayout = const_cast<AVChannelLayout*>(&decoder.ch_layout);
    if (const int rc = swr_alloc_set_opts2(&raw, &outLayout, format, rate, inLayout, decoder.sample_fmt,
                                           decoder.sample_rate, 0, nullptr);
        rc < 0)
        return ffmpegErrorText(rc);
    resampler.reset(raw);
    // A mono file plays at its own level on every channel, not 3 dB down as a centre speaker.
    if (decoder.ch_layout.nb_channels == 1 && channels > 1) {
        const std::vector<double> everywhere(size_t(channels), 1.0);
        if (const int rc = swr_set_matrix(resampler.get(), everywhere.data(), 1); rc < 0) return ffmpegErrorText(rc);
    }
    if (const int rc = swr_init(resampler.get()); rc < 0) return ffmpegErrorText(rc);
    return {};
}

} // namespace vesk::platform::media::ffmpeg
