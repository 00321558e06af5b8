/*
 * Turns launches, links, opened files and reopen requests into window activation, messages to the
 * library and transcriptions. handleLaunchRequest sorts a request and hands its parts to the other
 * methods. Link messages go over the menu bar channel, which exists once
 * applicationDidFinishLaunching has been given a messenger; before that a link can still raise the
 * window, but its message is dropped. Files do not need that channel: the bridge starts them or
 * buffers them until the library is ready.
 */
#include "host/app_delegate.h"

#include "contract/channels.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "host/file_transcription_bridge.h"
#include "host/main_window.h"
#include "host/channels/modifier_key_plugin.h"
#include "host/url_router.h"
#include "platform/application_shell.h"
#include "platform/platform.h"
#include "platform/single_instance.h"

namespace vesk::host {

using namespace contract;

// Keeps references only, so the arguments and the platform's shell must outlive the delegate.
AppDelegate::AppDelegate(platform::Platform& platform, engine::Scheduler& scheduler, MainWindow& window,
                         FileTranscriptionBridge& bridge)
    : _platform(platform), _scheduler(scheduler), _shell(platform.shell()), _window(window), _bridge(bridge) {}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching(engine::BinaryMessenger* messenger) {
    if (!messenger) return;
    // A second call keeps the existing plug-in but replaces the menu bar channel.
    if (!_modifierKeys)
        _modifierKeys = std::make_unique<ModifierKeyPlugin>(*messenger, _platform.modifierKeys(),
                                                            _platform.permissions(), _scheduler);
    // Host to library only: no call handler on this side.
    _menuBarChannel =
        std::make_unique<engine::MethodChannel>(*messenger, QString::fromLatin1(menu_bar_navigation::kChannel));
}

void AppDelegate::handleLaunchRequest(const platform::LaunchRequest& request) {
    // A reopen ends here: files or links in the same request are not looked at.
    if (request.isReopen()) {
        applicationShouldHandleReopen(_window.isVisible());
        return;
    }
    if (!request.files.isEmpty()) openFiles(request.files);
    for (const QString& url : request.urls) handleUrl(url);
}

void AppDelegate::handleUrl(const QString& text) {
    const UrlRoute route = routeUrl(text);
    // Leaves before the log line, so an ignored link is not written down even in redacted form.
    if (route.action == UrlRoute::Action::Ignore) return;
    engine::logLine(QStringLiteral("[AppDelegate] Received URL: %1 → route: %2").arg(redactedUrl(text), route.route));
    switch (route.action) {
    case UrlRoute::Action::BringForward:
        bringWindowToFront();
        // The library gets the full link; only the log line above has the redacted text.
        if (_menuBarChannel)
            _menuBarChannel->invokeWithoutReply(menu_bar_navigation::kOnDeepLink, engine::EncodableValue(text));
        break;
    case UrlRoute::Action::ChangeLanguage:
        // A link without a code sends nothing. Unlike BringForward, this route and the update
        // check leave the window where it is.
        if (!route.code.isEmpty() && _menuBarChannel)
            _menuBarChannel->invokeWithoutReply(menu_bar_navigation::kChangeLanguage,
                                                engine::EncodableValue(route.code));
        break;
    case UrlRoute::Action::CheckUpdates:
        if (_menuBarChannel) _menuBarChannel->invokeWithoutReply(menu_bar_navigation::kCheckUpdates);
        break;
    case UrlRoute::Action::Unknown:
        engine::logLine(QStringLiteral("[AppDelegate] Unknown veskvoice route: ") + route.route);
        break;
    case UrlRoute::Action::Ignore: break;
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) return true;
    bringWindowToFront();
    return true;
}

void AppDelegate::openFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    QStringList quoted;
    for (const QString& path : paths) quoted << QLatin1Char('"') + path + QLatin1Char('"');
    engine::logLine(QStringLiteral("[AppDelegate] Finder file-open: [%1]").arg(quoted.join(QStringLiteral(", "))));
    // The window itself comes forward when the bridge starts a transcription.
    _shell.setActivationPolicy(platform::ActivationPolicy::Regular);
    _shell.activateIgnoringOtherApps();
    for (const QString& path : paths) {
        // Asked again for each path, so when the library becomes ready midway, the earlier files
        // are buffered and the later ones start directly.
        if (_bridge.libraryReady()) {
            _bridge.startTranscription(path);
        } else {
            engine::logLine(QStringLiteral("[FileTranscription] Library not ready yet; buffering ") + path);
            _bridge.appendPendingFile(path);
        }
    }
}

void AppDelegate::bringWindowToFront() {
    _shell.setActivationPolicy(platform::ActivationPolicy::Regular);
    _window.orderFront();
    _window.makeKey();
    _shell.activateIgnoringOtherApps();
}

} // namespace vesk::host
