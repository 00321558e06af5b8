#pragma once

#include "platform/media/media_error.h"

namespace vesk::platform::media {

class AudioMixer;

// Where the mixer's stream goes: the audio device, or nowhere at the clock's pace.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Starts pulling frames from the mixer.
    [[nodiscard]] virtual MediaStatus start(AudioMixer& mixer) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
    // Brings the mixer's rendering up to now. A device pulls by itself and does nothing here.
    virtual void pump() {}
};

} // namespace vesk::platform::media
