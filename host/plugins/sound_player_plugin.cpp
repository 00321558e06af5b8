#include "host/plugins/sound_player_plugin.h"

#include "platform/media/audio_sink_output.h"
#include "platform/media/capturing_sound_output.h"

#include <QDir>

namespace vesk::host {

namespace {

class Player final : public engine::SoundPlayer {
public:
    Player(std::shared_ptr<platform::media::SoundOutput> output, QString assetDir)
        : _output(std::move(output)), _assetDir(std::move(assetDir)) {}
    ~Player() override { stop(); }

    void stop() override {
        if (_voice != 0) _output->stop(_voice);
        _voice = 0;
    }

    std::optional<QString> play(const QString& assetKey, double volume) override {
        stop();
        const QString path = SoundPlayerPlugin::assetPath(_assetDir, assetKey);
        if (path.isEmpty()) return QStringLiteral("not an asset: ") + assetKey;
        const auto result = _output->play(path, float(std::clamp(volume, 0.0, 1.0)));
        if (!result.ok()) return QStringLiteral("cannot play ") + assetKey + QStringLiteral(": ") + result.error;
        _voice = result.voice;
        return std::nullopt;
    }

    bool isPlaying() const override { return _voice != 0 && _output->isPlaying(_voice); }

private:
    std::shared_ptr<platform::media::SoundOutput> _output;
    QString _assetDir;
    int _voice = 0;
};

} // namespace

SoundPlayerPlugin::SoundPlayerPlugin(std::shared_ptr<platform::media::SoundOutput> output, QString assetDir)
    : _output(std::move(output)), _assetDir(std::move(assetDir)) {}

std::shared_ptr<engine::SoundPlayer> SoundPlayerPlugin::createPlayer() {
    return std::make_shared<Player>(_output, _assetDir);
}

QString SoundPlayerPlugin::assetPath(const QString& assetDir, const QString& assetKey) {
    if (assetKey.isEmpty() || assetDir.isEmpty() || QDir::isAbsolutePath(assetKey)) return {};
    const QString cleaned = QDir::cleanPath(assetKey);
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../"))) return {};
    return QDir(assetDir).filePath(cleaned);
}

std::shared_ptr<platform::media::SoundOutput> createSoundOutput(bool headless, engine::Scheduler& scheduler) {
    if (headless) return std::make_shared<platform::media::CapturingSoundOutput>(scheduler);
    return std::make_shared<platform::media::AudioSinkOutput>(scheduler);
}

} // namespace vesk::host
