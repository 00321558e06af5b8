/*
 * Assembles the main window's surroundings in one pass: run fills the plug-in registry, builds the
 * channels, overlay, microphone level plug-in and menu item, and connects them by signals. Later
 * parts draw on earlier ones, so the order in run matters: the overlay reads the user from the
 * channels, and the menu item needs the channels' menu and the overlay. These parts are owned
 * here, while the window, platform, store, scheduler, bridge and intro are references that must
 * stay alive while they are used.
 */
#include "host/main_window_setup.h"

#include "engine/log.h"
#include "engine/plugin_registry.h"
#include "engine/scheduler.h"
#include "host/channels/host_channels.h"
#include "host/channels/user_sync_store.h"
#include "host/file_transcription_bridge.h"
#include "host/helper/accessibility_helper.h"
#include "host/main_window.h"
#include "host/dictation/overlay_services.h"
#include "host/plugins/device_info_plugin.h"
#include "host/plugins/file_dialogs_plugin.h"
#include "host/plugins/hot_keys_plugin.h"
#include "host/channels/mic_level_plugin.h"
#include "host/plugins/preferences_plugin.h"
#include "host/plugins/url_launcher_plugin.h"
#include "host/updater/updater_plugin.h"
#include "host/updater/updater_prompts.h"
#include "host/voice_intro/voice_intro_controller.h"
#include "host/window_manager_plugin.h"
#include "platform/media/audio_recorder.h"
#include "platform/platform.h"

#include "platform/key_value_store.h"

#include <QMenu>
#include <QPointer>

