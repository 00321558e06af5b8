#pragma once

#include "platform/media/media_error.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct AVFrame;

namespace vesk::platform::media {

// The first audio stream of a file, in stream order, read as 16-bit mono PCM at 16 kHz. Not
// thread-safe: one thread drives one reader.
class AudioTrackReader {
public:
    static constexpr int kSampleRate = 16000;

    // Takes a block of samples, or says why it cannot.
    using Sink = std::function<MediaStatus(const std::int16_t* samples, std::size_t count)>;

    AudioTrackReader();
    ~AudioTrackReader();
    AudioTrackReader(const AudioTrackReader&) = delete;
    AudioTrackReader& operator=(const AudioTrackReader&) = delete;

    // Opens the file as media; a readable file may still have no audio stream.
    [[nodiscard]] MediaStatus open(const QString& path);
    [[nodiscard]] bool hasAudio() const;
    // The whole file's length (every stream), NaN when unknown.
    [[nodiscard]] double durationSeconds() const;
    // The audio stream's sample rate as the file states it, 0 when unknown.
    [[nodiscard]] int sampleRate() const;
    // Where the audio stream's packets really end, read packet by packet without decoding, for
    // a header that cannot be believed; NaN when the stream has no timed packet. Call before
    // readRange, and once per open.
    [[nodiscard]] double measureAudioSeconds();

    // Sets up the decoder of the audio stream; readRange does it when nobody did.
    [[nodiscard]] MediaStatus prepareDecoding();

    // Where a stream's sample lies, in its own samples from the file's timeline origin.
    struct InputSample {
        std::int64_t index = 0;
        int rate = 0;
    };
    // Where a reading from `start` begins decoding: the first frame after the seek readRange
    // makes. Needs an audio stream; call instead of readRange, once per open.
    [[nodiscard]] MediaResult<InputSample> firstFrameFrom(double start);

    // The samples from `start` to `end` (seconds of the file's timeline), exactly
    // sampleCount(start, end) of them: silence where the stream has no sound, since a video
    // may run longer than its sound track. Needs an audio stream; call once per open.
    // The 16 kHz samples fall between the stream's own by a fraction that depends on where the
    // resampler began; given `alignTo`, it begins at a sample as far from that one as a whole
    // number of 16 kHz samples, dropping up to a second of input, so that two readings of one
    // stretch give the same samples after the first few.
    [[nodiscard]] MediaStatus readRange(double start, double end, const Sink& sink,
                                        std::optional<InputSample> alignTo = std::nullopt);

    [[nodiscard]] static std::int64_t sampleIndex(double seconds);
    [[nodiscard]] static std::int64_t sampleCount(double start, double end) {
        return sampleIndex(end) - sampleIndex(start);
    }

private:
    void seekTo(double start);
    // The frame's first sample in the stream's own samples.
    [[nodiscard]] std::int64_t inputSampleOf(const AVFrame& frame) const;
    struct State;
    std::unique_ptr<State> _s;
};

} // namespace vesk::platform::media
