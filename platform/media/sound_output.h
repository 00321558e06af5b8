#pragma once

#include "platform/media/media_error.h"

#include <QString>

#include <functional>

namespace vesk::platform::media {

// The mixer's buses; each has its own gain and level meter.
enum class AudioChannel { Voice = 0, Effect = 1, Music = 2 };
inline constexpr int kAudioChannelCount = 3;

struct PlayResult {
    int voice = 0;
    MediaStatus status;    // why the sound did not start
    qint64 durationMs = 0; // how long it plays once, rounded up
    [[nodiscard]] bool ok() const { return status.ok(); }
};

struct PlayOptions {
    float volume = 1.0f; // 0 to 1
    AudioChannel channel = AudioChannel::Effect;
    // Runs on the event loop when the sound has played to its end (not when it was stopped).
    std::function<void()> onFinished;
};

// The process's one way to play sound files: every sound is mixed into one output.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Decodes the file and starts it.
    [[nodiscard]] virtual PlayResult play(const QString& path, const PlayOptions& options) = 0;
    [[nodiscard]] PlayResult play(const QString& path, float volume = 1.0f) { return play(path, PlayOptions{volume}); }
    // Cuts the voice off; nothing when it already ended.
    virtual void stop(int voice) = 0;
    [[nodiscard]] virtual bool isPlaying(int voice) const = 0;
};

} // namespace vesk::platform::media
