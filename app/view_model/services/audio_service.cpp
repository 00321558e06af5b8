#include "app/view_model/services/audio_service.h"

#include "engine/plugin_registry.h"
#include "engine/plugins/sound_player.h"

#include <QCoroTask>

#include <stdexcept>

namespace vesk {

AudioService::AudioService(engine::PluginRegistry* plugins) : _plugins(plugins) {}

AudioService::~AudioService() = default;

engine::SoundPlayer& AudioService::player() {
    if (!_player) {
        auto playback = _plugins ? _plugins->find<engine::SoundPlayers>() : nullptr;
        if (!playback) throw std::runtime_error("AudioService: no sound playback");
        _player = playback->createPlayer();
        if (!_player) throw std::runtime_error("AudioService: no sound player");
    }
    return *_player;
}

// Runs to its end before it returns: nothing here waits, so `this` is never held across a suspension.
QCoro::Task<void> AudioService::playAsset(const char* asset) {
    engine::SoundPlayer& p = player();
    // A sound still playing is cut off, so cues never pile up.
    p.stop();
    if (auto error = p.play(QString::fromLatin1(asset))) throw std::runtime_error(error->toStdString());
    co_return;
}

QCoro::Task<void> AudioService::playStart() { return playAsset(kStartSound); }
QCoro::Task<void> AudioService::playEnd() { return playAsset(kEndSound); }
QCoro::Task<void> AudioService::playError() { return playAsset(kErrorSound); }

QCoro::Task<void> playCue(std::shared_ptr<AudioService> sounds, QCoro::Task<void> (AudioService::*cue)()) {
    if (!sounds) throw std::runtime_error("AudioService: no sound playback");
    auto playing = (*sounds.*cue)();
    co_await playing;
}

} // namespace vesk
