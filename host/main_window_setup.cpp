#include "host/main_window_setup.h"

#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "engine/scheduler.h"
#include "host/channels/host_channels.h"
#include "host/file_transcription_bridge.h"
#include "host/main_window.h"
#include "host/plugins/preferences_plugin.h"
#include "host/plugins/url_launcher_plugin.h"
#include "host/voice_intro_seam.h"
#include "host/window_manager_plugin.h"
#include "platform/platform.h"

#include <QPointer>

namespace vesk::host {

using namespace std::chrono_literals;

void registerMicLevelPlugin(engine::BinaryMessenger&) {}
void initializeDictationOverlay(engine::BinaryMessenger&) {}
void setupMenuBarItem(MainWindow&) {}

MainWindowSetup::MainWindowSetup(MainWindow& window, platform::Platform& platform, platform::KeyValueStore& store,
                                 engine::Scheduler& scheduler, FileTranscriptionBridge& bridge, VoiceIntroSeam& intro)
    : _window(window), _platform(platform), _store(store), _scheduler(scheduler), _bridge(bridge), _intro(intro) {}

MainWindowSetup::~MainWindowSetup() {
    for (auto& channel : _channels) channel->removeMethodCallHandler();
}

void MainWindowSetup::run(QWidget* engineView, engine::BinaryMessenger& messenger, engine::PluginRegistry& plugins) {
    _window.setEngineView(engineView);
    registerPublishedPlugins(plugins);
    // The zoom button and full screen are already gone: MainWindow drops them before its first show.
    _hostChannels = std::make_unique<HostChannels>(messenger, _platform, _store, _scheduler);
    registerMicLevelPlugin(messenger);
    initializeDictationOverlay(messenger);
    _bridge.initialize(messenger);
    setupMenuBarItem(_window);
    _intro.registerWith(messenger, _window);

    _window.setAlpha(0.0);
    if (_intro.shouldShow()) {
        _scheduler.post([this, window = QPointer<MainWindow>(&_window)] {
            if (window) _intro.start(*window);
        });
    }
    _window.scheduleRevealFallback(_scheduler, 6000ms, [this] { return _intro.window() != nullptr; });
}

void MainWindowSetup::registerPublishedPlugins(engine::PluginRegistry& plugins) {
    // Deep links, sounds, updater, device information, file dialogs, hot keys, version,
    // analytics, screens, preferences and URL opening register here as they are built.
    plugins.provide<engine::WindowManager>(
        std::make_shared<WindowManagerPlugin>(_window, _platform.windows(), _scheduler));
    plugins.provide<engine::Preferences>(std::make_shared<PreferencesPlugin>(_store));
    plugins.provide<engine::UrlLauncher>(std::make_shared<UrlLauncherPlugin>());
}

void MainWindowSetup::openUnbuiltChannel(engine::BinaryMessenger& messenger, const char* name) {
    auto channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(name));
    channel->setMethodCallHandler([](const engine::MethodCall&, engine::MethodResponder reply) { reply.notImplemented(); });
    _channels.push_back(std::move(channel));
}

} // namespace vesk::host
