#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QWidget;

namespace vesk::engine {
class BinaryMessenger;
class EncodableValue;
class MethodChannel;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
class KeyValueStore;
}
namespace vesk::platform::media {
class AudioEngine;
}

namespace vesk::host {

class IntroMusic;
class MainWindow;

// Stands where the voice intro will: it owns `voice_onboarding` and answers the library from
// what an intro stored (result, mute) and for the music bed (duck, end), and tells the set-up
// that no intro window is on screen. The intro window itself replaces start() and window().
class VoiceIntroSeam {
public:
    // Volumes of the music bed.
    static constexpr float kMusicVolume = 0.06f;       // while the intro window is open
    static constexpr float kMusicDuckedVolume = 0.03f; // under a voice line
    static constexpr float kMusicBedVolume = 0.025f;   // under the main window
    static constexpr std::chrono::milliseconds kDuckRamp{400};
    static constexpr std::chrono::milliseconds kEndFade{2500};
    static constexpr std::chrono::milliseconds kMuteRamp{500};
    static constexpr std::chrono::milliseconds kSwell{2000};

    // `audio` may be null: there is no music then.
    VoiceIntroSeam(platform::KeyValueStore& store, engine::Scheduler& scheduler,
                   std::shared_ptr<platform::media::AudioEngine> audio, QString assetDir);
    ~VoiceIntroSeam();
    void registerWith(engine::BinaryMessenger& messenger, MainWindow& window);
    [[nodiscard]] bool shouldShow() const { return false; }
    void start(MainWindow&) {}
    // The open intro window; none while no intro shows.
    [[nodiscard]] QWidget* window() const { return nullptr; }

    // {"done", "name", "language", "skipped"} as the store holds them now.
    [[nodiscard]] engine::EncodableValue introResult(bool skipped) const;
    [[nodiscard]] bool muted() const { return _muted; }
    [[nodiscard]] bool musicDucked() const { return _musicDucked; }
    // The music of the run, none before startMusic() and after stopMusic().
    [[nodiscard]] IntroMusic* music() const { return _music.get(); }
    // The volume the music should have now.
    [[nodiscard]] float currentMusicTarget() const;
    // The lead-in and loop of the voice folder, swelling in from silence; ends music already playing.
    void startMusic();
    // Ends the music at once (0) or after a fade.
    void stopMusic(std::chrono::milliseconds fade);
    void toggleMute();

private:
    platform::KeyValueStore& _store;
    engine::Scheduler& _scheduler;
    std::shared_ptr<platform::media::AudioEngine> _audio;
    QString _assetDir;
    std::unique_ptr<engine::MethodChannel> _channel;
    QPointer<MainWindow> _mainWindow;
    bool _muted = false;
    bool _musicDucked = false;
    std::unique_ptr<IntroMusic> _music;
    // Instances taken by stopMusic, alive until their fade has ended.
    std::vector<std::unique_ptr<IntroMusic>> _fading;
};

} // namespace vesk::host
