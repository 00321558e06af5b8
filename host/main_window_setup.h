#pragma once

#include <memory>
#include <vector>

class QWidget;

namespace vesk::engine {
class BinaryMessenger;
class MethodChannel;
class PluginRegistry;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
class KeyValueStore;
class Platform;
} // namespace vesk::platform

namespace vesk::host {

class FileTranscriptionBridge;
class HostChannels;
class MainWindow;
class VoiceIntroSeam;

// What the main window builds around itself once: the engine's view, the published
// plug-ins, the host's channels, the pill, the bridge, the tray item and the intro, and
// the start at alpha 0 with the 6 s reveal fallback.
class MainWindowSetup {
public:
    MainWindowSetup(MainWindow& window, platform::Platform& platform, platform::KeyValueStore& store,
                    engine::Scheduler& scheduler, FileTranscriptionBridge& bridge, VoiceIntroSeam& intro);
    ~MainWindowSetup();

    void run(QWidget* engineView, engine::BinaryMessenger& messenger, engine::PluginRegistry& plugins);
    // The storage, update-status, permission and login-item channels with the menu model; none before run().
    [[nodiscard]] HostChannels* hostChannels() const { return _hostChannels.get(); }

private:
    void registerPublishedPlugins(engine::PluginRegistry& plugins);
    void openUnbuiltChannel(engine::BinaryMessenger& messenger, const char* name);

    MainWindow& _window;
    platform::Platform& _platform;
    platform::KeyValueStore& _store;
    engine::Scheduler& _scheduler;
    FileTranscriptionBridge& _bridge;
    VoiceIntroSeam& _intro;
    std::vector<std::unique_ptr<engine::MethodChannel>> _channels;
    std::unique_ptr<HostChannels> _hostChannels;
};

// Seams where the microphone level, the pill and the tray item hook in once they exist.
void registerMicLevelPlugin(engine::BinaryMessenger& messenger);
void initializeDictationOverlay(engine::BinaryMessenger& messenger);
void setupMenuBarItem(MainWindow& window);

} // namespace vesk::host
