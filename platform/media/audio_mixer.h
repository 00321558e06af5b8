#pragma once

#include "platform/media/audio_decoder.h"
#include "platform/media/sound_output.h"

#include <QtGlobal>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk::platform::media {

// Mixes every sound of the process into one stream of float frames, on three buses (voice,
// effect, music). The device pulls render() on whatever thread it likes; the other calls
// come from the event loop. Gains are single atomic values that render() reads as targets
// and glides to within a few milliseconds, so a change never clicks.
class AudioMixer {
public:
    using SoundId = int;
    // How fast a gain follows its target: full scale in this many frames at 48 kHz (10 ms).
    static constexpr int kGlideFrames = 480;
    // A stopped sound fades out over this many frames instead of being cut.
    static constexpr int kReleaseFrames = 240;

    explicit AudioMixer(int sampleRate = 48000, int channels = 2);

    [[nodiscard]] int sampleRate() const { return _sampleRate; }
    [[nodiscard]] int channels() const { return _channels; }

    // Starts `once` from its beginning, then repeats `loop` without a gap until stopped
    // (either may be null). Buffers must have the mixer's rate and channel count.
    SoundId add(AudioChannel channel, std::shared_ptr<const PcmBuffer> once, std::shared_ptr<const PcmBuffer> loop,
                float gain = 1.0f);
    // Fades the sound out at once; it no longer counts as playing.
    void stop(SoundId sound);
    [[nodiscard]] bool isPlaying(SoundId sound) const;
    void setGain(SoundId sound, float gain);
    void setChannelGain(AudioChannel channel, float gain);
    // Sounds playing, not counting those fading out after stop().
    [[nodiscard]] int activeSounds() const;
    // Anything left to render (also a fading sound).
    [[nodiscard]] bool isIdle() const;
    [[nodiscard]] qint64 renderedFrames() const;

    // Fills `frames` interleaved frames; silence where nothing plays.
    void render(float* out, qint64 frames);

    // Mean square of each bus (after its gains) over the frames rendered since the last call;
    // 0 for a bus when nothing was rendered.
    [[nodiscard]] std::array<double, kAudioChannelCount> takeMeanSquares();
    // The sounds that played to their end since the last call.
    [[nodiscard]] std::vector<SoundId> takeFinished();

private:
    struct Sound {
        AudioChannel channel;
        std::shared_ptr<const PcmBuffer> once;
        std::shared_ptr<const PcmBuffer> loop;
        float target;
        float gain;            // where the glide has got to
        bool inLoop = false;   // playing `loop` (after `once`)
        qint64 position = 0;   // frame in the current buffer
        int release = -1;      // frames left of the fade after stop(); -1 while playing
        float releaseFrom = 0; // the gain the fade started from
    };
    // Adds one sound's next `frames` into `bus`; false once it has ended.
    bool mixSound(Sound& sound, float* bus, qint64 frames);

    const int _sampleRate;
    const int _channels;
    const float _glideStep;
    std::array<std::atomic<float>, kAudioChannelCount> _channelTargets;
    std::array<float, kAudioChannelCount> _channelGains; // render side
    mutable std::mutex _mutex;
    std::map<SoundId, Sound> _sounds;
    SoundId _nextId = 1;
    qint64 _rendered = 0;
    std::array<double, kAudioChannelCount> _sumSquares{};
    qint64 _meteredSamples = 0;
    std::vector<SoundId> _finished;
    std::vector<float> _bus; // scratch, per render
};

} // namespace vesk::platform::media
