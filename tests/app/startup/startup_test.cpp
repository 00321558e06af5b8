// The library started in a real engine, with the host's side faked: its plug-ins and channels.
#include "app/config/routes/routes.h"
#include "app/main.h"
#include "app/view_model/services/app_window.h"

#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "engine/navigator.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/deep_links.h"
#include "engine/plugins/hot_keys.h"
#include "support/hot_keys_double.h"
#include "engine/plugins/window_manager.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include "support/mains/main_setup.h"
#include "support/drain_events.h"
#include "support/log_capture.h"

VESK_TEST_MAIN(.privateConfig = true);

using namespace vesk;
using engine::EncodableValue;
using engine::MethodResult;

namespace {

// Records each changing call in order, so a test can compare the whole sequence, while the getters
// leave no trace. It starts invisible and fully transparent.
struct FakeWindows : engine::WindowManager {
    std::vector<std::string> calls;
    engine::WindowOptions options;
    std::function<void()> ready;
    double alpha = 0;
    bool visible = false;
    bool resizable = true;
    QSize current;

    void ensureInitialized() override { calls.push_back("ensureInitialized"); }
    void waitUntilReadyToShow(const engine::WindowOptions& o, std::function<void()> r) override {
        calls.push_back("waitUntilReadyToShow");
        options = o;
        // The callback is kept and not called, so the test decides when the host is ready and can
        // look at the state before that.
        ready = std::move(r);
    }
    void setSize(QSize s) override {
        calls.push_back("setSize");
        current = s;
    }
    QSize size() const override { return current; }
    // An empty size means the display is unknown; AppWindow::sizeFor then answers its largest
    // window, 1120 x 760.
    QSize screenSize() const override { return {}; }
    void center() override { calls.push_back("center"); }
    void setResizable(bool r) override {
        // The argument is part of the recorded text, so the expected lists check the value as well
        // as the order.
        calls.push_back(r ? "setResizable(true)" : "setResizable(false)");
        resizable = r;
    }
    bool isResizable() const override { return resizable; }
    void setOpacity(double a) override {
        calls.push_back("setOpacity");
        alpha = a;
    }
    double opacity() const override { return alpha; }
    void show() override {
        calls.push_back("show");
        visible = true;
    }
    void focus() override { calls.push_back("focus"); }
    bool isVisible() const override { return visible; }
    void startDragging() override {}
};

// Plays both ways a link can arrive from the plug-in: launch is the link the app was opened with,
// and onLink lets a test deliver one while the app runs. An empty launch stands for a start
// without a link.
struct FakeLinks : engine::DeepLinks {
    QUrl launch;
    std::function<void(const QUrl&)> onLink;
    std::function<void(const QString&)> onError;
    QUrl initialLink() override { return launch; }
    void setLinkHandler(std::function<void(const QUrl&)> l, std::function<void(const QString&)> e) override {
        onLink = std::move(l);
        onError = std::move(e);
    }
};

// Splits at line feeds and drops text after the last one: "a\nb\n" gives a and b, but "a\nb" gives
// only a. Lines starting with the 23 characters of the screen-view prefix are left out, while the
// "track" lines stay.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Screen views are the analytics observer's business, tested with it.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (text.compare(start, 23, "PosthogService: screen ") != 0) out.push_back(text.substr(start, end - start));
    return out;
}

// Members are destroyed in reverse order, and the declarations rely on it: the channels go before
// the engine whose messenger they use, and the engine goes before the view and the scheduler it
// was given.
class Startup : public ::testing::Test {
protected:
    engine::FakeScheduler scheduler;
    QWidget window;
    // Owned by window as its child, so it is not deleted here.
    QWidget* view = new QWidget(&window);
    std::unique_ptr<engine::Engine> engine;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeLinks> links = std::make_shared<FakeLinks>();
    std::shared_ptr<test::HotKeysDouble> hotKeys = std::make_shared<test::HotKeysDouble>();
    std::unique_ptr<engine::MethodChannel> menu, voice;
    bool introActive = false;

