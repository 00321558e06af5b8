/*
 * Turns sound files into voices of one mixer and meters them from the scheduler. play and playLoop
 * fetch decoded buffers through a small cache and pass them to start, which opens the sink on the
 * mixer, adds the voice and gets the tick going. A tick pumps the sink, updates the levels,
 * collects ended voices, then plans either the next tick or, with the mixer idle, the closing of
 * the sink. Delayed tasks hold a weak pointer to _alive and do nothing once the engine is gone.
 */
#include "platform/media/audio_engine.h"

#include "engine/scheduler.h"
#include "platform/media/audio_sink.h"
#include "platform/media/device_audio_sink.h"
#include "platform/media/headless_audio_sink.h"

#include <QFileInfo>

#include <cmath>
#include <vector>

namespace vesk::platform::media {

namespace {
// Cues and lines are decoded once; a changed file is decoded again.
constexpr size_t kCacheSize = 16;
} // namespace

AudioEngine::AudioEngine(engine::Scheduler& scheduler, std::unique_ptr<AudioSink> sink, int sampleRate, int channels,
                         QObject* parent)
    : QObject(parent), _scheduler(scheduler), _sink(std::move(sink)), _mixer(sampleRate, channels) {}

AudioEngine::~AudioEngine() {
    *_alive = false;
    // The sink was started on _mixer, which is declared after _sink and so destroyed before it; it
    // has to stop here, while the mixer still exists.
    _sink->stop();
}

// An rms of 1 is 0 dB and 0.5 about -6 dB; zero has no finite logarithm and takes the floor
// directly.
double AudioEngine::decibels(double rms) { return rms > 0 ? std::max(20.0 * std::log10(rms), kSilenceDb) : kSilenceDb; }

MediaResult<std::shared_ptr<const PcmBuffer>> AudioEngine::decoded(const QString& path) {
    const QFileInfo info(path);
    const QString key = info.absoluteFilePath();
    auto it = _cache.find(key);
    if (it != _cache.end() && it->second.modified == info.lastModified()) return it->second.pcm;
    DecodeResult result = decodeAudioFile(key, _mixer.sampleRate(), _mixer.channels());
    if (!result.pcm) return MediaError{result.status.message()};
    // Dropping the whole cache cannot cut a sound off: the mixer shares ownership of the buffers
    // it plays.
    if (_cache.size() >= kCacheSize) _cache.clear();
    auto pcm = std::make_shared<const PcmBuffer>(std::move(*result.pcm));
    _cache[key] = Cached{info.lastModified(), pcm};
    return pcm;
}

PlayResult AudioEngine::play(const QString& path, const PlayOptions& options) {
    auto pcm = decoded(path);
    if (!pcm) return {0, pcm.status()};
    return start(std::move(pcm.value()), nullptr, options);
}

PlayResult AudioEngine::playLoop(const QString& leadIn, const QString& loop, const PlayOptions& options) {
    std::shared_ptr<const PcmBuffer> once;
    if (!leadIn.isEmpty()) {
        auto first = decoded(leadIn);
        if (!first) return {0, first.status()};
        once = std::move(first.value());
    }
    // Both files are decoded before anything starts, so a bad loop file does not leave the lead-in
    // playing alone.
    auto repeated = decoded(loop);
    if (!repeated) return {0, repeated.status()};
    PlayOptions looped = options;
    looped.onFinished = nullptr;
    return start(std::move(once), std::move(repeated.value()), looped);
}

PlayResult AudioEngine::start(std::shared_ptr<const PcmBuffer> once, std::shared_ptr<const PcmBuffer> loop,
                              const PlayOptions& options) {
    // Rendering catches up first, so the new sound starts now and not back when the sink last ran.
    _sink->pump();
    if (MediaStatus started = _sink->start(_mixer); !started) return {0, started};
    const qint64 frames = once ? once->frames() : (loop ? loop->frames() : 0);
    const int id = _mixer.add(options.channel, std::move(once), std::move(loop), std::max(options.volume, 0.0f));
    if (options.onFinished) _onFinished[id] = options.onFinished;
    ensureTicking();
    // Rounded up to whole milliseconds, so the duration does not fall short: 4801 frames at 48 kHz
    // give 101. With a lead-in only that part is counted.
    return {id, {}, (frames * 1000 + _mixer.sampleRate() - 1) / _mixer.sampleRate()};
}

void AudioEngine::stop(int voice) {
    // Forgotten first, so a sound that has ended but was not yet collected does not report either.
    _onFinished.erase(voice);
    _mixer.stop(voice);
}

bool AudioEngine::isPlaying(int voice) const {
    _sink->pump();
    return _mixer.isPlaying(voice);
}

void AudioEngine::setGain(int voice, float gain) {
    _sink->pump();
    _mixer.setGain(voice, gain);
}

void AudioEngine::setChannelGain(AudioChannel channel, float gain) {
    _sink->pump();
    _mixer.setChannelGain(channel, gain);
}

void AudioEngine::ensureTicking() {
    if (_ticking) return;
    _ticking = true;
    _tickBase = _scheduler.now();
    _tickCount = 0;
    (void)_mixer.takeMeanSquares(); // a period starts now
    tick();
}

// Periods are counted from the first one, so 30 of them take exactly a second on a clock
// that only knows milliseconds.
void AudioEngine::tick() {
    const qint64 next = ++_tickCount;
    // Adding half of kMeterHz rounds to the nearest millisecond: periods 1, 2 and 3 end 33, 67 and
    // 100 ms after the base. A late tick does not shift the later ones.
    const auto due = _tickBase + std::chrono::milliseconds((next * 1000 + kMeterHz / 2) / kMeterHz);
    const auto delay = std::max(std::chrono::milliseconds(0), due - _scheduler.now());
    _scheduler.postDelayed(delay, [this, alive = std::weak_ptr<bool>(_alive)] {
        if (alive.expired()) return;
        _sink->pump();
        const auto squares = _mixer.takeMeanSquares();
        for (size_t i = 0; i < squares.size(); ++i) _rms[i] = std::sqrt(squares[i]);
        // Callbacks are taken out of the map and run last, since one may call play() or stop() and
        // change the map and the ticking state.
        std::vector<std::function<void()>> done;
        for (int id : _mixer.takeFinished()) {
            if (auto it = _onFinished.find(id); it != _onFinished.end()) {
                done.push_back(std::move(it->second));
                _onFinished.erase(it);
            }
        }
        const bool quiet = _mixer.isIdle();
        if (quiet) {
            _ticking = false;
            _rms.fill(0.0);
            scheduleIdleClose();
        } else {
            tick();
        }
        emit levelsMeasured();
        for (auto& callback : done) callback();
    });
}

void AudioEngine::scheduleIdleClose() {
    _scheduler.postDelayed(kIdleClose, [this, alive = std::weak_ptr<bool>(_alive)] {
        // The timer is not cancelled by a new sound; what counts is the state when it fires.
        if (alive.expired() || _ticking || !_mixer.isIdle()) return;
        _sink->stop();
    });
}

std::shared_ptr<AudioEngine> createAudioEngine(bool headless, engine::Scheduler& scheduler) {
    if (headless) return std::make_shared<AudioEngine>(scheduler, std::make_unique<HeadlessAudioSink>(scheduler));
    return std::make_shared<AudioEngine>(scheduler, std::make_unique<DeviceAudioSink>());
}

} // namespace vesk::platform::media
