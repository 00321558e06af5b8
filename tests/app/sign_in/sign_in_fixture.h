#pragma once

// The library's root view over the real service on the fake clock, at the window size the
// sign-in is designed for, with the helpers the sign-in tests share.
#include "app/auth/auth_test_harness.h"
#include "support/log_capture.h"

#include "app/config/components/custom_text_field.h"
#include "app/database/app_database.h"
#include "app/main.h"
#include "app/repositories/auth_service.h"
#include "app/utils/snackbar_utils.h"
#include "app/view/auth/auth_view.h"
#include "app/view/auth/widgets/left_panel/panel_kit.h"
#include "app/view_model/controllers/login/login_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/deep_link_service.h"
#include "contract/channels.h"
#include "engine/fonts.h"
#include "engine/navigator.h"
#include "engine/plugins/deep_links.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <regex>

namespace vesk::test {

inline constexpr const char* kPassword = "correct horse 1";

struct NoLinks : engine::DeepLinks {
    QUrl initialLink() override { return {}; }
    void setLinkHandler(std::function<void(const QUrl&)>, std::function<void(const QString&)>) override {}
};

class SignInFixture : public LibraryFixture {
protected:
    std::unique_ptr<QWidget> window;
    DeepLinkService* deepLinks = nullptr;
    MyApp* app = nullptr;
    // What the pill was asked to greet with.
    engine::MethodChannel overlay{host, QString::fromLatin1(contract::dictation_overlay::kChannel)};
    std::vector<std::pair<std::string, std::string>> greetings;

    void SetUp() override {
        static const int fonts =
            engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        (void)fonts;
        overlay.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder r) {
            if (call.method == contract::dictation_overlay::kShowGreeting)
                greetings.emplace_back(engine::stringArg(call.arguments, "title").value_or(""),
                                       engine::stringArg(call.arguments, "message").value_or(""));
            r.success();
        });
        startLibrary();
    }
    void TearDown() override { closeApp(); }

    // The root view in a window of `size`, routed by the splash.
    void openApp(QSize size = {1120, 760}) {
        closeApp();
        window = std::make_unique<QWidget>();
        window->resize(size);
        deepLinks = new DeepLinkService(std::make_shared<NoLinks>(), window.get());
        app = new MyApp(deepLinks, window.get());
        app->resize(size);
        window->show();
        ASSERT_TRUE(settle([&] { return authView() != nullptr || routeName() == "dashboard_view"; }));
    }
    void closeApp() {
        app = nullptr;
        deepLinks = nullptr;
        window.reset();
        spin(20);
    }

    // The event loop and the clock's due tasks until `done` holds or the bound has passed: the
    // service answers in real time.
    template <class F>
    bool settle(F done, qint64 boundMs = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < boundMs) {
            scheduler.runUntilIdle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return done();
    }
    // A few turns of the event loop, for what is already due.
    void spin(qint64 ms = 50) { settle([] { return false; }, ms); }
    // Fake time in steps, letting real answers arrive between them.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(250)) {
        for (auto t = std::chrono::milliseconds(0); t < total; t += step) {
            scheduler.advance(step);
            spin(30);
        }
    }

    engine::Navigator* navigator() const { return app ? app->navigator() : nullptr; }
    std::string routeName() const { return navigator() ? navigator()->currentRouteName().toStdString() : ""; }
    AuthView* authView() const {
        const engine::Route* route = navigator() ? navigator()->currentRoute() : nullptr;
        return route ? qobject_cast<AuthView*>(route->page()) : nullptr;
    }
    LoginController& login() const { return *app->loginController(); }
    SessionController& session() const { return *app->sessionController(); }

    template <class T>
    T* panel() const {
        return authView() ? qobject_cast<T*>(authView()->leftPanel()) : nullptr;
    }
    static void type(CustomTextField* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        field->setText(text);
    }
    static void press(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        button->click();
    }
    bool waitForStep(AuthStep step) {
        return settle([&] { return authView() && authView()->step() == step; });
    }

    // The newest toast over the window, if any.
    VeskToast* toast() const {
        if (!window) return nullptr;
        const auto toasts = window->findChildren<VeskToast*>();
        for (auto it = toasts.rbegin(); it != toasts.rend(); ++it)
            if ((*it)->isVisible()) return *it;
        return toasts.empty() ? nullptr : toasts.back();
    }
    ::testing::AssertionResult toastSays(const QString& message, SnackbarType type) {
        if (!settle([&] { return toast() && toast()->message() == message; }, 10000))
            return ::testing::AssertionFailure()
                   << "toast " << (toast() ? toast()->message().toStdString() : std::string("none"));
        if (toast()->type() != type) return ::testing::AssertionFailure() << "toast kind " << toString(type).toStdString();
        return ::testing::AssertionSuccess();
    }

    // Confirms the newest mail's link as the user's browser would.
    static void confirmMailOf(const QString& email) {
        const auto mail = backend().lastMailTo(email.toStdString());
        ASSERT_TRUE(mail) << "no mail to " << email.toStdString();
        follow(vesk::testing::firstLink(*mail));
    }
    static int mailsTo(const QString& email) {
        int n = 0;
        for (const std::string& mail : backend().mails())
            if (mail.find(email.toStdString()) != std::string::npos) ++n;
        return n;
    }
    // The service's request lines so far that match.
    static int requests(const std::string& pattern) {
        const std::string log = backend().log();
        const std::regex line(pattern);
        return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
    }
    // Verification look-ups: the anonymous check and the signed-in user's reload.
    static int verificationLookUps() {
        return requests("POST /rest/v1/rpc/is_email_verified ") + requests("GET /auth/v1/user ");
    }

    // An account made and confirmed on the service, signed in through the library: the state a
    // returning user starts in.
    QString confirmedSignedInUser(const char* tag, const QString& name = QStringLiteral("Ada Lovelace")) {
        const QString email = uniqueEmail(tag);
        (void)finish(SupabaseService::instance().authService().createAccountWithEmail(name, email,
                                                                                      QString::fromLatin1(kPassword)));
        confirmMailOf(email);
        (void)finish(SupabaseService::instance().authService().signInWithEmail(email, QString::fromLatin1(kPassword)));
        return email;
    }
};

// The controllers without the root view: a local database and a session of their own, and a
// login controller over them.
class SignInControllerFixture : public SignInFixture {
protected:
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    std::unique_ptr<SessionController> sessions;
    std::unique_ptr<LoginController> controller;

    void SetUp() override {
        SignInFixture::SetUp();
        AppDatabase::Options options;
        options.databasePath = [this] { return folder.filePath("db.sqlite"); };
        options.temporaryFolder = [this] { return std::optional<QString>(folder.path()); };
        database = std::make_unique<AppDatabase>(options);
        sessions = std::make_unique<SessionController>(database.get());
        ASSERT_TRUE(settle([&] { return sessions->isLoaded(); }));
        controller = std::make_unique<LoginController>(sessions.get());
    }
    void TearDown() override {
        controller.reset();
        sessions.reset();
        SignInFixture::TearDown();
    }
};

} // namespace vesk::test
