/*
 * Makes sound and video files for tests, measures them, and plays one into a sound device.
 * toneBetweenSilences returns samples that writeWav can store, while writeToneWav and the sound
 * track of writeVideo both take their samples from channelTone. writeVideo follows the order the
 * FFmpeg libraries need: open the encoders, describe the streams, write the header, feed frames
 * through encodeInto, drain the encoders, write the trailer. probeAudioFile reports what a file
 * says about itself, and soundSpan looks at samples that are already decoded.
 */
#include "support/audio/audio_fixture.h"

#include "platform/media/ffmpeg_support.h"
#include "support/wait_for.h"

#include <QFile>
#include <QProcess>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace vesk::test {

namespace {

using platform::media::ffmpegErrorText;

// Copies the integer's bytes as they lie in memory, which is the little-endian order WAV needs
// when the host is little-endian too.
QByteArray le32(quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }
QByteArray le16(quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); }

// Builds the 44 bytes before the samples. The RIFF size leaves out its own first 8 bytes, so it is
// 36 + dataBytes: one second of 16 kHz mono has 32000 data bytes and a RIFF size of 32036. The
// data size has to be known beforehand, as nothing goes back to patch the header.
QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes) {
    QByteArray header;
    header += "RIFF" + le32(36 + dataBytes) + "WAVE";
    // A 16-byte chunk with format 1 (PCM), then bytes per second, bytes per frame and bits per
    // sample; 16 kHz stereo gives 64000, 4 and 16.
    header += "fmt " + le32(16) + le16(1) + le16(quint16(channels)) + le32(quint32(sampleRate))
              + le32(quint32(sampleRate * channels * 2)) + le16(quint16(channels * 2)) + le16(16);
    header += "data" + le32(dataBytes);
    return header;
}

// Channel 0 sounds at 330 Hz and channel 1 at 550 Hz. The phase comes from the absolute frame
// number, so blocks made one after another join without a jump.
double channelTone(qint64 frame, int channel, int rate) {
    const double pitch = 220.0 * (channel + 1) + 110.0;
    return 0.4 * std::sin(2.0 * std::numbers::pi * pitch * double(frame) / rate);
}

// avcodec_free_context nulls the pointer it is given, here just the local copy; the unique_ptr
// gives up its own.
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;

// Sends the frame (none: the end) and writes what the encoder gives back.
int encodeInto(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVFrame* frame) {
    // A null frame starts draining: the encoder then hands out what it still holds and ends with
    // AVERROR_EOF. If sending fails, the loop is skipped and the error returned.
    int rc = avcodec_send_frame(codec, frame);
    AVPacket* packet = av_packet_alloc();
    while (rc >= 0) {
        rc = avcodec_receive_packet(codec, packet);
        // Wanting more input and being drained are both normal ends. One frame may yield no packet
        // or several.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            rc = 0;
            break;
        }
        if (rc < 0) break;
        packet->stream_index = stream->index;
        // Encoders stamp packets in their own time base, but avformat_write_header may have chosen
        // another for the stream. With 1/10 and 1/10240, picture 3 goes from 3 to 3072.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        rc = av_interleaved_write_frame(format, packet);
    }
    av_packet_free(&packet);
    return rc;
}

} // namespace

std::vector<float> toneBetweenSilences(int sampleRate, int leadMs, int toneMs, int tailMs, float amplitude,
                                       double frequency) {
    // Multiplies in 64 bits before dividing, so long times do not overflow and parts of a second
    // survive. The result is cut to whole frames: 25 ms at 44100 Hz is 1102.
    const auto frames = [&](int ms) { return size_t(qint64(ms) * sampleRate / 1000); };
    std::vector<float> out(frames(leadMs) + frames(toneMs) + frames(tailMs), 0.0f);
    for (size_t i = 0; i < frames(toneMs); ++i)
        out[frames(leadMs) + i] =
            float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate));
    return out;
}

bool writeWav(const QString& path, int sampleRate, const std::vector<float>& mono) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const quint32 dataBytes = quint32(mono.size() * 2);
    const QByteArray header = wavHeader(sampleRate, 1, dataBytes);
    QByteArray data(qsizetype(dataBytes), Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(data.data());
    // Clamping comes first because converting a float outside the range of qint16 is undefined. A
    // sample of 1.5 is stored as 32767, and -1.0 as -32767.
    for (size_t i = 0; i < mono.size(); ++i) out[i] = qint16(std::clamp(mono[i], -1.0f, 1.0f) * 32767.0f);
    return file.write(header) == header.size() && file.write(data) == data.size();
}

