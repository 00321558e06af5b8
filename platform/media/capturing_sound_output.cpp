#include "platform/media/capturing_sound_output.h"

#include "engine/scheduler.h"
#include "platform/media/audio_decoder.h"

#include <QFileInfo>

namespace vesk::platform::media {

CapturingSoundOutput::CapturingSoundOutput(engine::Scheduler& scheduler) : _scheduler(scheduler) {}

CapturingSoundOutput::~CapturingSoundOutput() = default;

PlayResult CapturingSoundOutput::play(const QString& path, float volume) {
    const DecodeResult result = decodeAudioFile(path);
    if (!result.pcm) return {0, result.error};
    const int voice = _nextVoice++;
    const qint64 duration = result.pcm->durationMs();
    _played.push_back({QFileInfo(path).absoluteFilePath(), volume, duration, voice});
    _active->insert(voice);
    _scheduler.postDelayed(std::chrono::milliseconds(duration), [voice, active = std::weak_ptr(_active)] {
        if (auto set = active.lock()) set->erase(voice);
    });
    return {voice, {}};
}

void CapturingSoundOutput::stop(int voice) {
    if (_active->erase(voice) != 0) _stopped.push_back(voice);
}

bool CapturingSoundOutput::isPlaying(int voice) const { return _active->count(voice) != 0; }

} // namespace vesk::platform::media
