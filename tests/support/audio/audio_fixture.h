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
// A 16-bit PCM WAV file of `seconds` with a tone on each channel, a different pitch per
// channel; written in blocks, so an hour costs no memory.
bool writeToneWav(const QString& path, double seconds, int sampleRate, int channels);
// An MP4 file with `videoSeconds` of small MPEG-4 video and, when `audioSeconds` > 0, a
// stereo 44.1 kHz AAC sound track that long. Empty on success, else the reason.
[[nodiscard]] QString writeVideo(const QString& path, double videoSeconds, double audioSeconds);

// Plays the file into the virtual microphone of scripts/services (the null sink whose monitor
// it remaps), turning the event loop meanwhile so that a recorder in this process keeps
// getting its frames. Empty once it has played, else the reason.
[[nodiscard]] QString playIntoMicrophone(const QString& path);

// What the container and the first audio stream of a file say about themselves.
struct AudioProbe {
    QString error; // empty when the file could be read
    QString container;
    QString majorBrand;
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    qint64 durationMs = -1;   // what the container says; decoders may add the encoder's padding
    double startSeconds = -1; // where the audio stream's timeline starts
    int audioStreams = 0;
    int otherStreams = 0;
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
