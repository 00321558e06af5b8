#include "platform/media/aac_file_writer.h"

#include "platform/media/ffmpeg_support.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>

namespace vesk::platform::media {

namespace {

constexpr int kIoBufferSize = 32 * 1024;

// The muxer writes through these onto the already open file: it seeks back once, at the
// trailer, to fill in the size of the media data.
int writeToFile(void* opaque, uint8_t* data, int size) {
    auto* file = static_cast<QFile*>(opaque);
    const qint64 written = file->write(reinterpret_cast<const char*>(data), size);
    return written == size ? size : AVERROR(EIO);
}

int64_t seekInFile(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<QFile*>(opaque);
    whence &= ~AVSEEK_FORCE;
    qint64 target = 0;
    switch (whence) {
    case AVSEEK_SIZE: return file->size();
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = file->pos() + offset; break;
    case SEEK_END: target = file->size() + offset; break;
    default: return AVERROR(EINVAL);
    }
    return file->seek(target) ? target : AVERROR(EIO);
}

} // namespace

struct AacFileWriter::State {
    std::unique_ptr<QFile> file;
    Format format;
    AVFormatContext* container = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int frameSize = 1024; // samples per channel the encoder takes at a time
    int filled = 0;       // samples per channel in `frame` not yet encoded
    int64_t nextPts = 0;
    qint64 frames = 0;
    bool headerWritten = false;
    bool finished = false;
    MediaStatus status; // the first failure

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (container) {
            container->pb = nullptr;
            avformat_free_context(container);
        }
        if (file && file->isOpen()) file->close();
    }

    bool fail(const QString& why) {
        if (status) status = MediaStatus::failure(why);
        return false;
    }

    bool drainPackets() {
        for (;;) {
            const int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return fail(ffmpegErrorText(rc));
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(container, packet);
            av_packet_unref(packet);
            if (written < 0) return fail(ffmpegErrorText(written));
        }
    }

    bool encode(AVFrame* input) {
        const int rc = avcodec_send_frame(codec, input);
        if (rc < 0) return fail(ffmpegErrorText(rc));
        return drainPackets();
    }

    bool encodeFilled() {
        frame->nb_samples = filled;
        frame->pts = nextPts;
        nextPts += filled;
        filled = 0;
        return encode(frame);
    }
};

AacFileWriter::AacFileWriter(std::unique_ptr<State> state) : _s(std::move(state)) {}

AacFileWriter::~AacFileWriter() = default;

