/*
 * Turns a time range of a file's first audio stream into 16 kHz mono samples, padding with silence
 * so that the count comes out exact. open() fills a fresh State, prepareDecoding() adds the
 * decoder and the resampler, and seekTo() tries to move to a point at or before the start. In
 * readRange() the decoded frames then pass through the resampler to the caller's sink, cut to the
 * range. Read position, decoder and resampler stay in State as a reading leaves them, so another
 * reading needs a new open().
 */
#include "platform/media/audio_track_reader.h"

#include "platform/media/ffmpeg_decoding.h"
#include "platform/media/ffmpeg_support.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace vesk::platform::media {

namespace {

using namespace ffmpeg;

constexpr std::size_t kSilenceBlock = 4096;
// The most samples one resampler call may produce: a file at a tiny sample rate would otherwise
// turn each of its frames into hundreds of megabytes at once.
constexpr int kMaxConvertedSamples = 65536;

} // namespace

struct AudioTrackReader::State {
    Input input;
    int stream = -1;
    double startTime = 0; // where the file's timeline begins, in seconds of its own clock
    Codec decoder;
    Resampler resampler;
};

AudioTrackReader::AudioTrackReader() : _s(std::make_unique<State>()) {}

AudioTrackReader::~AudioTrackReader() = default;

// A range rounds each bound on its own, so two ranges that share a bound meet without a gap or an
// overlap: 0.1 s is index 1600 for both.
std::int64_t AudioTrackReader::sampleIndex(double seconds) { return std::llround(seconds * kSampleRate); }

MediaStatus AudioTrackReader::open(const QString& path) {
    quietFfmpegLogs();
    _s = std::make_unique<State>();
    // openInput() can fail with the container already open; the reset makes hasAudio() false and
    // the duration NaN after a failed open.
    if (MediaStatus e = openInput(path, _s->input); !e) {
        _s->input.reset();
        return e;
    }
    AVFormatContext& format = *_s->input;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            _s->stream = int(i);
            break;
        }
    }
    // A file's timestamps need not start at zero. A start_time of 1400000 microseconds gives 1.4
    // s, which is added when seeking and subtracted when frames are placed.
    if (format.start_time != AV_NOPTS_VALUE) _s->startTime = double(format.start_time) / AV_TIME_BASE;
    return {};
}

bool AudioTrackReader::hasAudio() const { return _s->input && _s->stream >= 0; }

double AudioTrackReader::durationSeconds() const {
    if (!_s->input) return std::numeric_limits<double>::quiet_NaN();
    const AVFormatContext& format = *_s->input;
    if (format.duration != AV_NOPTS_VALUE) return double(format.duration) / AV_TIME_BASE;
    double longest = std::numeric_limits<double>::quiet_NaN();
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& s = *format.streams[i];
        if (s.duration == AV_NOPTS_VALUE) continue;
        const double d = double(s.duration) * av_q2d(s.time_base);
        // Written as a negation so that the first duration replaces the NaN, for which the
        // comparison is false.
        if (!(longest >= d)) longest = d;
    }
    return longest;
}

int AudioTrackReader::sampleRate() const {
    return hasAudio() ? _s->input->streams[_s->stream]->codecpar->sample_rate : 0;
}

double AudioTrackReader::measureAudioSeconds() {
    if (!hasAudio()) return std::numeric_limits<double>::quiet_NaN();
    AVFormatContext& format = *_s->input;
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (int(i) != _s->stream) format.streams[i]->discard = AVDISCARD_ALL;
    const double timeBase = av_q2d(format.streams[_s->stream]->time_base);
    Packet packet(av_packet_alloc());
    if (!packet) return std::numeric_limits<double>::quiet_NaN();
    double end = std::numeric_limits<double>::quiet_NaN();
    while (openedFormats().readFrame(&format, packet.get()) >= 0) {
        if (packet->stream_index == _s->stream) {
            const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (at != AV_NOPTS_VALUE) {
                // The largest end is kept, not the last, since packets can be stored out of time
                // order. With a time base of 1/48000 and no start offset, pts 480000 with duration
                // 1024 ends at 10.021 s.
                const double packetEnd = double(at + std::max<std::int64_t>(packet->duration, 0)) * timeBase - _s->startTime;
                if (!(end >= packetEnd)) end = packetEnd;
            }
        }
        av_packet_unref(packet.get());
    }
    return end;
}

