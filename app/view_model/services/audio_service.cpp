#include "app/view_model/services/audio_service.h"

#include "engine/plugin_registry.h"
#include "engine/plugins/sound_player.h"

#include <QCoroTask>

#include <memory>
#include <stdexcept>

namespace vesk {

namespace {

engine::PluginRegistry*& registry() {
    static engine::PluginRegistry* plugins = nullptr;
    return plugins;
}

std::shared_ptr<engine::SoundPlayer>& thePlayer() {
    static std::shared_ptr<engine::SoundPlayer> player;
    return player;
}

engine::SoundPlayer& player() {
    auto& p = thePlayer();
    if (!p) {
        auto playback = registry() ? registry()->find<engine::SoundPlayers>() : nullptr;
        if (!playback) throw std::runtime_error("AudioService: no sound playback");
        p = playback->createPlayer();
        if (!p) throw std::runtime_error("AudioService: no sound player");
    }
    return *p;
}

QCoro::Task<void> playAsset(const char* asset) {
    engine::SoundPlayer& p = player();
    // A sound still playing is cut off, so cues never pile up.
    p.stop();
    if (auto error = p.play(QString::fromLatin1(asset))) throw std::runtime_error(error->toStdString());
    co_return;
}

} // namespace

void AudioService::setPlugins(engine::PluginRegistry* plugins) {
    registry() = plugins;
    thePlayer().reset();
}

QCoro::Task<void> AudioService::playStart() { return playAsset(kStartSound); }
QCoro::Task<void> AudioService::playEnd() { return playAsset(kEndSound); }
QCoro::Task<void> AudioService::playError() { return playAsset(kErrorSound); }

} // namespace vesk
