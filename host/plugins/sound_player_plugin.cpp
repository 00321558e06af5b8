/*
 * Plays asset files as voices of one shared sound output. The plug-in hands out players that
 * differ only in their channel, and a player holds at most one voice. `play` stops the previous
 * voice, resolves the key through `assetPath`, starts the file and keeps the voice's id for `stop`
 * and `isPlaying`.
 */
#include "host/plugins/sound_player_plugin.h"

#include "platform/media/sound_output.h"

#include <QDir>

#include <algorithm>

namespace vesk::host {

namespace {

using platform::media::AudioChannel;

class Player final : public engine::SoundPlayer {
public:
    Player(std::shared_ptr<platform::media::SoundOutput> output, QString assetDir, AudioChannel channel)
        : _output(std::move(output)), _assetDir(std::move(assetDir)), _channel(channel) {}
    ~Player() override { stop(); }

    void stop() override {
        if (_voice != 0) _output->stop(_voice);
        _voice = 0;
    }

    std::optional<QString> play(const QString& assetKey, double volume) override {
        stop();
        const QString path = SoundPlayerPlugin::assetPath(_assetDir, assetKey);
        if (path.isEmpty()) return QStringLiteral("not an asset: ") + assetKey;
        platform::media::PlayOptions options;
        options.volume = float(std::clamp(volume, 0.0, 1.0));
        options.channel = _channel;
        // A replaced sound was stopped, and a stopped one never reports its end.
        options.onFinished = [alive = std::weak_ptr<bool>(_alive), this] {
            // The output is shared and can outlive this player. `_alive` goes with the player, so
            // a late report ends here before it touches `this`.
            if (alive.expired()) return;
            // Cleared before the callback runs: a callback that plays the next sound sets a new
            // id, which must not be wiped afterwards.
            _voice = 0;
            // The copy keeps the function alive if it replaces itself through `setOnFinished`.
            if (const auto callback = _onFinished) callback();
        };
        const auto result = _output->play(path, options);
        if (!result.ok()) return QStringLiteral("cannot play ") + assetKey + QStringLiteral(": ") + result.status.message();
        _voice = result.voice;
        return std::nullopt;
    }

    bool isPlaying() const override { return _voice != 0 && _output->isPlaying(_voice); }

    void setOnFinished(std::function<void()> onFinished) override { _onFinished = std::move(onFinished); }

private:
    std::shared_ptr<platform::media::SoundOutput> _output;
    QString _assetDir;
    AudioChannel _channel;
    // Zero means there is no voice to stop or ask about; a failed `play` leaves it so.
    int _voice = 0;
    std::function<void()> _onFinished;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace

SoundPlayerPlugin::SoundPlayerPlugin(std::shared_ptr<platform::media::SoundOutput> output, QString assetDir)
    : _output(std::move(output)), _assetDir(std::move(assetDir)) {}

std::shared_ptr<engine::SoundPlayer> SoundPlayerPlugin::createPlayer() {
    return std::make_shared<Player>(_output, _assetDir, AudioChannel::Effect);
}

std::shared_ptr<engine::SoundPlayer> SoundPlayerPlugin::createVoicePlayer() {
    return std::make_shared<Player>(_output, _assetDir, AudioChannel::Voice);
}

QString SoundPlayerPlugin::assetPath(const QString& assetDir, const QString& assetKey) {
    if (assetKey.isEmpty() || assetDir.isEmpty() || QDir::isAbsolutePath(assetKey)) return {};
    // Cleaning folds inner steps first: "a/../b.wav" becomes "b.wav" and is accepted,
    // "a/../../b.wav" becomes "../b.wav" and is refused.
    const QString cleaned = QDir::cleanPath(assetKey);
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../"))) return {};
    return QDir(assetDir).filePath(cleaned);
}

} // namespace vesk::host
