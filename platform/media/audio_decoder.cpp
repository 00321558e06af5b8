#include "platform/media/audio_decoder.h"

#include "platform/media/ffmpeg_decoding.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/mp3_frames.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vesk::platform::media {

namespace {

using namespace ffmpeg;

// Appends the converted samples of `inSamples` input frames (or, with no input, what the
// resampler still holds).
int convert(SwrContext* swr, const uint8_t* const* input, int inSamples, int outRate, int inRate, PcmBuffer& out) {
    const int capacity = int(av_rescale_rnd(swr_get_delay(swr, inRate) + inSamples, outRate, inRate, AV_ROUND_UP)) + 32;
    const size_t start = out.samples.size();
    out.samples.resize(start + size_t(capacity) * out.channels);
    auto* dst = reinterpret_cast<uint8_t*>(out.samples.data() + start);
    const int got = swr_convert(swr, &dst, capacity, const_cast<const uint8_t**>(input), input ? inSamples : 0);
    out.samples.resize(start + size_t(std::max(got, 0)) * out.channels);
    return got;
}

// The resampler from `source` to the buffer's format, and the empty buffer it fills.
MediaStatus startConversion(const AVCodecContext& source, int sampleRate, int channels, Resampler& swr,
                            PcmBuffer& pcm) {
    pcm.sampleRate = sampleRate;
    pcm.channels = channels;
    return openResampler(source, sampleRate, channels, AV_SAMPLE_FMT_FLT, swr);
}

// The decoder's frames from `next`, converted to the buffer's format, the resampler drained at
// the end; a failure when no sound came out.
DecodeResult decodeToPcm(AVCodecContext& decoder, const PacketSource& next, int refusable, int sampleRate,
                         int channels) {
    Resampler swr;
    PcmBuffer pcm;
    if (MediaStatus e = startConversion(decoder, sampleRate, channels, swr, pcm); !e) return {std::nullopt, e};
    const MediaStatus decoded = decodePackets(decoder, next, refusable, [&](const AVFrame& frame, bool&) {
        if (convert(swr.get(), frame.extended_data, frame.nb_samples, sampleRate, decoder.sample_rate, pcm) < 0)
            return ffmpegFailure(AVERROR(EINVAL));
        return MediaStatus();
    });
    if (!decoded) return {std::nullopt, decoded};
    while (convert(swr.get(), nullptr, 0, sampleRate, decoder.sample_rate, pcm) > 0) {}
    if (pcm.samples.empty()) return {std::nullopt, MediaStatus::failure(QStringLiteral("no audio in file"))};
    return {std::move(pcm), {}};
}

// A plain 16-bit PCM WAV. FFmpeg's demuxer would look for another format hidden in the PCM at
// the first packet by probing every demuxer, which leaves megabytes of its libraries resident.
struct PcmWav {
    int rate = 0;
    int channels = 0;
    QByteArray data; // interleaved little-endian 16-bit samples, whole frames
};

// A sound file's bytes, when it is small enough to be one.
std::optional<QByteArray> readSoundFile(const QString& path) {
    constexpr qint64 kLargestSound = 64 * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestSound) return std::nullopt;
    return file.readAll();
}