bool writeToneWav(const QString& path, double seconds, int sampleRate, int channels) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const qint64 frames = std::llround(seconds * sampleRate);
    const QByteArray header = wavHeader(sampleRate, channels, quint32(frames * channels * 2));
    if (file.write(header) != header.size()) return false;
    constexpr qint64 kBlock = 65536;
    std::vector<qint16> block;
    // Only one block is in memory at a time. 100000 frames are written as 65536 and then 34464,
    // and `at + i` keeps the tone running across the seam.
    for (qint64 at = 0; at < frames; at += kBlock) {
        const qint64 n = std::min(kBlock, frames - at);
        block.resize(size_t(n * channels));
        for (qint64 i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[size_t(i * channels + c)] = qint16(channelTone(at + i, c, sampleRate) * 32767.0);
        const auto bytes = qint64(block.size() * 2);
        if (file.write(reinterpret_cast<const char*>(block.data()), bytes) != bytes) return false;
    }
    return true;
}

QString writeVideo(const QString& path, double videoSeconds, double audioSeconds) {
    const QByteArray native = QFile::encodeName(path);
    AVFormatContext* format = nullptr;
    // The muxer is named outright, so the path's extension does not matter.
    if (int rc = avformat_alloc_output_context2(&format, nullptr, "mp4", native.constData()); rc < 0)
        return ffmpegErrorText(rc);
    // Frees the muxer on every return from here on. avformat_free_context does not close the
    // output file, so that is done first, if it was opened at all.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(format, [](AVFormatContext* f) {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    });
    // MP4 keeps the codec's setup data in the file header. The encoders must be told before
    // avcodec_open2, which produces that data.
    const bool globalHeader = format->oformat->flags & AVFMT_GLOBALHEADER;

    const AVCodec* videoCodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!videoCodec) return QStringLiteral("no MPEG-4 encoder");
    CodecPtr video(avcodec_alloc_context3(videoCodec));
    video->width = 64;
    video->height = 64;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // With a tick of a tenth of a second, a picture's timestamp is simply its index.
    video->time_base = AVRational{1, 10};
    video->framerate = AVRational{10, 1};
    video->gop_size = 10;
    if (globalHeader) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(video.get(), videoCodec, nullptr); rc < 0) return ffmpegErrorText(rc);
    AVStream* videoStream = avformat_new_stream(format, nullptr);
    videoStream->time_base = video->time_base;
    // Copied after opening, since the encoder's setup data exists only then.
    avcodec_parameters_from_context(videoStream->codecpar, video.get());

    CodecPtr audio;
    AVStream* audioStream = nullptr;
    if (audioSeconds > 0) {
        const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        audio.reset(avcodec_alloc_context3(audioCodec));
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = 44100;
        av_channel_layout_default(&audio->ch_layout, 2);
        audio->bit_rate = 96000;
        audio->time_base = AVRational{1, 44100};
        if (globalHeader) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(audio.get(), audioCodec, nullptr); rc < 0) return ffmpegErrorText(rc);
        audioStream = avformat_new_stream(format, nullptr);
        audioStream->time_base = audio->time_base;
        avcodec_parameters_from_context(audioStream->codecpar, audio.get());
    }
    if (int rc = avio_open(&format->pb, native.constData(), AVIO_FLAG_WRITE); rc < 0) return ffmpegErrorText(rc);
    if (int rc = avformat_write_header(format, nullptr); rc < 0) return ffmpegErrorText(rc);

    std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    picture->format = video->pix_fmt;
    picture->width = video->width;
    picture->height = video->height;
    av_frame_get_buffer(picture.get(), 0);
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> sound(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    const qint64 soundFrames = std::llround(audioSeconds * 44100);
    if (audio) {
        sound->format = audio->sample_fmt;
        sound->sample_rate = audio->sample_rate;
        av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
        // frame_size is set by avcodec_open2. The buffer is made for a full frame, and shorter
        // ones reuse it.
        sound->nb_samples = audio->frame_size;
        av_frame_get_buffer(sound.get(), 0);
    }
    int rc = 0;
    qint64 soundAt = 0;
    const int pictures = int(std::lround(videoSeconds * 10));
    for (int i = 0; i < pictures && rc >= 0; ++i) {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame a fresh one in that case.
        av_frame_make_writable(picture.get());
        // Each plane gets one flat value that changes with the picture. The two colour planes have
        // half the rows in YUV 4:2:0. Picture 2 is filled with 16, 76 and 136.
        for (int p = 0; p < 3; ++p)
            std::fill_n(picture->data[p], picture->linesize[p] * (p == 0 ? 64 : 32), uint8_t((i * 8 + p * 60) & 0xff));
        picture->pts = i;
        rc = encodeInto(video.get(), format, videoStream, picture.get());
        // The sound up to this picture's end.
        while (audio && rc >= 0 && soundAt < soundFrames && soundAt < qint64(i + 1) * 4410) {
            av_frame_make_writable(sound.get());
            // The last frame carries just what remains. With 1024-sample frames, one second is 43
            // full frames and one of 68.
            const qint64 n = std::min<qint64>(audio->frame_size, soundFrames - soundAt);
            sound->nb_samples = int(n);
            for (int c = 0; c < 2; ++c) {
                auto* plane = reinterpret_cast<float*>(sound->data[c]);
                for (qint64 k = 0; k < n; ++k) plane[k] = float(channelTone(soundAt + k, c, 44100));
            }
            sound->pts = soundAt;
            soundAt += n;
            rc = encodeInto(audio.get(), format, audioStream, sound.get());
        }
    }
    // Draining brings out packets the encoders held back; it must happen before the trailer.
    if (rc >= 0) rc = encodeInto(video.get(), format, videoStream, nullptr);
    if (rc >= 0 && audio) rc = encodeInto(audio.get(), format, audioStream, nullptr);
    if (rc < 0) return ffmpegErrorText(rc);
    // The trailer writes the index that makes the MP4 readable, so its failure counts as failure
    // of the whole file.
    if (int w = av_write_trailer(format); w < 0) return ffmpegErrorText(w);
    return {};
}

