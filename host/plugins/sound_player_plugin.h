#pragma once

#include "engine/plugins/sound_player.h"

#include <QString>

#include <memory>

namespace vesk::platform::media {
class SoundOutput;
}

namespace vesk::host {

// Plays the library's sound assets through the process's one sound output: cues on the
// effect bus, the guide's lines on the voice bus.
class SoundPlayerPlugin final : public engine::SoundPlayers {
public:
    SoundPlayerPlugin(std::shared_ptr<platform::media::SoundOutput> output, QString assetDir);

    [[nodiscard]] std::shared_ptr<engine::SoundPlayer> createPlayer() override;
    [[nodiscard]] std::shared_ptr<engine::SoundPlayer> createVoicePlayer() override;

    // The file of an asset key inside the asset folder, or empty for a key that is absolute,
    // climbs out with "..", or is empty.
    [[nodiscard]] static QString assetPath(const QString& assetDir, const QString& assetKey);

private:
    std::shared_ptr<platform::media::SoundOutput> _output;
    QString _assetDir;
};

} // namespace vesk::host
