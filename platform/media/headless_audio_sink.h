#pragma once

#include "platform/media/audio_sink.h"

#include <chrono>
#include <vector>

namespace vesk::engine {
class Scheduler;
}

namespace vesk::platform::media {

// Renders the mixer as fast as the scheduler's clock moves, into nothing or into a buffer
// tests read: on the fake clock a sound plays for exactly its length and nobody waits.
class HeadlessAudioSink final : public AudioSink {
public:
    explicit HeadlessAudioSink(engine::Scheduler& scheduler);

    [[nodiscard]] MediaStatus start(AudioMixer& mixer) override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override { return _mixer != nullptr; }
    void pump() override;

    // Keeps every rendered sample (interleaved) while set.
    void setCapturing(bool capturing) { _capturing = capturing; }
    [[nodiscard]] const std::vector<float>& captured() const { return _captured; }
    void clearCaptured() { _captured.clear(); }

private:
    engine::Scheduler& _scheduler;
    AudioMixer* _mixer = nullptr;
    std::chrono::milliseconds _startedAt{0};
    qint64 _frames = 0; // rendered since start
    bool _capturing = false;
    std::vector<float> _captured;
    std::vector<float> _scratch;
};

} // namespace vesk::platform::media
