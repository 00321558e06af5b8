#pragma once

#include <memory>

class QWidget;

namespace vesk::engine {
class BinaryMessenger;
class PluginRegistry;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
class KeyValueStore;
class Platform;
} // namespace vesk::platform

namespace vesk::host {

class DictationOverlayController;
class FileTranscriptionBridge;
class HostChannels;
class MainWindow;
class VoiceIntroSeam;

// What the main window builds around itself once: the engine's view, the published
// plug-ins, the host's channels, the file-transcription bridge and the intro, and the start
// at alpha 0 with the 6 s reveal fallback.
class MainWindowSetup {
public:
    MainWindowSetup(MainWindow& window, platform::Platform& platform, platform::KeyValueStore& store,
                    engine::Scheduler& scheduler, FileTranscriptionBridge& bridge, VoiceIntroSeam& intro);
    ~MainWindowSetup();

    void run(QWidget* engineView, engine::BinaryMessenger& messenger, engine::PluginRegistry& plugins);
    // The storage, update-status, permission and login-item channels with the menu model; none before run().
    [[nodiscard]] HostChannels* hostChannels() const { return _hostChannels.get(); }
    // The pill's controller, also DictationOverlayController::shared(); none before run().
    [[nodiscard]] DictationOverlayController* overlay() const { return _overlay.get(); }

private:
    void registerPublishedPlugins(engine::PluginRegistry& plugins);
    void initializeDictationOverlay(engine::BinaryMessenger& messenger, engine::PluginRegistry& plugins);

    MainWindow& _window;
    platform::Platform& _platform;
    platform::KeyValueStore& _store;
    engine::Scheduler& _scheduler;
    FileTranscriptionBridge& _bridge;
    VoiceIntroSeam& _intro;
    std::unique_ptr<HostChannels> _hostChannels;
    std::unique_ptr<DictationOverlayController> _overlay;
};

} // namespace vesk::host
