/*
 * Builds the host's parts, wires them together and starts them. The constructor only connects
 * objects; start() runs the window setup, provides the engine's plugins and finishes launching,
 * then posts the library load and the first request to the scheduler. Links from the tray, the
 * pill and launch requests all end in _delegate, while the bridge's notices go to the pill's
 * overlay.
 */
#include "host/host_application.h"

#include "engine/fonts.h"
#include "engine/log.h"
#include "engine/motion_preference.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/reduce_motion.h"
#include "engine/scheduler.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/plugins/sound_player_plugin.h"
#include "platform/media/audio_engine.h"
#include "platform/application_shell.h"
#include "platform/desktop/portal_motion.h"
#include "platform/platform.h"
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

namespace vesk::host {

// Members are built in the order the header declares them, so moving one there can break this
// list. _intro has to receive assetDir before _engine moves it away, and _setup therefore reads
// the folder back from the engine's options. The callbacks given to _bridge and _setup use members
// built later, so they must not run during construction.
HostApplication::HostApplication(platform::Platform& platform, engine::Scheduler& scheduler, QString assetDir,
                                 QString storePath)
    : _platform(platform), _scheduler(scheduler), _store(std::move(storePath)),
      _audio(platform::media::createAudioEngine(platform.kind() == platform::BackendKind::Headless, scheduler)),
      _window(platform.shell(), platform.windows()),
      _bridge([this] { _delegate.bringWindowToFront(); },
              FileTranscriptionBridge::Options{&platform.fileChooser(),
                                               [&platform] { platform.shell().activateIgnoringOtherApps(); },
                                               {},
                                               [this](Notice notice) {
                                                   // There is no overlay before start(); a notice that
                                                   // comes earlier is dropped.
                                                   if (auto* overlay = _setup.overlay()) overlay->showNotice(std::move(notice));
                                               }}),
      _intro(platform, _store, scheduler, _audio, assetDir, _levels), _engineView(new QWidget(&_window)),
      _engine(_engineView, engine::EngineOptions{std::move(assetDir), QCoreApplication::arguments(), &scheduler}),
      _setup(_window, platform, _store, scheduler, _bridge, _intro, _levels, _engine.options().assetDir,
             MenuBarItem::Actions{[this](const QUrl& link) { _delegate.handleUrl(link.toString()); },
                                  [] {
                                      engine::logLine(QStringLiteral("[AppDelegate] Quitting"));
                                      // exit, not quit: quit first asks every window to close and
                                      // is refused while one stays shown, as the pill may.
                                      QCoreApplication::exit(0);
                                  }}),
      _delegate(platform, scheduler, _window, _bridge) {
    _engineView->setObjectName(QStringLiteral("EngineView"));
}

// Destruction reverses the declaration order: _delegate and _setup go before the _engine, _window
// and _store they were given. The engine view is a child of _window, which deletes it after
// _engine is gone.
HostApplication::~HostApplication() = default;

void HostApplication::start(const platform::LaunchRequest& initial, const QString& libraryPath) {
    registerFonts(_engine.options().assetDir + QStringLiteral("/fonts"));
    // Has to come before the connection below, because this call creates the overlay it connects
    // to.
    _setup.run(_engineView, _engine.messenger(), _engine.plugins());
    // The pill's "Open Vesk" and "History" go through the same handler as every veskvoice:// link.
    QObject::connect(_setup.overlay(), &DictationOverlayController::openLink, _setup.overlay(),
                     [this](const QString& url) { _delegate.handleUrl(url); });
    // Registered here, where the engine's asset folder is known.
    _engine.plugins().provide<engine::SoundPlayers>(
        std::make_shared<SoundPlayerPlugin>(_audio, _engine.options().assetDir));
    // The desktop's reduce-motion setting, for the pill and the library alike.
    auto motion = std::make_shared<platform::PortalMotion>();
    // Shares the pointer first; the next line moves it away.
    engine::MotionPreference::instance().follow(motion);
    _engine.plugins().provide<engine::ReduceMotion>(std::move(motion));
    _delegate.applicationDidFinishLaunching(&_engine.messenger());
    engine::logLine(QStringLiteral("[AppDelegate] Launch finished (%1)")
                        .arg(QString::fromLatin1(platform::backendName(_platform.kind()))));
    // Posted, so start() returns before the library loads, by which time the plugins above are
    // provided. The task captures this, so the object must outlive it.
    _scheduler.post([this, libraryPath] {
        // Without the library the window still appears through the reveal fallback.
        (void)_engine.loadLibrary(libraryPath);
    });
    // Posted after the library load; a request that merely reopens is skipped.
    if (!initial.isReopen()) _scheduler.post([this, initial] { _delegate.handleLaunchRequest(initial); });
}

int HostApplication::registerFonts(const QString& folder) {
    // The process's fonts serve the library's screens and the host's own views alike.
    QStringList refused;
    const int added = engine::registerFonts(folder, &refused);
    // A refused font is only logged and does not stop the start.
    for (const QString& name : refused)
        engine::logLine(QStringLiteral("[AppDelegate] Could not register the font ") + name);
    return added;
}

QString HostApplication::defaultAssetDir() {
    QString fromEnv = qEnvironmentVariable("VESK_ASSET_DIR");
    // Taken as it stands, without checking that the folder exists.
    if (!fromEnv.isEmpty()) return fromEnv;
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/veskvoice/assets");
    // Resolves the "..": a program in /usr/bin gets /usr/share/veskvoice/assets.
    if (QFileInfo(installed).isDir()) return QFileInfo(installed).canonicalFilePath();
    return QStringLiteral(VESK_SOURCE_ASSET_DIR);
}

} // namespace vesk::host
