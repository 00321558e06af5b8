#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace vesk::engine {
class BinaryMessenger;
class MethodChannel;
} // namespace vesk::engine
namespace vesk::platform {
class ApplicationShell;
struct LaunchRequest;
} // namespace vesk::platform

namespace vesk::host {

class FileTranscriptionBridge;
class MainWindow;

// The application's life cycle: launch, veskvoice:// links, reopen and files opened with it.
class AppDelegate {
public:
    AppDelegate(platform::ApplicationShell& shell, MainWindow& window, FileTranscriptionBridge& bridge);
    ~AppDelegate();

    // `messenger` is the engine's, or null when no engine runs; the URL handler works either way.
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

private:
    platform::ApplicationShell& _shell;
    MainWindow& _window;
    FileTranscriptionBridge& _bridge;
    std::unique_ptr<engine::MethodChannel> _menuBarChannel;
};

} // namespace vesk::host
