/*
 * Plays the error sound through a player taken from the plugin registry, and falls back to the
 * system sound when no player is found or its play() returns false.
 */
#include "host/dictation/error_sound.h"

#include "engine/plugin_registry.h"
#include "engine/plugins/sound_player.h"

#include <QApplication>

namespace vesk::host {

ErrorSound::ErrorSound(engine::PluginRegistry* plugins, std::function<void()> systemSound)
    : _plugins(plugins), _systemSound(std::move(systemSound)) {
    if (!_systemSound) _systemSound = [] { QApplication::beep(); };
}

ErrorSound::~ErrorSound() = default;

void ErrorSound::play() {
    if (!_player && _plugins) {
        // A search that finds nothing leaves _player empty, so the next play() searches again.
        if (const auto players = _plugins->find<engine::SoundPlayers>()) _player = players->createPlayer();
    }
    if (_player) {
        _player->stop();
        if (!_player->play(QString::fromLatin1(assetKey))) return;
    }
    _systemSound();
}

} // namespace vesk::host
