/*
 * Plays a looping voice that starts silent and moves its gain through ramps, each a chain of
 * delayed tasks that schedule one another until the target is reached.
 */
#include "host/intro_music.h"

#include "platform/media/audio_engine.h"

#include <algorithm>

namespace vesk::host {

using platform::media::AudioChannel;

std::unique_ptr<IntroMusic> IntroMusic::start(platform::media::AudioEngine& audio, engine::Scheduler& scheduler,
                                              const QString& leadIn, const QString& loop) {
    platform::media::PlayOptions options;
    options.volume = 0.0f;
    options.channel = AudioChannel::Music;
    const auto result = audio.playLoop(leadIn, loop, options);
    if (!result.ok()) return nullptr;
    return std::unique_ptr<IntroMusic>(new IntroMusic(audio, scheduler, result.voice));
}

IntroMusic::IntroMusic(platform::media::AudioEngine& audio, engine::Scheduler& scheduler, int voice)
    : _audio(audio), _scheduler(scheduler), _voice(voice) {}

IntroMusic::~IntroMusic() { stop(); }

bool IntroMusic::isPlaying() const { return _audio.isPlaying(_voice); }

// Cancelling first keeps a pending step from touching the voice afterwards, or the object when the
// destructor calls this. The ramp's `done` is dropped without running.
void IntroMusic::stop() {
    _rampWork.cancel();
    _ramp.done = nullptr;
    _audio.stop(_voice);
}

void IntroMusic::apply(float volume) {
    _volume = volume;
    _audio.setGain(_voice, volume);
}

void IntroMusic::ramp(float target, std::chrono::milliseconds over, std::function<void()> done) {
    _rampWork.cancel();
    if (over.count() <= 0) {
        _ramp.done = nullptr;
        apply(target);
        if (done) done();
        return;
    }
    // Starts from the current volume, so interrupting a fade causes no jump; the old ramp's `done`
    // is overwritten unrun.
    _ramp = Ramp{_volume, target, _scheduler.now(), over, 0, std::move(done)};
    step();
}

void IntroMusic::step() {
    // Steps are counted from the start, so the ramp ends on time on a millisecond clock.
    const qint64 next = ++_ramp.steps;
    // Rounded to the nearest millisecond: steps fall at 33, 67 and 100 ms, without drift.
    const auto due = _ramp.startedAt + std::chrono::milliseconds((next * 1000 + kRampHz / 2) / kRampHz);
    _rampWork = _scheduler.postDelayed(std::max(std::chrono::milliseconds(0), due - _scheduler.now()), [this] {
        // Uses the real elapsed time, so a late step catches up.
        const double t =
            std::min(1.0, double((_scheduler.now() - _ramp.startedAt).count()) / double(_ramp.duration.count()));
        const double s = t * t * (3.0 - 2.0 * t);
        apply(float(_ramp.from + (_ramp.to - _ramp.from) * s));
        if (t < 1.0) return step();
        // Emptied before the call, so `done` may itself start a new ramp.
        if (auto done = std::exchange(_ramp.done, nullptr)) done();
    });
}

} // namespace vesk::host
