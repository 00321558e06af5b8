#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace vesk::engine {
class BinaryMessenger;
class MethodChannel;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
class ApplicationShell;
class Platform;
struct LaunchRequest;
} // namespace vesk::platform

namespace vesk::host {

class FileTranscriptionBridge;
class MainWindow;
class ModifierKeyPlugin;

// The application's life cycle: launch, veskvoice:// links, reopen and files opened with it.
class AppDelegate {
public:
    AppDelegate(platform::Platform& platform, engine::Scheduler& scheduler, MainWindow& window,
                FileTranscriptionBridge& bridge);
    ~AppDelegate();

    // Registers the modifier-key plug-in and opens `menu_bar_navigation`. `messenger` is the
    // engine's, or null when no engine runs; the URL handler works either way.
    void applicationDidFinishLaunching(engine::BinaryMessenger* messenger);
    // One start of the program (this one or a later one forwarded here).
    void handleLaunchRequest(const platform::LaunchRequest& request);
    void handleUrl(const QString& text);
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void openFiles(const QStringList& paths);
    [[nodiscard]] static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // Regular policy, window in front and focused, application active.
    void bringWindowToFront();
    [[nodiscard]] const engine::MethodChannel* menuBarChannel() const { return _menuBarChannel.get(); }
    [[nodiscard]] ModifierKeyPlugin* modifierKeyPlugin() const { return _modifierKeys.get(); }

private:
    platform::Platform& _platform;
    engine::Scheduler& _scheduler;
    platform::ApplicationShell& _shell;
    MainWindow& _window;
    FileTranscriptionBridge& _bridge;
    std::unique_ptr<engine::MethodChannel> _menuBarChannel;
    std::unique_ptr<ModifierKeyPlugin> _modifierKeys; // lives for the process
};

} // namespace vesk::host