    void SetUp() override {
        engine::EngineOptions options;
        options.scheduler = &scheduler;
        // The voice guide reads its captions there.
        options.assetDir = qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets");
        engine = std::make_unique<engine::Engine>(view, options);
        // The plug-ins and the voice channel's handler have to be in place before vesk_app_main
        // runs, because start-up already uses them.
        engine->plugins().provide<engine::WindowManager>(windows);
        engine->plugins().provide<engine::DeepLinks>(links);
        engine->plugins().provide<engine::HotKeys>(hotKeys);
        menu = std::make_unique<engine::MethodChannel>(engine->messenger(), "menu_bar_navigation");
        voice = std::make_unique<engine::MethodChannel>(engine->messenger(), "voice_onboarding");
        voice->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder r) {
            // The flag is read when the question arrives, so a test may still change it after
            // SetUp and before starting the library.
            if (call.method == "isIntroActive") return r.success(introActive);
            r.notImplemented();
        });
        links->launch = QUrl("veskvoice://dashboard?from=launch");
    }

    void settle() { test::drainEvents(&scheduler); }
    void sendMenu(const char* method, EncodableValue arg = {}) {
        // The returned call is held until settle has run, so the invocation is not dropped while
        // its work is still queued.
        auto call = menu->invoke(method, std::move(arg));
        settle();
    }
    engine::Navigator* navigator() const { return navigatorKey().currentState(); }
};

