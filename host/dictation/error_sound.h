#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace vesk::engine {
class PluginRegistry;
class SoundPlayer;
} // namespace vesk::engine

namespace vesk::host {

// The notices' error sound: the library's dictation_error.wav through the host's sound
// player, else the desktop's own alert.
class ErrorSound {
public:
    static constexpr const char* assetKey = "audio/dictation_error.wav";

    // `plugins` is where the sound player is found when the first sound plays.
    // `systemSound` stands for the desktop's alert; by default the display's bell.
    explicit ErrorSound(engine::PluginRegistry* plugins, std::function<void()> systemSound = {});
    ~ErrorSound();

    // A sound still playing starts again.
    void play();

private:
    engine::PluginRegistry* _plugins;
    std::function<void()> _systemSound;
    std::shared_ptr<engine::SoundPlayer> _player;
};

} // namespace vesk::host
