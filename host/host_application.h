#pragma once

#include "engine/engine.h"
#include "host/app_delegate.h"
#include "host/file_transcription_bridge.h"
#include "host/main_window.h"
#include "host/main_window_setup.h"
#include "host/pill/window_levels.h"
#include "host/voice_intro/voice_intro_controller.h"
#include "platform/key_value_store.h"

#include <QString>

#include <memory>

namespace vesk::platform {
class Platform;
struct LaunchRequest;
} // namespace vesk::platform
namespace vesk::platform::media {
class AudioEngine;
}

namespace vesk::host {

// Everything the host program owns, in the order it is built.
class HostApplication {
public:
    // `storePath`: the shared store's file, by default in the user's config folder.
    HostApplication(platform::Platform& platform, engine::Scheduler& scheduler, QString assetDir,
                    QString storePath = platform::KeyValueStore::defaultPath());
    ~HostApplication();

    // Sets up the main window, finishes launching, then (on the event loop) starts the
    // library at `libraryPath` and handles this start's own request.
    void start(const platform::LaunchRequest& initial, const QString& libraryPath);

    [[nodiscard]] AppDelegate& delegate() { return _delegate; }
    [[nodiscard]] MainWindow& window() { return _window; }
    [[nodiscard]] engine::Engine& engine() { return _engine; }
    [[nodiscard]] FileTranscriptionBridge& bridge() { return _bridge; }
    [[nodiscard]] platform::KeyValueStore& store() { return _store; }
    // The process's one sound output: the library's sounds, the notices' and the intro's.
    [[nodiscard]] platform::media::AudioEngine& audio() { return *_audio; }
    [[nodiscard]] VoiceIntroController& intro() { return _intro; }
    [[nodiscard]] WindowLevels& windowLevels() { return _levels; }
    // The channels' menu model and user cache; none before start().
    [[nodiscard]] HostChannels* channels() const { return _setup.hostChannels(); }
    // The tray item; none before start() and none without a tray.
    [[nodiscard]] MenuBarItem* menuBarItem() const { return _setup.menuBarItem(); }
    [[nodiscard]] MenuBarItem* trayMenu() const { return _setup.trayMenu(); }
    // The pill's controller; none before start().
    [[nodiscard]] DictationOverlayController* overlay() const { return _setup.overlay(); }

    // The asset folder: $VESK_ASSET_DIR, else share/veskvoice/assets of the install tree,
    // else the source tree's assets.
    // Registers the font files of `folder` for the process; returns how many were taken.
    static int registerFonts(const QString& folder);
    [[nodiscard]] static QString defaultAssetDir();

private:
    platform::Platform& _platform;
    engine::Scheduler& _scheduler;
    platform::KeyValueStore _store;
    std::shared_ptr<platform::media::AudioEngine> _audio;
    WindowLevels _levels;
    MainWindow _window;
    FileTranscriptionBridge _bridge;
    VoiceIntroController _intro;
    QWidget* _engineView;
    engine::Engine _engine;
    MainWindowSetup _setup;
    AppDelegate _delegate;
};

} // namespace vesk::host