MediaStatus AudioTrackReader::prepareDecoding() {
    if (!hasAudio()) return MediaStatus::failure(QStringLiteral("no audio stream"));
    if (_s->resampler) return {};
    AVFormatContext& format = *_s->input;
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (int(i) != _s->stream) format.streams[i]->discard = AVDISCARD_ALL;
    if (MediaStatus e = openDecoder(*format.streams[_s->stream], _s->decoder); !e) return e;
    return openResampler(*_s->decoder, kSampleRate, 1, AV_SAMPLE_FMT_S16, _s->resampler);
}

void AudioTrackReader::seekTo(double start) {
    if (start <= 0) return;
    AVStream& stream = *_s->input->streams[_s->stream];
    // In stream ticks: 10 s into a file that begins at 1.4 s is 1026000 at 1/90000. The backward
    // flag lands at or before that, and readRange() cuts off what comes too early. The flush drops
    // what the decoder still held from the old place.
    const auto target = std::int64_t((start + _s->startTime) / av_q2d(stream.time_base));
    // A file that cannot seek is read from its beginning, which only costs time.
    if (openedFormats().seekFrame(_s->input.get(), _s->stream, target, AVSEEK_FLAG_BACKWARD) >= 0)
        avcodec_flush_buffers(_s->decoder.get());
}

std::int64_t AudioTrackReader::inputSampleOf(const AVFrame& frame) const {
    const std::int64_t ts = frame.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return 0;
    const double seconds = double(ts) * av_q2d(_s->input->streams[_s->stream]->time_base) - _s->startTime;
    return std::llround(seconds * frame.sample_rate);
}

MediaResult<AudioTrackReader::InputSample> AudioTrackReader::firstFrameFrom(double start) {
    if (MediaStatus e = prepareDecoding(); !e) return MediaError{e.message()};
    seekTo(start);
    std::optional<InputSample> first;
    // Setup, seek and handling of damaged packets are the same as in readRange(), so both begin at
    // the same frame.
    const MediaStatus decoded =
        decodeFrames(*_s->input, _s->stream, *_s->decoder, true, [&](const AVFrame& frame, bool& stop) {
            first = InputSample{inputSampleOf(frame), frame.sample_rate};
            stop = true;
            return MediaStatus();
        });
    if (!decoded) return MediaError{decoded.message()};
    if (!first) return MediaError{QStringLiteral("no sound after the start")};
    return *first;
}

