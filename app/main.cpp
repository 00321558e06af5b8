/*
 * Brings the application up inside a host. vesk_app_main checks the context and calls main, which
 * hands the host's plugins to the shared services, starts the backend client in the background,
 * prepares the window and the deep links, and then builds MyApp, the root widget. MyApp creates
 * the navigator, the session and the controllers, some in its constructor and others on the first
 * call of their getter. Order matters: the messenger, the window manager and the backend's plugins
 * are set before MyApp is built, and the splash page is pushed last. A plugin the host lacks
 * arrives as a null pointer.
 */
#include "app/main.h"

#include "app/config/routes/routes.h"
#include "app/config/components/vesk_text.h"
#include "app/config/components/update_prompts.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view_model/controllers/account/delete_account_controller.h"
#include "app/view/voice/voice_speaker_button.h"
#include "app/view_model/controllers/config/config_controller.h"
#include "app/view_model/controllers/dashboard/dictionary_controller.h"
#include "app/view_model/controllers/dashboard/snippets_controller.h"
#include "app/view_model/controllers/dashboard/style_matching_controller.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/file_transcription/file_transcription_controller.h"
#include "app/view_model/controllers/help/help_controller.h"
#include "app/view_model/controllers/login/login_controller.h"
#include "app/view_model/controllers/permissions/permissions_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/controllers/sign_in/browser_sign_in_controller.h"
#include "app/view_model/services/app_window.h"
#include "app/view_model/services/deep_link_service.h"
#include "app/view_model/services/menu_bar_navigation_service.h"
#include "app/view_model/services/modifier_key_service.h"
#include "app/view_model/services/native_service.h"
#include "app/view_model/services/posthog_observer.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/audio_service.h"
#include "app/utils/snackbar_utils.h"
#include "app/utils/url_launcher_utils.h"
#include "app/view_model/services/supabase_service.h"
#include "app/view_model/services/update_service.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "app/view_model/services/voice/voice_onboarding_service.h"
#include "app/view_model/services/voice/voice_route_observer.h"

#include "contract/channels.h"
#include "engine/app_lifecycle.h"
#include "engine/async.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/motion_preference.h"
#include "engine/navigator.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/reduce_motion.h"
#include "engine/plugins/deep_links.h"
#include "engine/plugins/device_info.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/plugins/hot_keys.h"
#include "engine/plugins/preferences.h"
#include "engine/plugins/updater.h"
#include "engine/plugins/sound_player.h"
#include "engine/plugins/url_launcher.h"
#include "engine/plugins/window_manager.h"

#include <QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace vesk {

namespace {

constexpr engine::LogArea mainLog = engine::LogArea::plain();

// Analytics report their own errors and never stop the start-up.
void initAnalytics() { engine::fireAndForget(PosthogService::init(), "Analytics set-up"); }

// An updater that refuses its settings leaves the application running without update checks.
void initUpdateService(engine::EngineContext& context) {
    auto updater = context.plugins().find<engine::Updater>();
    // Without an updater plugin the service is simply not initialised, and nothing is logged.
    if (!updater) return;
    try {
        UpdateService::instance().initialize(std::move(updater), &context.messenger());
    } catch (const std::exception& e) {
        mainLog(QStringLiteral("[UpdateService] Initialization failed: ") + QString::fromUtf8(e.what()));
    }
}
// The backend client's initialisation, then the configuration's auth listener; a failure
// leaves the library running without a backend.
void startConfigAuthListener() { ConfigController::instance().startAuthListener(); }

// Both steps catch their own exceptions, so a failed backend is logged here and does not disturb
// the rest of the start-up.
QCoro::Task<void> initBackend() {
    bool ready = false;
    try {
        auto init = SupabaseService::instance().initialize();
        co_await init;
        // Reached only when the awaited initialisation did not throw, so the auth listener is
        // never started on a client that failed to initialise.
        ready = true;
    } catch (const std::exception& e) {
        mainLog(QStringLiteral("Supabase initialization failed: ") + QString::fromUtf8(e.what()));
    }
    if (!ready) co_return;
    try {
        startConfigAuthListener();
    } catch (const std::exception& e) {
        mainLog(QStringLiteral("Supabase initialization failed: ") + QString::fromUtf8(e.what()));
    }
}

// The window manager is taken by value: the coroutine's own copy keeps it alive while the intro
// check is suspended.
QCoro::Task<void> showWindowWhenReady(std::shared_ptr<engine::WindowManager> windows) {
    windows->setResizable(false);
    AppWindow::apply(windows.get());
    auto intro = VoiceOnboardingService::isIntroActive();
    const bool introShown = co_await intro;
    // While the intro is on screen the host reveals the window itself.
    if (introShown) co_return;
    // Opacity is set before show, so the window is already opaque when it appears.
    windows->setOpacity(1.0);
    windows->show();
    windows->focus();
}

void forwardLink(DeepLinkService* deepLinks, const QString& text) {
    mainLog(QStringLiteral("Forwarded link from native: ") + DeepLinkService::forLog(text));
    // Strict mode rejects malformed text instead of repairing it, so a damaged link is dropped
    // below and not passed on in altered form.
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid() || uri.isEmpty()) {
        // QUrl's own error text repeats the link with its query.
        mainLog(QStringLiteral("Error parsing forwarded deep link: not a valid URL"));
        return;
    }
    // From here the link is handled by the same service that MyApp's browser sign-in uses.
    deepLinks->addUri(uri);
}

} // namespace

