/*
 * Pulls audio from the mixer as the scheduler's clock advances. start() notes the time, and pump()
 * renders what has come due since, keeping it while capturing.
 */
#include "platform/media/headless_audio_sink.h"

#include "engine/scheduler.h"
#include "platform/media/audio_mixer.h"

#include <algorithm>

namespace vesk::platform::media {

namespace {
// Rendered in pieces of at most this many frames, as a device would ask for them.
constexpr qint64 kChunkFrames = 1024;
} // namespace

HeadlessAudioSink::HeadlessAudioSink(engine::Scheduler& scheduler) : _scheduler(scheduler) {}

MediaStatus HeadlessAudioSink::start(AudioMixer& mixer) {
    // Starting again with the same mixer keeps the clock and frame count.
    if (_mixer == &mixer) return {};
    _mixer = &mixer;
    _startedAt = _scheduler.now();
    _frames = 0;
    return {};
}

void HeadlessAudioSink::stop() {
    // Renders what is still due while the mixer is set.
    pump();
    _mixer = nullptr;
}

void HeadlessAudioSink::pump() {
    if (!_mixer) return;
    const qint64 due = (_scheduler.now() - _startedAt).count() * _mixer->sampleRate() / 1000;
    const int channels = _mixer->channels();
    // 2500 frames due are rendered as 1024, 1024 and 452.
    while (_frames < due) {
        const qint64 n = std::min(due - _frames, kChunkFrames);
        _scratch.resize(size_t(n * channels));
        _mixer->render(_scratch.data(), n);
        if (_capturing) _captured.insert(_captured.end(), _scratch.begin(), _scratch.end());
        _frames += n;
    }
}

} // namespace vesk::platform::media
