/*
 * Forwards each call to the audio engine and records which sounds play() started and which voices
 * stop() cut short.
 */
#include "platform/media/capturing_sound_output.h"

#include "platform/media/audio_engine.h"
#include "platform/media/headless_audio_sink.h"

#include <QFileInfo>

namespace vesk::platform::media {

CapturingSoundOutput::CapturingSoundOutput(engine::Scheduler& scheduler)
    : _engine(std::make_unique<AudioEngine>(scheduler, std::make_unique<HeadlessAudioSink>(scheduler))) {}

CapturingSoundOutput::~CapturingSoundOutput() = default;

PlayResult CapturingSoundOutput::play(const QString& path, const PlayOptions& options) {
    PlayResult result = _engine->play(path, options);
    // A sound that failed to start is returned with its error and not listed.
    if (!result.ok()) return result;
    _played.push_back(
        {QFileInfo(path).absoluteFilePath(), options.volume, result.durationMs, result.voice, options.channel});
    return result;
}

void CapturingSoundOutput::stop(int voice) {
    // Asked before the engine stops the voice, since afterwards it could not be told from one that
    // had already ended.
    if (_engine->isPlaying(voice)) _stopped.push_back(voice);
    _engine->stop(voice);
}

bool CapturingSoundOutput::isPlaying(int voice) const { return _engine->isPlaying(voice); }

} // namespace vesk::platform::media
