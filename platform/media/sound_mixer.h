#pragma once

#include "platform/media/audio_decoder.h"

#include <QtGlobal>

#include <map>
#include <memory>
#include <mutex>

namespace vesk::platform::media {

// Mixes the sounds that play at once into one stream of 16-bit samples. The audio device
// pulls from render(), possibly on its own thread; the other calls come from the UI thread.
class SoundMixer {
public:
    using VoiceId = int;

    SoundMixer(int sampleRate = 48000, int channels = 2);

    [[nodiscard]] int sampleRate() const { return _sampleRate; }
    [[nodiscard]] int channels() const { return _channels; }

    // Starts the sound from its beginning; its pcm must have the mixer's rate and channels.
    VoiceId add(std::shared_ptr<const PcmBuffer> pcm, float volume = 1.0f);
    // Cuts the voice off; nothing when it already ended.
    void stop(VoiceId voice);
    [[nodiscard]] bool isPlaying(VoiceId voice) const;
    [[nodiscard]] int activeVoices() const;
    // Frames rendered so far, silent or not.
    [[nodiscard]] qint64 renderedFrames() const;

    // Fills `frames` interleaved frames; silence where nothing plays. Voices that reach their
    // end are dropped.
    void render(qint16* out, qint64 frames);

private:
    struct Voice {
        std::shared_ptr<const PcmBuffer> pcm;
        float volume;
        qint64 position = 0; // in frames
    };
    int _sampleRate;
    int _channels;
    mutable std::mutex _mutex;
    std::map<VoiceId, Voice> _voices;
    VoiceId _nextId = 1;
    qint64 _rendered = 0;
};

} // namespace vesk::platform::media
