#pragma once

#include "engine/scheduler.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vesk::platform::media {
class AudioEngine;
}

namespace vesk::host {

// The intro's music bed on the music bus: a lead-in once, then a loop without a gap, its
// volume moved along an S-curve stepped 30 times a second on the scheduler.
class IntroMusic {
public:
    static constexpr int kRampHz = 30;

    // Starts at volume 0; none when a file cannot be read or the output cannot start.
    [[nodiscard]] static std::unique_ptr<IntroMusic> start(platform::media::AudioEngine& audio,
                                                           engine::Scheduler& scheduler, const QString& leadIn,
                                                           const QString& loop);
    ~IntroMusic();
    IntroMusic(const IntroMusic&) = delete;
    IntroMusic& operator=(const IntroMusic&) = delete;

    // From the volume reached so far to `target`; `done` runs when it is there, unless a newer
    // ramp took over. A duration of 0 jumps.
    void ramp(float target, std::chrono::milliseconds over, std::function<void()> done = {});
    [[nodiscard]] float volume() const { return _volume; }
    [[nodiscard]] bool isPlaying() const;
    // Stops the sound at once.
    void stop();

private:
    IntroMusic(platform::media::AudioEngine& audio, engine::Scheduler& scheduler, int voice);
    void step();
    void apply(float volume);

    platform::media::AudioEngine& _audio;
    engine::Scheduler& _scheduler;
    int _voice;
    float _volume = 0;
    struct Ramp {
        float from = 0, to = 0;
        std::chrono::milliseconds startedAt{0}, duration{0};
        qint64 steps = 0;
        std::function<void()> done;
    };
    Ramp _ramp;
    engine::TaskHandle _rampWork;
};

} // namespace vesk::host