// One run per process: the library's start-up happens once.
TEST_F(Startup, StartsShowsTheWindowAndHandlesTheMenuChannel) {
    // Capturing starts before the library does, so that the very first lines are in the log.
    LogCapture logs;
    ASSERT_EQ(vesk_app_main(&engine->context()), 0);
    // Runs the work that start-up left queued, such as loading the session and leaving the splash;
    // the log is complete only after this.
    settle();
    std::string log = logs.take();
    EXPECT_EQ(lines(log),
              (std::vector<std::string>{
                  "PosthogService: Initialized successfully",
                  "Supabase initialization failed: no backend public key is configured (VESK_BACKEND_PUBLIC_KEY)",
                  "[MenuBarNavigation] Initialized",
                  "SessionController: Loading session data...",
                  "SessionController: Critical error in _loadSessionData: Supabase has not been initialized",
                  "Initial deep link: veskvoice://dashboard",
                  "Deep link received: veskvoice://dashboard",
                  "SplashView: No session, redirecting to AuthView",
                  "PosthogService: track → auth_viewed {\"app_platform\":\"macos_desktop\"}",
              }));
    // Hot keys are cleared once at start-up, before any dashboard registers its own.
    EXPECT_EQ(hotKeys->clears, 1);

    // The splash found no session and handed over to the sign-in screen.
    ASSERT_NE(navigator(), nullptr);
    // A single name shows that the splash was replaced and does not lie beneath the sign-in
    // screen.
    EXPECT_EQ(navigator()->routeNames(), std::vector<QString>{"auth_view"});
    // The help and deletion forms live with the root view, so their drafts outlive the dialogs.
    MyApp* root = MyApp::of(navigator());
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->helpController(), nullptr);
    EXPECT_NE(root->deleteAccountController(), nullptr);

    // The window waits, invisible, until the host says it is ready.
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"ensureInitialized", "waitUntilReadyToShow"}));
    EXPECT_EQ(windows->options.size, AppWindow::size());
    EXPECT_TRUE(windows->options.center);
    EXPECT_TRUE(windows->options.transparentBackground);
    EXPECT_TRUE(windows->options.hiddenTitleBar);
    EXPECT_FALSE(windows->options.skipTaskbar);
    // Emptied so that the next comparison sees only what the ready callback does.
    windows->calls.clear();
    windows->ready();
    settle();
    // The order matters: the window gets its size and place while still hidden, then becomes
    // opaque, and only then is shown and focused.
    EXPECT_EQ(windows->calls,
              (std::vector<std::string>{"setResizable(false)", "setSize", "center", "setOpacity", "show", "focus"}));
    EXPECT_EQ(windows->current, AppWindow::size());
    EXPECT_EQ(windows->alpha, 1.0);

    // Forwarded and plug-in links reach the handler; logs never show a query or fragment.
    LogCapture logs2;
    // The three links differ in source and purpose. The first and last come over the menu channel
    // and are logged as forwarded; the middle one comes from the plug-in and is logged as
    // incoming. Only the callback link goes on to restore a session, which fails because no
    // backend key is configured.
    sendMenu("onDeepLink", "veskvoice://dashboard?token=secret#frag");
    links->onLink(QUrl("veskvoice://reset-password?code=secret2"));
    // The plug-in handler is called directly, so its work has to be drained here; sendMenu does
    // that itself.
    settle();
    sendMenu("onDeepLink", "veskvoice://callback?code=secret3");
    log = logs2.take();
    EXPECT_EQ(lines(log), (std::vector<std::string>{
                              "[MenuBarNavigation] Received: onDeepLink",
                              "Forwarded link from native: veskvoice://dashboard",
                              "Deep link received: veskvoice://dashboard",
                              "Incoming deep link: veskvoice://reset-password",
                              "Deep link received: veskvoice://reset-password",
                              "[MenuBarNavigation] Received: onDeepLink",
                              "Forwarded link from native: veskvoice://callback",
                              "Deep link received: veskvoice://callback",
                              "Auth deep link matched callback pattern",
                              "Restoring Supabase session from URL...",
                              "Error restoring session from deep link: Supabase has not been initialized",
                          }));
    // Each of the three links carries a value beginning with "secret", so one search covers them
    // all.
    EXPECT_EQ(log.find("secret"), std::string::npos);

    // The language choice waits for a dashboard's first frame and ends with that dashboard.
    LogCapture logs3;
    // No dashboard exists yet, so "de" leaves only the "Received" line, and the dashboard opened
    // next does not pick it up.
    sendMenu("changeLanguage", "de");
    navigator()->pushReplacement(Routes::generateInstantRoute(engine::RouteSettings{"dashboard_view", {}}));
    // The window is sized and shown here for the first time, so that the dashboard can be laid out
    // and reach its first frame before "fr" is sent.
    window.resize(AppWindow::size());
    view->resize(AppWindow::size());
    window.show();
    settle();
    sendMenu("changeLanguage", "fr");
    // Replacing the route removes the dashboard, so "es" below is received but selects nothing.
    navigator()->pushReplacement(Routes::generateInstantRoute(engine::RouteSettings{"auth_view", {}}));
    settle();
    sendMenu("changeLanguage", "es");
    EXPECT_EQ(lines(logs3.take()),
              (std::vector<std::string>{"[MenuBarNavigation] Received: changeLanguage",
                                        "PosthogService: track → dashboard_viewed {\"app_platform\":\"macos_desktop\"}",
                                        "DashboardView: Syncing hotkeys → Dictation: ctrl_right",
                                        "HotKeyController: Updating keys -> Dictation: ctrl_right",
                                        "ModifierKeyService: Started listening for modifier key events",
                                        "HotKeyController: Using native modifier key listener for ctrl_right",
                                        "TranscriptionController: no userId, skipping fetch",
                                        "[MenuBarNavigation] Received: changeLanguage",
                                        "[DashboardView] Language selected from Native: fr",
                                        "PosthogService: track → auth_viewed {\"app_platform\":\"macos_desktop\"}",
                                        "[MenuBarNavigation] Received: changeLanguage"}));
}

// Answering true to isIntroActive leaves out the last three of the six steps seen in a normal
// start: setOpacity, show and focus. The window is still sized and centred, so it is ready to be
// shown later.
TEST_F(Startup, WhileTheIntroIsShownTheWindowIsSizedButStaysHidden) {
    introActive = true;
    links->launch = QUrl();
    ASSERT_EQ(vesk_app_main(&engine->context()), 0);
    settle();
    windows->calls.clear();
    windows->ready();
    settle();
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"setResizable(false)", "setSize", "center"}));
    EXPECT_FALSE(windows->visible);
}

} // namespace
