#pragma once

#include "platform/media/audio_decoder.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk::test {

// Mono samples: silence, a sine tone, silence.
[[nodiscard]] std::vector<float> toneBetweenSilences(int sampleRate, int leadMs, int toneMs, int tailMs,
                                                     float amplitude = 0.5f, double frequency = 440.0);
// A 16-bit PCM WAV file.
bool writeWav(const QString& path, int sampleRate, const std::vector<float>& mono);

// What the container and the first audio stream of a file say about themselves.
struct AudioProbe {
    QString error; // empty when the file could be read
    QString container;
    QString majorBrand;
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    qint64 durationMs = -1; // what the container says; decoders may add the encoder's padding
};
[[nodiscard]] AudioProbe probeAudioFile(const QString& path);

// Where the sound is: the first and last 10 ms window louder than the threshold.
struct SoundSpan {
    qint64 startMs = 0;
    qint64 endMs = 0;
    [[nodiscard]] qint64 lengthMs() const { return endMs - startMs; }
};
[[nodiscard]] std::optional<SoundSpan> soundSpan(const platform::media::PcmBuffer& pcm, double thresholdDb = -30.0);

} // namespace vesk::test
