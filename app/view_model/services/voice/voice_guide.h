#pragma once

#include "engine/change_notifier.h"
#include "engine/completer.h"

#include <QString>

#include <map>
#include <memory>
#include <set>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class SoundPlayer;
class SoundPlayers;
} // namespace engine

// The spoken guide of the sign-in and setup screens: short voice lines from the asset folder
// ("voice/<id>.mp3", captions in "voice/lines.json"), the intro music ducked while it speaks,
// and a mute setting it shares with the host's intro through "voice_guide_muted".
class VoiceGuide final : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // `assetDir` is the library's asset folder; `sounds` the host's playback (null: silent).
    // Loading starts at once.
    VoiceGuide(QString assetDir, std::shared_ptr<engine::SoundPlayers> sounds, QObject* parent = nullptr);
    ~VoiceGuide() override;

    // Plays the line when the guide is active, knows the line, has its clip (or knows no clips
    // at all) and the stored setting is not muted. Only one line plays at a time.
    QCoro::Task<void> say(QString id);
    // say() the first time the id is asked for in this run; later asks do nothing.
    QCoro::Task<void> sayOnce(QString id);
    void stop();
    // Quiet before the microphone listens: the line stops and the intro music ends.
    void quietForMic();
    void activate();
    void retire();
    void toggleMute();

    [[nodiscard]] const std::map<QString, QString>& lines() const { return _lines; }
    [[nodiscard]] const std::set<QString>& clips() const { return _clips; }
    [[nodiscard]] bool speaking() const { return _speaking; }
    [[nodiscard]] bool muted() const { return _muted; }
    [[nodiscard]] bool active() const { return _active; }
    // Completes once loading has finished.
    [[nodiscard]] engine::Future<bool> ready() const { return _ready.future(); }

private:
    QCoro::Task<void> load();
    void loadLines();
    void loadClips();
    void clipEnded();
    engine::SoundPlayer* player();

    QString _voiceDir;
    std::shared_ptr<engine::SoundPlayers> _sounds;
    std::shared_ptr<engine::SoundPlayer> _player;
    std::map<QString, QString> _lines;
    std::set<QString> _clips;
    std::set<QString> _said;
    bool _speaking = false;
    bool _muted = false;
    bool _active = true;
    engine::Completer<bool> _ready;
};

} // namespace vesk
