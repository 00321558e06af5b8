#pragma once

#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class PluginRegistry;
class SoundPlayer;
} // namespace engine

// The dictation sounds, through one player of the host's sound playback made on first use.
// No playback, a missing asset or a player failure is thrown to the caller.
class AudioService {
public:
    static constexpr const char* kStartSound = "audio/dictation_start.wav";
    static constexpr const char* kEndSound = "audio/dictation_end.mp3";
    static constexpr const char* kErrorSound = "audio/dictation_error.wav";

    // `plugins`: where the host's sound playback is looked up at the first cue; null: none.
    explicit AudioService(engine::PluginRegistry* plugins);
    ~AudioService();
    AudioService(const AudioService&) = delete;
    AudioService& operator=(const AudioService&) = delete;

    QCoro::Task<void> playStart();
    QCoro::Task<void> playEnd();
    QCoro::Task<void> playError();

private:
    QCoro::Task<void> playAsset(const char* asset);
    engine::SoundPlayer& player();

    engine::PluginRegistry* _plugins;
    std::shared_ptr<engine::SoundPlayer> _player;
};

// One cue of `sounds`; without a service it fails as a service without playback does.
QCoro::Task<void> playCue(std::shared_ptr<AudioService> sounds, QCoro::Task<void> (AudioService::*cue)());

} // namespace vesk