MediaResult<std::unique_ptr<AacFileWriter>> AacFileWriter::open(std::unique_ptr<QFile> file, Format format) {
    quietFfmpegLogs();
    auto s = std::make_unique<State>();
    s->file = std::move(file);
    s->format = format;
    auto failed = [](const QString& why) -> MediaResult<std::unique_ptr<AacFileWriter>> {
        return MediaError{why};
    };
    if (!s->file || !s->file->isOpen()) return failed(QStringLiteral("the file is not open"));
    if (format.channels < 1 || format.sampleRate < 1) return failed(QStringLiteral("invalid format"));

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return failed(QStringLiteral("no AAC encoder"));
    // "ipod" is FFmpeg's muxer for .m4a: MPEG-4 with the M4A brand.
    if (int rc = avformat_alloc_output_context2(&s->container, nullptr, "ipod", nullptr); rc < 0 || !s->container)
        return failed(ffmpegErrorText(rc));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return failed(QStringLiteral("out of memory"));
    s->io = avio_alloc_context(buffer, kIoBufferSize, 1, s->file.get(), nullptr, writeToFile, seekInFile);
    if (!s->io) {
        av_free(buffer);
        return failed(QStringLiteral("out of memory"));
    }
    s->io->seekable = AVIO_SEEKABLE_NORMAL;
    s->container->pb = s->io;
    s->container->flags |= AVFMT_FLAG_CUSTOM_IO;

    s->stream = avformat_new_stream(s->container, nullptr);
    s->codec = avcodec_alloc_context3(aac);
    if (!s->stream || !s->codec) return failed(QStringLiteral("out of memory"));
    s->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s->codec->sample_rate = format.sampleRate;
    av_channel_layout_default(&s->codec->ch_layout, format.channels);
    s->codec->bit_rate = format.bitRate;
    s->codec->time_base = AVRational{1, format.sampleRate};
    if (s->container->oformat->flags & AVFMT_GLOBALHEADER) s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(s->codec, aac, nullptr); rc < 0) return failed(ffmpegErrorText(rc));
    if (int rc = avcodec_parameters_from_context(s->stream->codecpar, s->codec); rc < 0)
        return failed(ffmpegErrorText(rc));
    s->stream->time_base = AVRational{1, format.sampleRate};
    if (int rc = avformat_write_header(s->container, nullptr); rc < 0) return failed(ffmpegErrorText(rc));
    s->headerWritten = true;

    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (!s->frame || !s->packet) return failed(QStringLiteral("out of memory"));
    s->frame->format = AV_SAMPLE_FMT_FLTP;
    s->frame->sample_rate = format.sampleRate;
    if (s->codec->frame_size > 0) s->frameSize = s->codec->frame_size;
    s->frame->nb_samples = s->frameSize;
    if (int rc = av_channel_layout_copy(&s->frame->ch_layout, &s->codec->ch_layout); rc < 0)
        return failed(ffmpegErrorText(rc));
    if (int rc = av_frame_get_buffer(s->frame, 0); rc < 0) return failed(ffmpegErrorText(rc));
    return std::unique_ptr<AacFileWriter>(new AacFileWriter(std::move(s)));
}

MediaStatus AacFileWriter::write(const float* samples, qint64 frames) {
    State& s = *_s;
    if (s.finished) return s.status ? MediaStatus::failure(QStringLiteral("the file is already complete")) : s.status;
    if (!s.status) return s.status;
    const int frameSize = s.frameSize;
    const int channels = s.format.channels;
    qint64 done = 0;
    while (done < frames) {
        if (s.filled == 0) {
            // The encoder may still hold the last frame's buffer.
            if (int rc = av_frame_make_writable(s.frame); rc < 0) {
                s.fail(ffmpegErrorText(rc));
                return s.status;
            }
        }
        const int take = int(std::min<qint64>(frameSize - s.filled, frames - done));
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(s.frame->extended_data[c]) + s.filled;
            const float* in = samples + done * channels + c;
            for (int i = 0; i < take; ++i) plane[i] = in[qint64(i) * channels];
        }
        s.filled += take;
        done += take;
        if (s.filled == frameSize && !s.encodeFilled()) return s.status;
    }
    s.frames += frames;
    return {};
}

MediaStatus AacFileWriter::finish() {
    State& s = *_s;
    if (s.finished) return s.status;
    s.finished = true;
    bool ok = s.status.ok();
    if (ok && s.filled > 0) {
        if (!(s.codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            const int frameSize = s.frameSize;
            for (int c = 0; c < s.format.channels; ++c)
                std::fill_n(reinterpret_cast<float*>(s.frame->extended_data[c]) + s.filled, frameSize - s.filled, 0.0f);
            s.filled = frameSize;
        }
        ok = s.encodeFilled();
    }
    if (ok) ok = s.encode(nullptr);
    if (s.headerWritten) {
        // The trailer (the index) is what makes the file playable; write it even after an
        // encoding error so the audio before it stays readable.
        if (int rc = av_write_trailer(s.container); rc < 0) s.fail(ffmpegErrorText(rc));
    }
    avio_flush(s.io);
    if (s.io->error < 0) s.fail(ffmpegErrorText(s.io->error));
    if (!s.file->flush()) s.fail(s.file->errorString());
    s.file->close();
    return s.status;
}

qint64 AacFileWriter::framesWritten() const { return _s->frames; }

} // namespace vesk::platform::media
