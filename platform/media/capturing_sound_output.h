#pragma once

#include "platform/media/sound_output.h"

#include <memory>
#include <set>
#include <vector>

namespace vesk::engine {
class Scheduler;
}

namespace vesk::platform::media {

// The headless output: decodes like the real one (so a bad file fails the same way) and
// keeps a list of what was played instead of opening a device. A sound plays for its
// duration on the scheduler's clock.
class CapturingSoundOutput final : public SoundOutput {
public:
    struct Played {
        QString path;
        float volume;
        qint64 durationMs;
        int voice;
    };

    explicit CapturingSoundOutput(engine::Scheduler& scheduler);
    ~CapturingSoundOutput() override;

    [[nodiscard]] PlayResult play(const QString& path, float volume = 1.0f) override;
    void stop(int voice) override;
    [[nodiscard]] bool isPlaying(int voice) const override;

    [[nodiscard]] const std::vector<Played>& played() const { return _played; }
    // Voices cut off by stop() while they played.
    [[nodiscard]] const std::vector<int>& stopped() const { return _stopped; }

private:
    engine::Scheduler& _scheduler;
    std::vector<Played> _played;
    std::vector<int> _stopped;
    std::shared_ptr<std::set<int>> _active = std::make_shared<std::set<int>>();
    int _nextVoice = 1;
};

} // namespace vesk::platform::media
