#pragma once

#include <QString>

namespace vesk::platform::media {

struct PlayResult {
    int voice = 0;
    QString error; // empty when the sound started
    [[nodiscard]] bool ok() const { return error.isEmpty(); }
};

// The process's one way to play sound files: every sound is mixed into one output.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Decodes the file and starts it at the volume (0 to 1).
    [[nodiscard]] virtual PlayResult play(const QString& path, float volume = 1.0f) = 0;
    // Cuts the voice off; nothing when it already ended.
    virtual void stop(int voice) = 0;
    [[nodiscard]] virtual bool isPlaying(int voice) const = 0;
};

} // namespace vesk::platform::media
