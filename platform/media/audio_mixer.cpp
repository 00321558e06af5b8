/*
 * Sums the active sounds into one interleaved stream by way of a scratch bus per channel. render
 * has mixSound add each sound to its bus at the sound's own gain, then applies the bus gain, adds
 * the bus to the output and gathers squares for the meter. Sounds, meter sums and finished ids are
 * guarded by _mutex because rendering may happen on another thread; setChannelGain only stores an
 * atomic target.
 */
#include "platform/media/audio_mixer.h"

#include <algorithm>

namespace vesk::platform::media {

namespace {

// Stops exactly on the target, so the callers' tests for inequality end the glide.
float approach(float value, float target, float step) {
    if (value < target) return std::min(value + step, target);
    return std::max(value - step, target);
}

// An empty loop must not get into the mix: mixSound would wrap around it forever without
// advancing.
bool hasFrames(const std::shared_ptr<const PcmBuffer>& pcm) { return pcm && pcm->frames() > 0; }

} // namespace

// The step is scaled by the rate so that a glide over full scale lasts 10 ms at any rate: 1/480 a
// frame at 48 kHz, 1/240 at 24 kHz.
AudioMixer::AudioMixer(int sampleRate, int channels)
    : _sampleRate(sampleRate), _channels(channels), _glideStep(48000.0f / (float(kGlideFrames) * float(sampleRate))) {
    for (auto& t : _channelTargets) t.store(1.0f);
    _channelGains.fill(1.0f);
}

AudioMixer::SoundId AudioMixer::add(AudioChannel channel, std::shared_ptr<const PcmBuffer> once,
                                    std::shared_ptr<const PcmBuffer> loop, float gain) {
    std::lock_guard lock(_mutex);
    const SoundId id = _nextId++;
    if (!hasFrames(once)) once.reset();
    if (!hasFrames(loop)) loop.reset();
    if (!once && !loop) return id;
    // A gain set while the bus was quiet applies from the first frame.
    const bool busQuiet =
        std::none_of(_sounds.begin(), _sounds.end(), [channel](const auto& s) { return s.second.channel == channel; });
    // Sounds fading out still keep the bus busy here, as a jump in its gain would be heard in
    // their tails.
    if (busQuiet) _channelGains[size_t(channel)] = _channelTargets[size_t(channel)].load();
    Sound sound{channel, std::move(once), std::move(loop), gain, gain};
    sound.inLoop = !sound.once;
    _sounds.emplace(id, std::move(sound));
    return id;
}

void AudioMixer::stop(SoundId id) {
    std::lock_guard lock(_mutex);
    auto it = _sounds.find(id);
    if (it == _sounds.end() || it->second.release >= 0) return;
    it->second.releaseFrom = it->second.gain;
    // From a gain of 0.8 the fade is at 0.4 after 120 of the 240 frames.
    it->second.release = kReleaseFrames;
}

bool AudioMixer::isPlaying(SoundId id) const {
    std::lock_guard lock(_mutex);
    auto it = _sounds.find(id);
    return it != _sounds.end() && it->second.release < 0;
}

void AudioMixer::setGain(SoundId id, float gain) {
    std::lock_guard lock(_mutex);
    if (auto it = _sounds.find(id); it != _sounds.end() && it->second.release < 0)
        it->second.target = std::max(gain, 0.0f);
}

void AudioMixer::setChannelGain(AudioChannel channel, float gain) {
    _channelTargets[size_t(channel)].store(std::max(gain, 0.0f));
}

int AudioMixer::activeSounds() const {
    std::lock_guard lock(_mutex);
    return int(std::count_if(_sounds.begin(), _sounds.end(), [](const auto& s) { return s.second.release < 0; }));
}

bool AudioMixer::isIdle() const {
    std::lock_guard lock(_mutex);
    return _sounds.empty();
}

qint64 AudioMixer::renderedFrames() const {
    std::lock_guard lock(_mutex);
    return _rendered;
}

// Works in runs that end with the block or the current buffer, whichever comes first. Asked for
// 480 frames with 100 left of the lead-in, it mixes those 100 and then 380 from the start of a
// long enough loop.
bool AudioMixer::mixSound(Sound& s, float* bus, qint64 frames) {
    qint64 done = 0;
    while (done < frames) {
        const PcmBuffer& pcm = s.inLoop ? *s.loop : *s.once;
        const qint64 n = std::min(frames - done, pcm.frames() - s.position);
        const float* src = pcm.samples.data() + s.position * _channels;
        float* dst = bus + done * _channels;
        for (qint64 i = 0; i < n; ++i) {
            if (s.release >= 0) {
                if (s.release == 0) return false;
                // A straight line from where the gain was down to silence.
                --s.release;
                s.gain = s.releaseFrom * float(s.release) / float(kReleaseFrames);
            } else if (s.gain != s.target) {
                s.gain = approach(s.gain, s.target, _glideStep);
            }
            for (int c = 0; c < _channels; ++c) dst[i * _channels + c] += src[i * _channels + c] * s.gain;
        }
        done += n;
        s.position += n;
        if (s.position >= pcm.frames()) {
            // The loop's first frame follows the last one of the buffer before, sample for sample.
            if (!s.loop) return false;
            s.inLoop = true;
            s.position = 0;
        }
    }
    return !(s.release == 0);
}

void AudioMixer::render(float* out, qint64 frames) {
    const size_t count = size_t(std::max<qint64>(frames, 0)) * size_t(_channels);
    std::fill(out, out + count, 0.0f);
    std::lock_guard lock(_mutex);
    // The buses lie one after another: 480 stereo frames make 960 samples each, so bus 2 starts at
    // sample 1920.
    _bus.assign(count * kAudioChannelCount, 0.0f);
    std::array<bool, kAudioChannelCount> used{};
    for (auto it = _sounds.begin(); it != _sounds.end();) {
        Sound& s = it->second;
        const size_t bus = size_t(s.channel);
        used[bus] = true;
        if (mixSound(s, _bus.data() + bus * count, frames)) {
            ++it;
            continue;
        }
        // A sound that was stopped leaves without a report, even if its buffer ran out during the
        // fade.
        if (s.release < 0) _finished.push_back(it->first);
        it = _sounds.erase(it);
    }
    for (size_t bus = 0; bus < size_t(kAudioChannelCount); ++bus) {
        // Read once, so a change during the block takes effect in the next one.
        const float target = _channelTargets[bus].load(std::memory_order_relaxed);
        float gain = _channelGains[bus];
        if (!used[bus]) {
            // Nothing to hear on the bus: the gain may jump.
            _channelGains[bus] = target;
            continue;
        }
        const float* src = _bus.data() + bus * count;
        double sum = 0;
        for (qint64 f = 0; f < frames; ++f) {
            if (gain != target) gain = approach(gain, target, _glideStep);
            for (int c = 0; c < _channels; ++c) {
                const size_t i = size_t(f) * size_t(_channels) + size_t(c);
                const float v = src[i] * gain;
                out[i] += v;
                sum += double(v) * double(v);
            }
        }
        _channelGains[bus] = gain;
        _sumSquares[bus] += sum;
    }
    // Counted for silent buses too, so a steady 0.5 heard for half a period gives a mean square of
    // 0.125 and not 0.25.
    _meteredSamples += qint64(count);
    _rendered += frames;
}

std::array<double, kAudioChannelCount> AudioMixer::takeMeanSquares() {
    std::lock_guard lock(_mutex);
    std::array<double, kAudioChannelCount> result{};
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = _meteredSamples > 0 ? _sumSquares[i] / double(_meteredSamples) : 0.0;
    // Read and reset under one lock, so no block is lost or counted in two periods.
    _sumSquares.fill(0.0);
    _meteredSamples = 0;
    return result;
}

std::vector<AudioMixer::SoundId> AudioMixer::takeFinished() {
    std::lock_guard lock(_mutex);
    return std::exchange(_finished, {});
}

} // namespace vesk::platform::media
