#pragma once

#include "platform/media/sound_output.h"

#include <memory>
#include <vector>

namespace vesk::engine {
class Scheduler;
}

namespace vesk::platform::media {

class AudioEngine;

// The headless output with a list of what was played: the audio engine over the
// clock-driven sink, so a bad file fails as it would on the desktop and a sound plays
// for exactly its length on the scheduler's clock.
class CapturingSoundOutput final : public SoundOutput {
public:
    struct Played {
        QString path;
        float volume;
        qint64 durationMs; // rounded up
        int voice;
        AudioChannel channel;
    };

    explicit CapturingSoundOutput(engine::Scheduler& scheduler);
    ~CapturingSoundOutput() override;

    using SoundOutput::play;
    [[nodiscard]] PlayResult play(const QString& path, const PlayOptions& options) override;
    void stop(int voice) override;
    [[nodiscard]] bool isPlaying(int voice) const override;

    [[nodiscard]] const std::vector<Played>& played() const { return _played; }
    // Voices cut off by stop() while they played.
    [[nodiscard]] const std::vector<int>& stopped() const { return _stopped; }

private:
    std::unique_ptr<AudioEngine> _engine;
    std::vector<Played> _played;
    std::vector<int> _stopped;
};

} // namespace vesk::platform::media
