/*
 * Sums the playing voices as float samples and converts the total to 16-bit output. Voices enter
 * through add and leave through stop or when render reaches their end. One mutex guards the voice
 * map, the id counter and the frame count, which these calls share across threads.
 */
#include "platform/media/sound_mixer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::platform::media {

SoundMixer::SoundMixer(int sampleRate, int channels) : _sampleRate(sampleRate), _channels(channels) {}

SoundMixer::VoiceId SoundMixer::add(std::shared_ptr<const PcmBuffer> pcm, float volume) {
    std::lock_guard lock(_mutex);
    const VoiceId id = _nextId++;
    // Null or empty pcm still uses up an id but stores no voice, so isPlaying is false for it at
    // once.
    if (pcm && pcm->frames() > 0) _voices.emplace(id, Voice{std::move(pcm), volume});
    return id;
}

void SoundMixer::stop(VoiceId voice) {
    std::lock_guard lock(_mutex);
    _voices.erase(voice);
}

bool SoundMixer::isPlaying(VoiceId voice) const {
    std::lock_guard lock(_mutex);
    return _voices.count(voice) != 0;
}

int SoundMixer::activeVoices() const {
    std::lock_guard lock(_mutex);
    return int(_voices.size());
}

qint64 SoundMixer::renderedFrames() const {
    std::lock_guard lock(_mutex);
    return _rendered;
}

void SoundMixer::render(qint16* out, qint64 frames) {
    const size_t count = size_t(frames) * size_t(_channels);
    std::vector<float> mix(count, 0.0f);
    {
        std::lock_guard lock(_mutex);
        for (auto it = _voices.begin(); it != _voices.end();) {
            Voice& v = it->second;
            const qint64 n = std::min(frames, v.pcm->frames() - v.position);
            const float* src = v.pcm->samples.data() + v.position * _channels;
            for (qint64 i = 0; i < n * _channels; ++i) mix[size_t(i)] += src[i] * v.volume;
            v.position += n;
            it = v.position >= v.pcm->frames() ? _voices.erase(it) : std::next(it);
        }
        _rendered += frames;
    }
    // Clamping waits for the full sum: two voices at 0.75 give 1.5, held to 1.0 and written as
    // 32767.
    for (size_t i = 0; i < count; ++i)
        out[i] = qint16(std::lround(std::clamp(mix[i], -1.0f, 1.0f) * 32767.0f));
}

} // namespace vesk::platform::media