namespace vesk::host {

using namespace std::chrono_literals;

namespace {
// Set once the no-tray notice was shown: it is said once, not at every close.
constexpr const char* kNoTrayHintKey = "no_tray_close_hint_shown";
} // namespace

MainWindowSetup::MainWindowSetup(MainWindow& window, platform::Platform& platform, platform::KeyValueStore& store,
                                 engine::Scheduler& scheduler, FileTranscriptionBridge& bridge, VoiceIntroController& intro,
                                 WindowLevels& levels, QString assetDir, MenuBarItem::Actions menuActions)
    : _window(window), _platform(platform), _store(store), _scheduler(scheduler), _bridge(bridge), _intro(intro),
      _levels(levels),
      _assetDir(std::move(assetDir)), _menuActions(std::move(menuActions)) {}

// Defaulted here, where the types held by unique_ptr are complete; the header just declares them.
// Members go in reverse order of declaration, so the menu item and the overlay are destroyed
// before the channels they refer to.
MainWindowSetup::~MainWindowSetup() = default;

void MainWindowSetup::run(QWidget* engineView, engine::BinaryMessenger& messenger, engine::PluginRegistry& plugins) {
    _window.setEngineView(engineView);
    registerPublishedPlugins(plugins);
    // The zoom button and full screen are already gone: MainWindow drops them before its first show.
    _hostChannels = std::make_unique<HostChannels>(messenger, _platform, _store, _scheduler);
    _helper = std::make_shared<AccessibilityHelper>(_platform, _scheduler, _levels);
    _hostChannels->setHelperPanel(_helper);
    initializeDictationOverlay(messenger, plugins);
    _micLevel = std::make_unique<MicLevelPlugin>(messenger, _platform.permissions(), _platform.audioInputs(),
                                                 _scheduler, [kind = _platform.kind(), &scheduler = _scheduler] {
                                                     return platform::media::createAudioRecorder(kind, scheduler);
                                                 });
    _bridge.initialize(messenger);
    setupMenuBarItem();
    _intro.registerWith(messenger, _window, _overlay.get());

    // The fallback below acts on a window whose alpha is still 0; without this line it could find
    // the default of 1 and do nothing.
    _window.setAlpha(0.0);
    if (_intro.shouldShow(_hostChannels->userSync())) {
        // The start goes through the scheduler instead of being called directly. The QPointer
        // covers the window alone, so this object must still exist when the task runs.
        _scheduler.post([this, window = QPointer<MainWindow>(&_window)] {
            if (window) _intro.start(*window);
        });
    }
    // The intro is looked up when the 6 s are over: if its window exists then, the main window is
    // left as it is and the fallback does not try again.
    _window.scheduleRevealFallback(_scheduler, 6000ms, [this] { return _intro.window() != nullptr; });
}

// Each plug-in is registered under the engine interface it implements, not its own class. The
// registry gets the shared pointers; no copy is kept here.
void MainWindowSetup::registerPublishedPlugins(engine::PluginRegistry& plugins) {
    // The sound players register with the engine itself (HostApplication), before the library starts.
    plugins.provide<engine::WindowManager>(
        std::make_shared<WindowManagerPlugin>(_window, _platform.windows(), _scheduler));
    plugins.provide<engine::Preferences>(std::make_shared<PreferencesPlugin>(_store));
    plugins.provide<engine::UrlLauncher>(std::make_shared<UrlLauncherPlugin>());
    plugins.provide<engine::HotKeys>(std::make_shared<HotKeysPlugin>(_platform.hotKeys()));
    plugins.provide<engine::DeviceInfo>(std::make_shared<DeviceInfoPlugin>());
    plugins.provide<engine::FileDialogs>(std::make_shared<FileDialogsPlugin>(_platform.fileChooser()));
    plugins.provide<engine::Updater>(std::make_shared<UpdaterPlugin>(
        _scheduler, std::make_shared<DialogUpdaterPrompts>(), UpdaterPlugin::defaultOptions()));
}

void MainWindowSetup::setupMenuBarItem() {
    _menuBarItem = MenuBarItem::setup(_platform.statusArea(), _hostChannels->menu(), _assetDir, _menuActions);
    QObject::connect(_menuBarItem.get(), &MenuBarItem::pastePreviousTranscriptRequested, _overlay.get(),
                     &DictationOverlayController::pasteLastTranscription);
    QObject::connect(_menuBarItem.get(), &MenuBarItem::transcribeFileRequested, _menuBarItem.get(),
                     [this] { _bridge.presentOpenPanel(); });
    // Quitting must not hang on a tray: the shortcut works in the main window too.
    _window.addAction(_menuBarItem->quitAction());
    // Without a tray the menu opens from the hover card.
    QObject::connect(_overlay.get(), &DictationOverlayController::hoverCardMenuRequested, _menuBarItem.get(),
                     [item = _menuBarItem.get()](QPoint at) {
                         if (!item->inTray()) item->menu()->popup(at);
                     });
    // Without a tray a closed window leaves only the pill: the first close says how to get back.
    QObject::connect(&_window, &MainWindow::onClosedByUser, _menuBarItem.get(), [this] {
        // Whatever is stored under the key counts as shown. The key is written before the notice
        // appears, and the result is ignored: a failed write just means the notice comes again at
        // the next close.
        if (_menuBarItem->inTray() || _store.read(QString::fromLatin1(kNoTrayHintKey))) return;
        (void)_store.write(QString::fromLatin1(kNoTrayHintKey), QStringLiteral("true"));
        Notice notice;
        notice.kind = NoticeKind::Info;
        notice.title = QStringLiteral("VeskVoice is still running");
        notice.message = QStringLiteral("Right-click the pill for the menu. Ctrl+Q in the window quits.");
        notice.duration = 8s;
        _overlay->showNotice(std::move(notice));
    });
}

void MainWindowSetup::initializeDictationOverlay(engine::BinaryMessenger& messenger, engine::PluginRegistry& plugins) {
    UserSyncStore& users = _hostChannels->userSync();
    // The lambda asks the store anew at each call instead of fixing the user at setup. It refers
    // into the channels, which must outlive the overlay.
    _overlay = std::make_unique<DictationOverlayController>(makeDictationOverlayServices(
        _platform, _scheduler, [&users] { return users.cachedUser(); }, plugins, _assetDir, _levels));
    QObject::connect(_overlay.get(), &DictationOverlayController::onTranscriptionUpdate, _overlay.get(),
                     [this, menu = QPointer<MenuModel>(&_hostChannels->menu())] {
                         // The menu changes in a task of its own, not inside the overlay's signal;
                         // the model may be gone by then, hence the QPointer.
                         _scheduler.post([menu] {
                             if (menu) menu->showLastTranscriptionItem();
                         });
                     });
    // Runs after the connection is made, so an update sent during initialization is not missed.
    _overlay->initialize(messenger);
}

} // namespace vesk::host
