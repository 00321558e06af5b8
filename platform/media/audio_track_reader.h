#pragma once

#include "platform/media/media_error.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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
    // The samples from `start` to `end` (seconds of the file's timeline), exactly
    // sampleCount(start, end) of them: silence where the stream has no sound, since a video
    // may run longer than its sound track. Needs an audio stream; call once per open.
    [[nodiscard]] MediaStatus readRange(double start, double end, const Sink& sink);

    [[nodiscard]] static std::int64_t sampleIndex(double seconds);
    [[nodiscard]] static std::int64_t sampleCount(double start, double end) {
        return sampleIndex(end) - sampleIndex(start);
    }

private:
    struct State;
    std::unique_ptr<State> _s;
};

} // namespace vesk::platform::media
