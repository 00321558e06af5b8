#include "app/main.h"

#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view_model/services/app_window.h"
#include "app/view_model/services/deep_link_service.h"
#include "app/view_model/services/menu_bar_navigation_service.h"
#include "app/view_model/services/native_service.h"

#include "engine/async.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/navigator.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/deep_links.h"
#include "engine/plugins/hot_keys.h"
#include "engine/plugins/window_manager.h"

#include <QCoroTask>
#include <QVBoxLayout>

#include <exception>

namespace vesk {

namespace {

void log(const QString& line) { engine::logLine(line); }

// Start-up steps whose controllers arrive later; each does nothing until its controller exists.
void initAnalytics() {}
void initBackend() {}
void startConfigAuthListener() {}
void initUpdateService() {}
void checkForUpdates() {}
// Completes a browser sign-in through the backend client; without one no session results.
QCoro::Task<bool> restoreSessionFromLink(QUrl) { co_return false; }

QCoro::Task<bool> isIntroActive() {
    if (NativeService::messenger() == nullptr) co_return false;
    const engine::MethodChannel channel(*NativeService::messenger(), QStringLiteral("voice_onboarding"));
    auto call = channel.invoke("isIntroActive");
    const engine::MethodResult r = co_await call;
    const bool* active = r.ok() ? r.value.getIf<bool>() : nullptr;
    co_return active != nullptr && *active;
}

QCoro::Task<void> showWindowWhenReady(std::shared_ptr<engine::WindowManager> windows) {
    windows->setResizable(false);
    AppWindow::apply(windows.get());
    auto intro = isIntroActive();
    const bool introShown = co_await intro;
    // While the intro is on screen the host reveals the window itself.
    if (introShown) co_return;
    windows->setOpacity(1.0);
    windows->show();
    windows->focus();
}

QCoro::Task<void> handleDeepLink(QUrl uri) {
    log(QStringLiteral("Deep link received: ") + DeepLinkService::forLog(uri));
    if (!DeepLinkService::isAuthCallback(uri)) co_return;
    log(QStringLiteral("Auth deep link matched callback pattern"));
    if (navigatorKey().currentState() == nullptr) co_return;
    try {
        log(QStringLiteral("Restoring Supabase session from URL..."));
        auto restore = restoreSessionFromLink(uri);
        const bool restored = co_await restore;
        if (!restored) co_return;
        log(QStringLiteral("Successfully restored Supabase session from deep link"));
    } catch (const std::exception& e) {
        log(QStringLiteral("Error restoring session from deep link: ") + QString::fromUtf8(e.what()));
    }
}

void forwardLink(DeepLinkService* deepLinks, const QString& text) {
    log(QStringLiteral("Forwarded link from native: ") + DeepLinkService::forLog(text));
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid() || uri.isEmpty()) {
        // QUrl's own error text repeats the link with its query.
        log(QStringLiteral("Error parsing forwarded deep link: not a valid URL"));
        return;
    }
    deepLinks->addUri(uri);
}

} // namespace

MyApp::MyApp(DeepLinkService* deepLinks, QWidget* parent) : QWidget(parent), _deepLinks(deepLinks) {
    setObjectName(QStringLiteral("MyApp"));
    setWindowTitle(QString::fromLatin1(kTitle));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    VeskTheme::lightTheme().applyTo(this);

    _navigator = new engine::Navigator(&Routes::generateRoute, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    navigatorKey().attach(_navigator);
    // The first page is shown at once, as every first page is.
    _navigator->push(Routes::generateInstantRoute(engine::RouteSettings{QString::fromLatin1(Routes::splashView), {}}));
}

MyApp::~MyApp() = default;

MyApp* MyApp::of(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (auto* app = qobject_cast<const MyApp*>(w)) return const_cast<MyApp*>(app);
    return nullptr;
}

void main(engine::EngineContext& context) {
    NativeService::setMessenger(&context.messenger());
    initAnalytics();
    if (auto hotKeys = context.plugins().find<engine::HotKeys>()) hotKeys->unregisterAll();
    try {
        initBackend();
        startConfigAuthListener();
    } catch (const std::exception& e) {
        log(QStringLiteral("Supabase initialization failed: ") + QString::fromUtf8(e.what()));
    }

    auto windows = context.plugins().find<engine::WindowManager>();
    if (windows) windows->ensureInitialized();
    initUpdateService();
    if (windows) {
        engine::WindowOptions options;
        options.size = AppWindow::size();
        options.center = true;
        options.transparentBackground = true;
        options.skipTaskbar = false;
        options.hiddenTitleBar = true;
        windows->waitUntilReadyToShow(options, [windows] {
            engine::fireAndForget(showWindowWhenReady(windows), "Showing the window");
        });
    }

    MenuBarNavigationService::initialize(context.messenger());
    MenuBarNavigationService::onCheckUpdates = [] { checkForUpdates(); };

    auto* deepLinks = new DeepLinkService(context.plugins().find<engine::DeepLinks>(), context.view());
    deepLinks->initialize();
    MenuBarNavigationService::onDeepLink = [deepLinks](const QString& text) { forwardLink(deepLinks, text); };
    QObject::connect(deepLinks, &DeepLinkService::uriReceived, deepLinks,
                     [](const QUrl& uri) { engine::fireAndForget(handleDeepLink(uri), "Deep link"); });

    QWidget* view = context.view();
    auto* app = new MyApp(deepLinks, view);
    if (view != nullptr) {
        if (view->layout() == nullptr) {
            auto* layout = new QVBoxLayout(view);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        view->layout()->addWidget(app);
    }
    app->show();
}

} // namespace vesk

extern "C" __attribute__((visibility("default"))) int vesk_app_main(vesk::engine::EngineContext* context) {
    if (context == nullptr) return 1;
    try {
        vesk::main(*context);
        return 0;
    } catch (const std::exception& e) {
        vesk::engine::logLine(QStringLiteral("VeskVoice: start-up failed: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}
