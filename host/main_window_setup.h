#pragma once

#include "host/tray/menu_bar_item.h"

#include <QString>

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

class AccessibilityHelper;
class DictationOverlayController;
class FileTranscriptionBridge;
class HostChannels;
class MainWindow;
class MicLevelPlugin;
class VoiceIntroController;
class WindowLevels;

// What the main window builds around itself once: the engine's view, the published
// plug-ins (the updater among them), the host's channels, the file-transcription bridge, the
// tray item and the intro, and the start at alpha 0 with the 6 s reveal fallback.
class MainWindowSetup {
public:
    MainWindowSetup(MainWindow& window, platform::Platform& platform, platform::KeyValueStore& store,
                    engine::Scheduler& scheduler, FileTranscriptionBridge& bridge, VoiceIntroController& intro,
                    WindowLevels& levels,
                    QString assetDir, MenuBarItem::Actions menuActions);
    ~MainWindowSetup();

    void run(QWidget* engineView, engine::BinaryMessenger& messenger, engine::PluginRegistry& plugins);
    // The storage, update-status, permission and login-item channels with the menu model; none before run().
    [[nodiscard]] HostChannels* hostChannels() const { return _hostChannels.get(); }
    // The pill's controller; none before run().
    [[nodiscard]] DictationOverlayController* overlay() const { return _overlay.get(); }
    // The tray item; none before run() and none when the desktop has no tray.
    [[nodiscard]] MenuBarItem* menuBarItem() const {
        return _menuBarItem && _menuBarItem->inTray() ? _menuBarItem.get() : nullptr;
    }
    // The tray menu's commands, there with or without a tray; none before run().
    [[nodiscard]] MenuBarItem* trayMenu() const { return _menuBarItem.get(); }

private:
    void registerPublishedPlugins(engine::PluginRegistry& plugins);
    void initializeDictationOverlay(engine::BinaryMessenger& messenger, engine::PluginRegistry& plugins);
    void setupMenuBarItem();

    MainWindow& _window;
    platform::Platform& _platform;
    platform::KeyValueStore& _store;
    engine::Scheduler& _scheduler;
    FileTranscriptionBridge& _bridge;
    VoiceIntroController& _intro;
    WindowLevels& _levels;
    QString _assetDir;
    MenuBarItem::Actions _menuActions;
    std::unique_ptr<HostChannels> _hostChannels;
    std::unique_ptr<DictationOverlayController> _overlay;
    std::unique_ptr<MenuBarItem> _menuBarItem;
    std::unique_ptr<MicLevelPlugin> _micLevel;
    std::shared_ptr<AccessibilityHelper> _helper;
};

} // namespace vesk::host
