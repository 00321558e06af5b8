#pragma once

#include "platform/media/media_error.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::platform::media {

// Interleaved 32-bit float samples.
struct PcmBuffer {
    int sampleRate = 48000;
    int channels = 2;
    std::vector<float> samples;

    [[nodiscard]] std::int64_t frames() const { return channels > 0 ? std::int64_t(samples.size()) / channels : 0; }
    [[nodiscard]] std::int64_t durationMs() const { return sampleRate > 0 ? frames() * 1000 / sampleRate : 0; }
};

struct DecodeResult {
    std::optional<PcmBuffer> pcm;
    MediaStatus status; // why there is no pcm
};

// Decodes a whole audio file (wav, mp3, m4a, caf, …) and converts it to the given rate and
// channel count. Meant for short sounds: the result is held in memory.
[[nodiscard]] DecodeResult decodeAudioFile(const QString& path, int sampleRate = 48000, int channels = 2);

} // namespace vesk::platform::media