// A null context is allowed: the asset directory is then empty and each plugin pointer null. The
// order of the body matters, because later parts take the navigator, the sounds and the session
// created before them.
MyApp::MyApp(DeepLinkService* deepLinks, QWidget* parent, std::shared_ptr<engine::HotKeys> hotKeys,
             const engine::EngineContext* context)
    : VeskAssetsRoot(VeskAssets(context ? context->assetDir() : QString()), parent), _deepLinks(deepLinks),
      _hotKeys(std::move(hotKeys)) {
    setObjectName(QStringLiteral("MyApp"));
    _sounds = std::make_shared<AudioService>(context ? &context->plugins() : nullptr);
    setWindowTitle(QString::fromLatin1(kTitle));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    VeskTheme::lightTheme().applyTo(this);

    _navigator = new engine::Navigator(&Routes::generateRoute, this);
    _analyticsObserver = std::make_unique<PosthogObserver>();
    // Both observers are registered before the splash page is pushed at the end of the
    // constructor.
    _navigator->addObserver(_analyticsObserver.get());
    _voiceRouteObserver = std::make_unique<VoiceRouteObserver>();
    _navigator->addObserver(_voiceRouteObserver.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    // Makes the navigator reachable through the global key, which the callbacks below use to see
    // whether there is one.
    navigatorKey().attach(_navigator);
    // Before the first page: the splash waits for this session.
    _session = new SessionController(nullptr, this);
    _login = new LoginController(_session, this);
    // Early, so its handler is in place before the host's intro asks for a greeting.
    _voiceOnboarding = new VoiceOnboardingService(_session, this);
    _voiceGuide = new VoiceGuide(context ? context->assetDir() : QString(),
                                 context ? context->plugins().find<engine::SoundPlayers>() : nullptr, this);
    // Over the pages, on every screen; it shows itself only where the guide speaks.
    _speakerButton = new VoiceSpeakerButton(_voiceGuide, this);
    // The keys are refreshed after the session's start-up load has finished, not while it is still
    // running. Passing this as the context ends the connection together with the widget.
    connect(_session, &SessionController::startupLoadFinished, this,
            [] { engine::fireAndForget(ConfigController::instance().refreshKeys(), "ConfigController.refreshKeys"); });
    // Without a deep link service there is no browser sign-in, because its controller needs one to
    // work with.
    if (deepLinks) {
        auto* signIn = new BrowserSignInController(*deepLinks, _session, this);
        connect(signIn, &BrowserSignInController::signedIn, this, [](bool onboarded) {
            engine::Navigator* navigator = navigatorKey().currentState();
            if (navigator == nullptr) return;
            // An onboarded user goes to the dashboard, and one who is not goes to the auth view.
            const QString next = QString::fromLatin1(onboarded ? Routes::dashboardView : Routes::authView);
            navigator->pushAndRemoveUntil(Routes::generateInstantRoute(engine::RouteSettings{next, {}}),
                                          [](const engine::Route&) { return false; });
        });
        // The guarded pointer becomes null when the login controller is deleted, and the provider
        // name is then empty.
        QPointer<LoginController> login(_login);
        signIn->setProviderName([login] { return login ? login->lastSocialProvider() : QString(); });
        connect(signIn, &BrowserSignInController::signInFailed, this,
                [](const QString& message) { SnackbarUtils::showResponsiveSnackBar(message, SnackbarType::error); });
    }
    FileTranscriptionController::Services files;
    files.session = _session;
    files.sounds = _sounds;
    // This call creates the transcription controller, so the session must already exist. The
    // dashboard and dictation later get the same instance from the getter.
    files.transcriptions = transcriptionController();
    files.hasMountedContext = [] { return navigatorKey().currentState() != nullptr; };
    _fileTranscription = new FileTranscriptionController(std::move(files), this);
    const auto deviceInfo = context ? context->plugins().find<engine::DeviceInfo>() : nullptr;
    HelpController::Services help;
    help.deviceInfo = deviceInfo;
    _fileDialogs = context ? context->plugins().find<engine::FileDialogs>() : nullptr;
    _urlLauncher = context ? context->plugins().find<engine::UrlLauncher>() : nullptr;
    help.fileDialogs = _fileDialogs;
    QPointer<SessionController> session(_session);
    // Two cases are kept apart: a session without an email gives an empty text, while a session
    // that has been deleted throws.
    help.cachedEmail = [session] {
        if (!session) throw std::runtime_error("the session controller is gone");
        return session->user().email.value_or(QString());
    };
    _help = new HelpController(std::move(help), this);
    _deleteAccount = new DeleteAccountController(DeleteAccountController::Services{{}, deviceInfo}, this);
    // The first page is shown at once, as every first page is.
    _navigator->push(Routes::generateInstantRoute(engine::RouteSettings{QString::fromLatin1(Routes::splashView), {}}));
}

MyApp::~MyApp() = default;

// Created on the first call and returned unchanged afterwards; as a child of this widget it is
// deleted with it. The getters below work the same way.
TranscriptionController* MyApp::transcriptionController() {
    if (_transcriptions == nullptr) {
        QPointer<SessionController> session(_session);
        // The user id is looked up at each call, so a change of user is seen without rebuilding
        // the controller. No session or no signed-in user gives an empty text.
        _transcriptions = new TranscriptionController(
            [session] { return session ? session->user().uid.value_or(QString()) : QString(); }, nullptr, this);
    }
    return _transcriptions;
}

StyleMatchingController* MyApp::styleMatchingController() {
    if (_styleMatching == nullptr) _styleMatching = new StyleMatchingController(_session, this);
    return _styleMatching;
}

SnippetsController* MyApp::snippetsController() {
    if (_snippets == nullptr) _snippets = new SnippetsController(this);
    return _snippets;
}

DictionaryController* MyApp::dictionaryController() {
    if (_dictionary == nullptr) _dictionary = new DictionaryController(this);
    return _dictionary;
}

// The hot key plugin may be null here, since main passes on whatever the host provides.
HotKeyController* MyApp::hotKeyController() {
    if (_hotKeyController == nullptr)
        _hotKeyController =
            new HotKeyController(_hotKeys, ModifierKeyService::instance(), engine::Scheduler::instance(), this);
    return _hotKeyController;
}

PermissionsController* MyApp::permissionsController() {
    if (_permissions == nullptr) _permissions = new PermissionsController(_session, this);
    return _permissions;
}

DictationController* MyApp::dictationController() {
    if (_dictation == nullptr) {
        DictationController::Options options;
        // The session and the history are those of the root scope while a page is mounted.
        options.sounds = _sounds;
        // Evaluated when the controller asks, not when it is built. Without a current navigator it
        // yields no scope; otherwise it creates the transcription controller if nobody has needed
        // it yet.
        options.scope = [this]() -> std::optional<DictationController::Scope> {
            if (navigatorKey().currentState() == nullptr) return std::nullopt;
            return DictationController::Scope{_session, transcriptionController()};
        };
        // Uses the messenger that main sets as its first step, so this getter must not run before
        // that.
        _dictation = new DictationController(NativeService::messenger(), std::move(options), this);
    }
    return _dictation;
}

const SupabaseSettings& MyApp::productSettings() const { return SupabaseService::instance().settings(); }

UrlLauncherUtils MyApp::urls() const { return UrlLauncherUtils(_urlLauncher); }

// Walks up the parent chain, starting with the widget itself, and returns the nearest MyApp. A
// null widget, or one outside the application's tree, gives null, so callers have to check.
MyApp* MyApp::of(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (auto* app = qobject_cast<const MyApp*>(w)) return const_cast<MyApp*>(app);
    return nullptr;
}

void main(engine::EngineContext& context) {
    // Comes first because code started further down fetches the messenger from NativeService.
    NativeService::setMessenger(&context.messenger());
    // The desktop's reduce-motion setting as the host reads it.
    if (auto motion = context.plugins().find<engine::ReduceMotion>()) engine::MotionPreference::instance().follow(motion);
    initAnalytics();
    PosthogService::watchWindow(context.view() ? context.view()->window() : nullptr);
    engine::AppLifecycle::instance().watchWindow(context.view() ? context.view()->window() : nullptr);
    const auto hotKeys = context.plugins().find<engine::HotKeys>();
    // Clears existing registrations before MyApp receives the plugin, so hot keys registered by
    // its controller are not removed again.
    if (hotKeys) hotKeys->unregisterAll();
    // The plugins must be in place before initBackend starts, because its initialisation begins
    // right away.
    SupabaseService::instance().setPlugins(context.plugins().find<engine::Preferences>(),
                                           context.plugins().find<engine::UrlLauncher>());
    // Later steps run on while the client reads the stored session; the session load waits for it.
    engine::fireAndForget(initBackend(), "Supabase initialization");

    auto windows = context.plugins().find<engine::WindowManager>();
    if (windows) windows->ensureInitialized();
    AppWindow::setWindowManager(windows);
    // The manager is dropped from AppWindow when the host's view goes, so nothing reaches for the
    // window through it afterwards.
    if (QWidget* view = context.view())
        QObject::connect(view, &QObject::destroyed, [] { AppWindow::setWindowManager(nullptr); });
    initUpdateService(context);
    if (windows) {
        engine::WindowOptions options;
        options.size = AppWindow::size();
        options.center = true;
        options.transparentBackground = true;
        options.skipTaskbar = false;
        options.hiddenTitleBar = true;
        windows->waitUntilReadyToShow(
            options, [windows] { engine::fireAndForget(showWindowWhenReady(windows), "Showing the window"); });
    }

    MenuBarNavigationService::initialize(context.messenger());
    // Both ends are shared instances that can outlive a single start. The unique connection keeps
    // a second run of main from triggering two checks per menu click.
    QObject::connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onCheckUpdates,
                     &UpdateService::instance(), &UpdateService::checkNow, Qt::UniqueConnection);

    auto* deepLinks = new DeepLinkService(context.plugins().find<engine::DeepLinks>(), context.view());
    deepLinks->initialize();
    // With deepLinks as the context object, the connection ends when that service is destroyed, so
    // the captured pointer is not used after that.
    QObject::connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onDeepLink, deepLinks,
                     [deepLinks](const QString& text) { forwardLink(deepLinks, text); });

    QWidget* view = context.view();
    auto* app = new MyApp(deepLinks, view, hotKeys, &context);
    if (view != nullptr) {
        // A view that already has a layout keeps it, since a widget can hold only one; otherwise a
        // layout without margins lets the application fill the view.
        if (view->layout() == nullptr) {
            auto* layout = new QVBoxLayout(view);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        view->layout()->addWidget(app);
    }
    app->show();
    // The updater asks its questions in the application's dialogs while this view stands.
    if (auto updater = context.plugins().find<engine::Updater>(); updater && view != nullptr) {
        // The prompts are given the application widget, which is a child of the view and dies with
        // it. They are therefore taken away from the updater once the view is destroyed.
        updater->setPrompts(std::make_shared<UpdatePrompts>(app, windows));
        QObject::connect(view, &QObject::destroyed, [updater] { updater->setPrompts(nullptr); });
    }
}

} // namespace vesk

// The entry point the host looks up by its plain C name. It returns 1 for a null context or a
// start-up that threw, and 0 otherwise. A 0 does not mean that the backend is ready, because its
// initialisation may still be running and reports failure only in the log.
extern "C" __attribute__((visibility("default"))) int vesk_app_main(vesk::engine::EngineContext* context) {
    if (context == nullptr) return 1;
    try {
        vesk::main(*context);
        return 0;
    } catch (const std::exception& e) {
        // The exception is logged and turned into a return code here, so it does not pass through
        // the C interface into the host.
        vesk::engine::logLine(QStringLiteral("VeskVoice: start-up failed: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}