AudioProbe probeAudioFile(const QString& path) {
    AudioProbe probe;
    AVFormatContext* format = nullptr;
    const QByteArray native = QFile::encodeName(path);
    // A failed open leaves nothing to close, hence the direct return. Later failures run on to
    // avformat_close_input.
    if (avformat_open_input(&format, native.constData(), nullptr, nullptr) < 0) {
        probe.error = QStringLiteral("not a media file");
        return probe;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        probe.error = QStringLiteral("no stream information");
    } else {
        probe.container = QString::fromUtf8(format->iformat->name);
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++probe.audioStreams;
            else ++probe.otherStreams;
        }
        if (const AVDictionaryEntry* brand = av_dict_get(format->metadata, "major_brand", nullptr, 0))
            probe.majorBrand = QString::fromUtf8(brand->value);
        // Without an audio stream the error is set, but the container, brand and stream counts
        // found so far stay filled in.
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) {
            probe.error = QStringLiteral("no audio stream");
        } else {
            const AVCodecParameters* codec = format->streams[index]->codecpar;
            probe.codec = QString::fromUtf8(avcodec_get_name(codec->codec_id));
            probe.sampleRate = codec->sample_rate;
            probe.channels = codec->ch_layout.nb_channels;
            const AVStream* stream = format->streams[index];
            // A start or duration the stream does not state leaves the field at -1. A duration of
            // 24000 ticks of 1/16000 becomes 1500 ms.
            if (stream->start_time != AV_NOPTS_VALUE)
                probe.startSeconds = double(stream->start_time) * av_q2d(stream->time_base);
            if (stream->duration != AV_NOPTS_VALUE)
                probe.durationMs = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
        }
    }
    avformat_close_input(&format);
    return probe;
}

std::optional<SoundSpan> soundSpan(const platform::media::PcmBuffer& pcm, double thresholdDb) {
    // Ten milliseconds of frames, 160 at 16 kHz; at least one, or the loop below would not
    // advance.
    const qint64 window = std::max<qint64>(1, pcm.sampleRate / 100);
    // Divided by 10 and not 20 because it is compared with the mean square, not the amplitude: -30
    // dB is 0.001, while a sine of amplitude 0.5 has 0.125.
    const double threshold = std::pow(10.0, thresholdDb / 10.0);
    std::optional<SoundSpan> span;
    // Takes whole windows only, so a shorter rest at the end is not measured.
    for (qint64 start = 0; start + window <= pcm.frames(); start += window) {
        double sum = 0;
        for (qint64 i = start * pcm.channels; i < (start + window) * pcm.channels; ++i)
            sum += double(pcm.samples[size_t(i)]) * pcm.samples[size_t(i)];
        if (sum / double(window * pcm.channels) < threshold) continue;
        const qint64 ms = start * 1000 / pcm.sampleRate;
        // The first loud window sets the start and later ones move just the end, so quiet gaps
        // inside belong to the span. Loud windows at 100 ms and 590 ms give 100 to 600.
        if (!span) span = SoundSpan{ms, ms + 10};
        span->endMs = ms + 10;
    }
    return span;
}

QString playIntoMicrophone(const QString& path) {
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=vesk_null"), path});
    if (!player.waitForStarted()) return QStringLiteral("paplay did not start: ") + player.errorString();
    if (!waitFor([&] { return player.state() == QProcess::NotRunning; })) {
        // Reaps the killed player before its QProcess is destroyed.
        player.kill();
        player.waitForFinished();
        return QStringLiteral("paplay did not finish");
    }
    if (player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0) return {};
    return QStringLiteral("paplay ended with %1: ").arg(player.exitCode())
           + QString::fromLocal8Bit(player.readAllStandardError());
}

} // namespace vesk::test