// Two positions run through this: `position`, up to which the sink has been served, and
// `outputAt`, where the next resampled block belongs. outputAt is set from the first frame used
// and then moves by the number of samples produced. For 1.0 to 2.5 s the sink gets indexes 16000
// to 39999, 24000 samples, in order and without holes.
MediaStatus AudioTrackReader::readRange(double start, double end, const Sink& sink, std::optional<InputSample> alignTo) {
    if (MediaStatus e = prepareDecoding(); !e) return e;
    AVFormatContext& format = *_s->input;
    AVStream& stream = *format.streams[_s->stream];
    Codec& decoder = _s->decoder;
    Resampler& swr = _s->resampler;

    const std::int64_t first = sampleIndex(start);
    const std::int64_t last = sampleIndex(end);
    std::int64_t position = first; // the next sample the sink gets
    // Where the resampler's next output sample lies; unknown until the first frame.
    std::int64_t outputAt = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int16_t> converted;
    std::vector<std::int16_t> silence;

    // Does nothing when `until` is already served. A gap of 10000 samples goes out as 4096, 4096
    // and 1808.
    auto emitSilence = [&](std::int64_t until) -> MediaStatus {
        if (silence.empty()) silence.assign(kSilenceBlock, 0);
        while (position < until) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(until - position, std::int64_t(kSilenceBlock)));
            if (MediaStatus e = sink(silence.data(), n); !e) return e;
            position += std::int64_t(n);
        }
        return {};
    };
    // Hands on the part of the converted block that lies in the range.
    auto emitConverted = [&](int count) -> MediaStatus {
        const std::int64_t blockEnd = outputAt + count;
        if (outputAt > position) {
            if (MediaStatus e = emitSilence(std::min(outputAt, last)); !e) return e;
        }
        // With position at 16000, a block of 1024 samples at 15500 loses its first 500 and hands
        // on 524.
        const std::int64_t from = std::max(outputAt, position);
        const std::int64_t to = std::min(blockEnd, last);
        if (to > from) {
            if (MediaStatus e = sink(converted.data() + (from - outputAt), std::size_t(to - from)); !e) return e;
            position = to;
        }
        // Moves on by the whole block even when part of it was cut, or later blocks would be
        // placed too early.
        outputAt = blockEnd;
        return {};
    };
    // Never more than kMaxConvertedSamples at a time: what the resampler holds beyond that is
    // drained by further calls that feed it nothing (a null input would end the stream instead).
    auto drain = [&](const uint8_t** input, int in) -> MediaStatus {
        converted.resize(std::size_t(kMaxConvertedSamples));
        auto* out = reinterpret_cast<uint8_t*>(converted.data());
        for (;;) {
            const int got = swr_convert(swr.get(), &out, kMaxConvertedSamples, input, in);
            if (got < 0) return ffmpegFailure(got);
            if (got > 0) {
                if (MediaStatus e = emitConverted(got); !e) return e;
            }
            if (got < kMaxConvertedSamples || position >= last) return {};
            in = 0;
        }
    };
    std::vector<const uint8_t*> planes;
    // Fed in slices too, so the resampler itself never holds much more than one call's worth.
    auto convert = [&](const AVFrame* frame, int from) -> MediaStatus {
        if (!frame) return drain(nullptr, 0);
        const auto sampleFormat = AVSampleFormat(frame->format);
        const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
        const int channels = frame->ch_layout.nb_channels;
        const int bytes = av_get_bytes_per_sample(sampleFormat);
        const int inRate = frame->sample_rate > 0 ? frame->sample_rate : kSampleRate;
        // Sized so that one slice yields just under a full output buffer: 196544 input samples at
        // 48 kHz. The product needs 64 bits, and at a rate as low as 8 Hz the result would be
        // negative, hence the minimum of 1.
        const int slice = std::max(1, int(std::int64_t(kMaxConvertedSamples) * inRate / kSampleRate) - 64);
        planes.resize(std::size_t(planar ? channels : 1));
        for (int offset = from; offset < frame->nb_samples; offset += slice) {
            const int in = std::min(slice, frame->nb_samples - offset);
            // Packed audio has its channels interleaved in one plane, planar audio has a plane for
            // each: 100 samples into 16-bit stereo is 400 bytes packed, but 200 in each plane.
            for (std::size_t p = 0; p < planes.size(); ++p)
                planes[p] = frame->extended_data[p] + std::size_t(offset) * std::size_t(bytes) * (planar ? 1 : channels);
            if (MediaStatus e = drain(planes.data(), in); !e) return e;
            if (position >= last) return {};
        }
        return {};
    };

    const double timeBase = av_q2d(stream.time_base);
    seekTo(start);

    // Becomes true when the callback stopped the decoding because the range was full, not when the
    // file ran out.
    bool reachedEnd = false;
    // A damaged packet costs its few milliseconds of sound, not the whole file.
    MediaStatus decoded = decodeFrames(
        format, _s->stream, *decoder, true,
        [&](const AVFrame& frame, bool& stop) {
            int from = 0;
            if (outputAt == std::numeric_limits<std::int64_t>::min()) {
                const std::int64_t ts = frame.best_effort_timestamp;
                if (alignTo && frame.sample_rate == alignTo->rate && frame.sample_rate > 0) {
                    // Input samples this far apart are a whole number of output samples apart.
                    const std::int64_t period = frame.sample_rate / std::gcd(frame.sample_rate, kSampleRate);
                    const std::int64_t at = inputSampleOf(frame);
                    // Moves the start to a whole number of periods from alignTo. At 44100 Hz the
                    // period is 441 input samples, or 160 output samples; with alignTo at 1000 and
                    // the frame at 1500, 382 samples are skipped to reach 1882, two periods on.
                    // Adding the period corrects the negative remainder C++ gives here.
                    from = int(((alignTo->index - at) % period + period) % period);
                    // A frame too short for the skip is dropped whole; outputAt stays unset, so
                    // the next frame works out its own skip.
                    if (from >= frame.nb_samples) return MediaStatus();
                    outputAt = std::llround(double(at + from) * kSampleRate / frame.sample_rate);
                } else {
                    outputAt = ts == AV_NOPTS_VALUE ? 0 : sampleIndex(double(ts) * timeBase - _s->startTime);
                }
            }
            MediaStatus e = convert(&frame, from);
            stop = position >= last;
            return e;
        },
        &reachedEnd);
    if (!decoded) return decoded;
    // What the resampler still holds.
    if (!reachedEnd && outputAt != std::numeric_limits<std::int64_t>::min()) {
        if (MediaStatus e = convert(nullptr, 0); !e) return e;
    }
    // Fills what the stream left open, which is the entire range if no frame was decoded.
    return emitSilence(last);
}

} // namespace vesk::platform::media
