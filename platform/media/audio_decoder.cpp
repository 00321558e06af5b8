#include "platform/media/audio_decoder.h"

#include "platform/media/ffmpeg_decoding.h"
#include "platform/media/ffmpeg_support.h"

#include <QFileInfo>

#include <algorithm>

namespace vesk::platform::media {

namespace {

using namespace ffmpeg;

// Appends the converted samples of one decoded frame (or, with no frame, what the
// resampler still holds).
int convert(SwrContext* swr, const AVFrame* frame, int outRate, int inRate, PcmBuffer& out) {
    const int inSamples = frame ? frame->nb_samples : 0;
    const int capacity = int(av_rescale_rnd(swr_get_delay(swr, inRate) + inSamples, outRate, inRate, AV_ROUND_UP)) + 32;
    const size_t start = out.samples.size();
    out.samples.resize(start + size_t(capacity) * out.channels);
    auto* dst = reinterpret_cast<uint8_t*>(out.samples.data() + start);
    const int got = swr_convert(swr, &dst, capacity,
                                frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
    out.samples.resize(start + size_t(std::max(got, 0)) * out.channels);
    return got;
}

} // namespace

DecodeResult decodeAudioFile(const QString& path, int sampleRate, int channels) {
    quietFfmpegLogs();
    if (!QFileInfo(path).isFile()) return {std::nullopt, QStringLiteral("no such file")};
    Input format;
    if (QString e = openSoundInput(path, format); !e.isEmpty()) return {std::nullopt, e};
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return {std::nullopt, QStringLiteral("no audio stream")};
    Codec decoder;
    if (QString e = openDecoder(*format->streams[stream], decoder); !e.isEmpty()) return {std::nullopt, e};
    Resampler swr;
    if (QString e = openResampler(*decoder, sampleRate, channels, AV_SAMPLE_FMT_FLT, swr); !e.isEmpty())
        return {std::nullopt, e};

    PcmBuffer pcm;
    pcm.sampleRate = sampleRate;
    pcm.channels = channels;
    const QString error = decodeFrames(*format, stream, *decoder, false, [&](const AVFrame& frame, bool&) {
        if (convert(swr.get(), &frame, sampleRate, decoder->sample_rate, pcm) < 0)
            return ffmpegErrorText(AVERROR(EINVAL));
        return QString();
    });
    if (!error.isEmpty()) return {std::nullopt, error};
    while (convert(swr.get(), nullptr, sampleRate, decoder->sample_rate, pcm) > 0) {}
    if (pcm.samples.empty()) return {std::nullopt, QStringLiteral("no audio in file")};
    return {std::move(pcm), {}};
}

} // namespace vesk::platform::media