std::optional<PcmWav> readPcmWav(const QString& path) {
    const std::optional<QByteArray> read = readSoundFile(path);
    if (!read) return std::nullopt;
    const QByteArray& all = *read;
    if (all.size() < 12 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE") return std::nullopt;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(all.constData() + at); };
    PcmWav wav;
    int blockAlign = 0;
    for (qsizetype at = 12; at + 8 <= all.size();) {
        const QByteArray id = all.mid(at, 4);
        const qsizetype body = at + 8;
        const qsizetype size =
            std::min<qsizetype>(qFromLittleEndian<quint32>(all.constData() + at + 4), all.size() - body);
        if (id == "fmt ") {
            if (size < 16 || u16(body) != 1 || u16(body + 14) != 16) return std::nullopt;
            wav.channels = u16(body + 2);
            wav.rate = int(qFromLittleEndian<quint32>(all.constData() + body + 4));
            blockAlign = u16(body + 12);
            if (wav.channels < 1 || wav.channels > 2 || wav.rate < 1000 || wav.rate > 384000
                || blockAlign != wav.channels * 2)
                return std::nullopt;
        } else if (id == "data") {
            if (blockAlign == 0) return std::nullopt; // the format comes first
            wav.data = all.mid(body, size - size % blockAlign);
            return wav.data.isEmpty() ? std::nullopt : std::optional<PcmWav>(std::move(wav));
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

DecodeResult convertPcmWav(const PcmWav& wav, int sampleRate, int channels) {
    Codec source(avcodec_alloc_context3(nullptr));
    if (!source) return {std::nullopt, MediaStatus::failure(QStringLiteral("out of memory"))};
    source->sample_rate = wav.rate;
    source->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&source->ch_layout, wav.channels);
    Resampler swr;
    PcmBuffer pcm;
    if (MediaStatus e = startConversion(*source, sampleRate, channels, swr, pcm); !e) return {std::nullopt, e};
    const auto* input = reinterpret_cast<const uint8_t*>(wav.data.constData());
    const int frames = int(wav.data.size() / (2 * wav.channels));
    if (convert(swr.get(), &input, frames, sampleRate, wav.rate, pcm) < 0)
        return {std::nullopt, ffmpegFailure(AVERROR(EINVAL))};
    while (convert(swr.get(), nullptr, 0, sampleRate, wav.rate, pcm) > 0) {}
    return {std::move(pcm), {}};
}

// An MP3 file through our own frame reader and FFmpeg's decoder alone: its demuxer library and
// what that pulls in would stay resident for the rest of the run. The encoder's delay and
// padding go to the decoder as the demuxer hands them over, so the samples are the same.
// Nothing when the reader or the decoder cannot follow the file.
std::optional<PcmBuffer> decodeMp3(const QString& path, int sampleRate, int channels) {
    const std::optional<QByteArray> file = readSoundFile(path);
    if (!file) return std::nullopt;
    const std::optional<Mp3Stream> stream = readMp3Frames(*file);
    if (!stream) return std::nullopt;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    if (codec == nullptr) return std::nullopt;
    Codec decoder(avcodec_alloc_context3(codec));
    if (!decoder) return std::nullopt;
    decoder->sample_rate = stream->sampleRate;
    av_channel_layout_default(&decoder->ch_layout, stream->channels);
    decoder->pkt_timebase = AVRational{1, stream->sampleRate};
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;
    std::size_t i = 0;
    const PacketSource frames = [&](AVPacket& packet) {
        if (i == stream->frames.size()) return AVERROR_EOF;
        const Mp3Frame& f = stream->frames[i];
        if (const int rc = av_new_packet(&packet, f.size); rc < 0) return rc;
        std::memcpy(packet.data, file->constData() + f.offset, size_t(f.size));
        packet.pts = std::int64_t(i) * stream->samplesPerFrame;
        packet.duration = stream->samplesPerFrame;
        const int skip = i == 0 ? stream->skipSamples : 0;
        const int padding = stream->paddingIn(i);
        ++i;
        if (skip > 0 || padding > 0) {
            uint8_t* side = av_packet_new_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
            if (side == nullptr) return AVERROR(ENOMEM);
            AV_WL32(side, uint32_t(skip));
            AV_WL32(side + 4, uint32_t(padding));
        }
        return 0;
    };
    // A frame the decoder refuses costs its own sound; more than a few and the file is not
    // what its frames claim.
    constexpr int kRefusedFrames = 4;
    return decodeToPcm(*decoder, frames, kRefusedFrames, sampleRate, channels).pcm;
}

} // namespace

DecodeResult decodeAudioFile(const QString& path, int sampleRate, int channels) {
    quietFfmpegLogs();
    if (!QFileInfo(path).isFile()) return {std::nullopt, MediaStatus::failure(QStringLiteral("no such file"))};
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0) {
        if (const std::optional<PcmWav> wav = readPcmWav(path)) return convertPcmWav(*wav, sampleRate, channels);
    } else if (suffix.compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0) {
        if (std::optional<PcmBuffer> mp3 = decodeMp3(path, sampleRate, channels)) return {std::move(mp3), {}};
    }
    Input format;
    if (MediaStatus e = openSoundInput(path, format); !e) return {std::nullopt, e};
    const int stream = openedFormats().findBestStream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return {std::nullopt, MediaStatus::failure(QStringLiteral("no audio stream"))};
    Codec decoder;
    if (MediaStatus e = openDecoder(*format->streams[stream], decoder); !e) return {std::nullopt, e};
    return decodeToPcm(*decoder, packetsOf(*format, stream), 0, sampleRate, channels);
}

} // namespace vesk::platform::media
