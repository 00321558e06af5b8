#include "support/audio/audio_fixture.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::test {

std::vector<float> toneBetweenSilences(int sampleRate, int leadMs, int toneMs, int tailMs, float amplitude,
                                       double frequency) {
    const auto frames = [&](int ms) { return size_t(qint64(ms) * sampleRate / 1000); };
    std::vector<float> out(frames(leadMs) + frames(toneMs) + frames(tailMs), 0.0f);
    for (size_t i = 0; i < frames(toneMs); ++i)
        out[frames(leadMs) + i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate));
    return out;
}

bool writeWav(const QString& path, int sampleRate, const std::vector<float>& mono) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    const quint32 dataBytes = quint32(mono.size() * 2);
    QByteArray header;
    header += "RIFF" + u32(36 + dataBytes) + "WAVE";
    header += "fmt " + u32(16) + u16(1) + u16(1) + u32(quint32(sampleRate)) + u32(quint32(sampleRate) * 2) + u16(2) + u16(16);
    header += "data" + u32(dataBytes);
    QByteArray data(qsizetype(dataBytes), Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(data.data());
    for (size_t i = 0; i < mono.size(); ++i) out[i] = qint16(std::clamp(mono[i], -1.0f, 1.0f) * 32767.0f);
    return file.write(header) == header.size() && file.write(data) == data.size();
}

AudioProbe probeAudioFile(const QString& path) {
    AudioProbe probe;
    AVFormatContext* format = nullptr;
    const QByteArray native = QFile::encodeName(path);
    if (avformat_open_input(&format, native.constData(), nullptr, nullptr) < 0) {
        probe.error = QStringLiteral("not a media file");
        return probe;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        probe.error = QStringLiteral("no stream information");
    } else {
        probe.container = QString::fromUtf8(format->iformat->name);
        if (const AVDictionaryEntry* brand = av_dict_get(format->metadata, "major_brand", nullptr, 0))
            probe.majorBrand = QString::fromUtf8(brand->value);
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) {
            probe.error = QStringLiteral("no audio stream");
        } else {
            const AVCodecParameters* codec = format->streams[index]->codecpar;
            probe.codec = QString::fromUtf8(avcodec_get_name(codec->codec_id));
            probe.sampleRate = codec->sample_rate;
            probe.channels = codec->ch_layout.nb_channels;
            const AVStream* stream = format->streams[index];
            if (stream->duration != AV_NOPTS_VALUE)
                probe.durationMs = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
        }
    }
    avformat_close_input(&format);
    return probe;
}

std::optional<SoundSpan> soundSpan(const platform::media::PcmBuffer& pcm, double thresholdDb) {
    const qint64 window = std::max<qint64>(1, pcm.sampleRate / 100);
    const double threshold = std::pow(10.0, thresholdDb / 10.0);
    std::optional<SoundSpan> span;
    for (qint64 start = 0; start + window <= pcm.frames(); start += window) {
        double sum = 0;
        for (qint64 i = start * pcm.channels; i < (start + window) * pcm.channels; ++i)
            sum += double(pcm.samples[size_t(i)]) * pcm.samples[size_t(i)];
        if (sum / double(window * pcm.channels) < threshold) continue;
        const qint64 ms = start * 1000 / pcm.sampleRate;
        if (!span) span = SoundSpan{ms, ms + 10};
        span->endMs = ms + 10;
    }
    return span;
}

} // namespace vesk::test
