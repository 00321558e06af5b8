// The new user's road on the desktop: a first start after the voice intro, the account made and
// its mailed link followed, the permissions, the key test, both practice dictations spoken into
// the virtual microphone, the speed page and the dashboard; then the store, the users row and
// the logs, a restart, a password sign-in from a fresh store, a sign-out and sign-in with a
// dictation after it, and a service without providers.
// Driven through XTest as a user would; the test-only probe only says where a control stands.
#include "e2e/desktop_fixture.h"

#include "app/auth/auth_test_harness.h"
#include "app/utils/local_storage.h"
#include "support/audio/audio_fixture.h"
#include "support/qt_print.h"

#include <QElapsedTimer>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

// Last: Xlib's macros clash with the names above.
#include "support/x_keyboard.h"
#include "support/x_pointer.h"

namespace vesk::e2e {
namespace {

constexpr const char* kHeard = "planning on going to the gym later want to join";
constexpr const char* kFormatted = "Planning on going to the gym later, want to join?";
constexpr const char* kPassword = "road horse battery 7";

// What a finished voice intro leaves in the store.
std::map<std::string, std::string> afterTheIntro() {
    return {{"voice_intro_done", "true"}, {"intro_name", "Sam Lee"}, {"intro_language", "de"}};
}

class NewUserRoad : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    AiProviderDouble& ai = Services::shared().ai();
    test::XKeyboard keyboard;
    test::XPointer pointer;
    QString phrase;
    std::vector<std::string> secrets{kPassword, kHeard, kFormatted};

    void SetUp() override {
        Services::shared().answerEveryDictationWith(kHeard, kFormatted);
        phrase = scratch.filePath(QStringLiteral("phrase.wav"));
        ASSERT_GT(speakInto(phrase, QString::fromLatin1(kHeard)), 1000) << "espeak-ng and sox make the phrase";
        for (const std::string& key : Services::shared().providerKeys()) secrets.push_back(key);
    }

    void expectNoSecretIn(const QString& log, const char* who) {
        for (const std::string& secret : secrets)
            EXPECT_FALSE(log.contains(QString::fromStdString(secret))) << who << "'s log holds " << secret;
        // The program's own session tokens are unknown here, but every one is a JWT.
        EXPECT_FALSE(log.contains(QStringLiteral("eyJ"))) << who << "'s log holds a token";
    }

    // Clicks the one shown control of that name where it stands.
    bool click(App& app, const QString& name) {
        const auto rect = app.controlRect(name);
        if (!rect) {
            ADD_FAILURE() << "no shown control " << name.toStdString() << "\n" << app.process().output().toStdString();
            return false;
        }
        pointer.click(rect->center());
        return true;
    }
    void typeInto(App& app, const QString& field, const QString& text) {
        if (!click(app, field)) return;
        EXPECT_TRUE(until(app, [&] { return app.hasFocus(field); }, 5000)) << field.toStdString() << " takes the focus";
        const QString keysBefore = app.keyPresses();
        typeText(keyboard, text);
        if (until(app, [&] { return app.controlText(field) == text; }, 5000)) return;
        // What it holds instead, without the text itself (a password): how long, and whether only
        // its case differs (a lock or a modifier left on the display).
        const QString held = app.controlText(field);
        ADD_FAILURE() << field.toStdString() << " holds what was typed: it holds \"" << held.toStdString() << "\", " << held.size() << " of "
                      << text.size() << " characters, " << (held.compare(text, Qt::CaseInsensitive) == 0 ? "equal" : "unequal")
                      << " but for case, the focus " << (app.hasFocus(field) ? "still there" : "gone") << "; "
                      << keyboardState(app) << "; key presses the program got: before " << keysBefore.toStdString()
                      << ", after " << app.keyPresses().toStdString();
    }

    // Where the display sends keys now: the window with the input focus, and whether another
    // client holds the keyboard.
    std::string keyboardState(App& app) {
        Display* d = keyboard.display();
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        char* name = nullptr;
        std::string named = focus > 1 && XFetchName(d, focus, &name) && name ? name : "";
        if (name) XFree(name);
        const int grab = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (grab == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        const auto own = mainWindow(app.process().pid());
        const auto pill = pillPanel(app.process().pid());
        std::ostringstream out;
        out << "X focus on 0x" << std::hex << focus << std::dec << " \"" << named << "\" (the program's window: 0x"
            << std::hex << (own ? own->window : 0) << ", its pill's: 0x" << (pill ? pill->window : 0) << std::dec
            << "), keyboard "
            << (grab == AlreadyGrabbed ? "grabbed by another client" : grab == GrabSuccess ? "free" : "grab refused");
        return out.str();
    }

    // Waits until the condition holds, the program's output read meanwhile.
    bool until(App& app, const std::function<bool()>& condition, int boundMs) { return waitUntil(app, condition, boundMs); }
    bool shown(App& app, const QString& name, int boundMs = 20000) {
        return until(app, [&] { return app.controlRect(name, 400).has_value(); }, boundMs);
    }

    // Enter the e-mail on the first panel and go on.
    void enterEmail(App& app, const std::string& email) {
        typeInto(app, QStringLiteral("emailField"), QString::fromStdString(email));
        click(app, QStringLiteral("continueButton"));
    }

    // Page 0: each card that still asks is allowed, then Continue.
    void grantBoth(App& app) {
        ASSERT_TRUE(shown(app, QStringLiteral("setupPage0"))) << app.process().output().toStdString();
        ASSERT_TRUE(allowBothPermissions(app, pointer)) << "both cards granted\n" << app.process().output().toStdString();
        click(app, QStringLiteral("setupNext"));
    }

    // Page 1: the key cap lights while Right Ctrl is held, then "Yes".
    void testTheKey(App& app) {
        ASSERT_TRUE(shown(app, QStringLiteral("setupPage1"))) << app.process().output().toStdString();
        const auto cap = app.controlRect(QStringLiteral("SetupKeycap"));
        ASSERT_TRUE(cap);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QImage before = screen->grabWindow(0, cap->x(), cap->y(), cap->width(), cap->height()).toImage();
        keyboard.press(XK_Control_R);
        const bool lit = until(
            app,
            [&] { return screen->grabWindow(0, cap->x(), cap->y(), cap->width(), cap->height()).toImage() != before; },
            5000);
        keyboard.release(XK_Control_R);
        EXPECT_TRUE(lit) << "the cap lights while the key is held";
        click(app, QStringLiteral("Yes"));
    }

    // Page 2: start, then hold the key while the phrase plays into the microphone.
    void dictateMessage(App& app) {
        ASSERT_TRUE(shown(app, QStringLiteral("setupPage2"))) << app.process().output().toStdString();
        click(app, QStringLiteral("Click here to start"));
        ASSERT_TRUE(shown(app, QStringLiteral("practiceComposer"), 10000));
        ASSERT_TRUE(pressDictationKey(app.process(), keyboard)) << app.process().output().toStdString();
        EXPECT_EQ(test::playIntoMicrophone(phrase), QString());
        releaseDictationKey(keyboard);
    }

    bool composerHolds(App& app, int boundMs = 30000) {
        return until(
            app,
            [&] {
                const QString text = app.controlText(QStringLiteral("practiceComposer"));
                return text.contains(QString::fromLatin1(kFormatted)) || text.contains(QString::fromLatin1(kHeard));
            },
            boundMs);
    }

    // Page 3: a double press goes hands-free, the phrase, one press ends it.
    void dictateEmail(App& app) {
        ASSERT_TRUE(shown(app, QStringLiteral("setupPage3"))) << app.process().output().toStdString();
        click(app, QStringLiteral("Click here to start"));
        ASSERT_TRUE(shown(app, QStringLiteral("practiceComposer"), 10000));
        Process& p = app.process();
        bool started = false;
        QElapsedTimer trying;
        trying.start();
        // A key set moments ago ignores presses for a while: double-press until one takes.
        while (!started && trying.elapsed() < 15000) {
            const int from = p.lineCount();
            keyboard.tap(XK_Control_R);
            keyboard.tap(XK_Control_R);
            started = p.waitForLine(QStringLiteral(">> HOTKEY START: RecordingMode.handsFree"), from, 1500) >= 0;
            if (!started && p.waitForLine(QStringLiteral(">> HOTKEY STOP"), from, 1500) < 0)
                (void)p.waitForLine(QStringLiteral("\x01never"), 0, 500);
        }
        ASSERT_TRUE(started) << p.output().toStdString();
        EXPECT_EQ(test::playIntoMicrophone(phrase), QString());
        const int from = p.lineCount();
        keyboard.tap(XK_Control_R);
        EXPECT_GE(p.waitForLine(QStringLiteral(">> HOTKEY STOP: RecordingMode.handsFree"), from, 5000), 0)
            << p.output().toStdString();
    }

    void expectCleanLogs(App& app) {
        const QString log = app.process().output();
        EXPECT_EQ(app.process().quit(), 0) << log.toStdString();
        expectNoSecretIn(app.process().output(), "veskvoice");
    }

    std::optional<std::string> usersColumn(const std::string& uid, const std::string& expression) {
        return Services::shared().cluster().query("vesk", "SELECT " + expression + " FROM public.users WHERE id = '"
                                                              + uid + "'");
    }
};

TEST_F(NewUserRoad, AFirstStartReachesADictatingDashboardAndStaysThere) {
    Services& services = Services::shared();
    const std::string email = test::uniqueEmail("road").toStdString();
    AppStart first;
    first.store = afterTheIntro();
    auto app = std::make_unique<App>(first);

    // 1. The account, its mailed link, and the next poll.
    enterEmail(*app, email);
    ASSERT_TRUE(shown(*app, QStringLiteral("passwordField"))) << app->process().output().toStdString();
    if (app->controlRect(QStringLiteral("nameField"), 1000)) typeInto(*app, QStringLiteral("nameField"), QStringLiteral("Sam Lee"));
    typeInto(*app, QStringLiteral("passwordField"), QString::fromLatin1(kPassword));
    click(*app, QStringLiteral("createAccountButton"));
    ASSERT_TRUE(shown(*app, QStringLiteral("EmailVerificationContent"))) << app->process().output().toStdString();
    std::optional<std::string> mail;
    ASSERT_TRUE(until(*app, [&] { return (mail = services.backend().lastMailTo(email)).has_value(); }, 10000));
    const std::string link = testing::firstLink(*mail);
    (void)test::follow(link);
    const auto q = link.find('?');
    if (q != std::string::npos)
        for (const QString& pair : QString::fromStdString(link.substr(q + 1)).split(QLatin1Char('&')))
            if (pair.section(QLatin1Char('='), 1).size() >= 8) secrets.push_back(pair.section(QLatin1Char('='), 1).toStdString());
    ASSERT_TRUE(shown(*app, QStringLiteral("setupPage0"))) << "the next poll leaves verification\n"
                                                                   << app->process().output().toStdString();

    // 2. The permissions and the key.
    grantBoth(*app);
    testTheKey(*app);

    // 3. Both practice rounds.
    dictateMessage(*app);
    EXPECT_TRUE(composerHolds(*app)) << "the double's text lands in the composer\n"
                                     << app->process().output().toStdString();
    click(*app, QStringLiteral("Next"));
    dictateEmail(*app);
    EXPECT_TRUE(composerHolds(*app)) << app->process().output().toStdString();
    click(*app, QStringLiteral("Next"));

    // 4. The speed page and the dashboard.
    ASSERT_TRUE(shown(*app, QStringLiteral("setupPage4"))) << app->process().output().toStdString();
    click(*app, QStringLiteral("Continue"));
    ASSERT_TRUE(waitForDashboard(app->process())) << app->process().output().toStdString();

    // The greeting: one brand notice on the pill.
    EXPECT_GE(app->process().waitForLine(QStringLiteral("[DictationOverlay] Notice: vesk"), 0, 10000), 0);
    EXPECT_EQ(app->process().output().count(QStringLiteral("[DictationOverlay] Notice: vesk")), 1);
    EXPECT_TRUE(until(*app, [&] { return app->storedValue(StorageKeys::onboardingCompletedGlobal) == "true"; }, 5000));

    const auto uid = services.cluster().query("vesk", "SELECT id FROM auth.users WHERE email = '" + email + "'");
    ASSERT_TRUE(uid);
    EXPECT_EQ(usersColumn(*uid, "verified"), "t");
    EXPECT_EQ(usersColumn(*uid, "hot_key_settings->>'dictationShortcut'"), "ctrl_right");
    EXPECT_TRUE(until(*app, [&] { return usersColumn(*uid, "preferred_language") == "de"; }, 5000));
    EXPECT_EQ(usersColumn(*uid, "name"), "Sam Lee");

    // Ctrl+Q in the main window quits (openbox runs no tray to quit from), and the next start
    // goes straight to the dashboard.
    ASSERT_TRUE(mainWindow(app->process().pid())) << "the dashboard's window is shown";
    keyboard.press(XK_Control_L);
    keyboard.tap(XK_q);
    keyboard.release(XK_Control_L);
    EXPECT_EQ(app->process().waitForExit(10000), 0) << app->process().output().toStdString();
    EXPECT_GE(app->process().waitForLine(QStringLiteral("[AppDelegate] Quitting"), 0, 1000), 0);
    app->restart();
    ASSERT_TRUE(waitForDashboard(app->process())) << app->process().output().toStdString();
    EXPECT_EQ(app->process().output().count(QStringLiteral("[DictationOverlay] Notice: vesk")), 0);
    expectCleanLogs(*app);
    app.reset();

    // A fresh store holding only the setup flag (and the intro's, or the intro plays first): a
    // password sign-in, then the dashboard.
    AppStart again;
    again.store = {{StorageKeys::onboardingCompletedGlobal, "true"}, {"voice_intro_done", "true"}};
    App second(again);
    enterEmail(second, email);
    ASSERT_TRUE(shown(second, QStringLiteral("LoginContent"))) << second.process().output().toStdString();
    typeInto(second, QStringLiteral("passwordField"), QString::fromLatin1(kPassword));
    click(second, QStringLiteral("Sign In"));
    ASSERT_TRUE(waitForDashboard(second.process())) << second.process().output().toStdString();
    EXPECT_FALSE(second.controlRect(QStringLiteral("setupPage0"), 500).has_value());

    // Signed out and in again in the same run: the new session's first dictation goes to the
    // backend's provider, with no other provider looked up first.
    ASSERT_TRUE(click(second, QStringLiteral("DashboardSidebar/Settings")));
    ASSERT_TRUE(shown(second, QStringLiteral("settingsEntry1"))) << second.process().output().toStdString();
    click(second, QStringLiteral("settingsEntry1"));
    ASSERT_TRUE(shown(second, QStringLiteral("signOutButton"))) << second.process().output().toStdString();
    click(second, QStringLiteral("signOutButton"));
    ASSERT_TRUE(shown(second, QStringLiteral("veskDialog/Sign out"))) << second.process().output().toStdString();
    click(second, QStringLiteral("veskDialog/Sign out"));
    ASSERT_TRUE(shown(second, QStringLiteral("emailField"))) << second.process().output().toStdString();
    const int signedOut = second.process().lineCount();
    enterEmail(second, email);
    ASSERT_TRUE(shown(second, QStringLiteral("LoginContent"))) << second.process().output().toStdString();
    typeInto(second, QStringLiteral("passwordField"), QString::fromLatin1(kPassword));
    click(second, QStringLiteral("Sign In"));
    ASSERT_GE(second.process().waitForLine(QStringLiteral("DashboardView: Syncing hotkeys → Dictation: ctrl_right"),
                                           signedOut),
              0)
        << second.process().output().toStdString();
    services.answerEveryDictationWith(kHeard, kFormatted);
    ASSERT_TRUE(pressDictationKey(second.process(), keyboard)) << second.process().output().toStdString();
    EXPECT_EQ(test::playIntoMicrophone(phrase), QString());
    releaseDictationKey(keyboard);
    EXPECT_TRUE(until(second, [&] { return ai.requests(kFirstStt, Endpoint::Transcriptions).size() == 1; }, 30000))
        << second.process().output().toStdString();
    const auto [outcome, which] = second.process().waitForAnyLine(
        {QStringLiteral("[DictationOverlay] ✅ Ctrl+V sent"), QStringLiteral("[DictationOverlay] Notice: error")},
        signedOut, 20000);
    EXPECT_EQ(which, 0) << "the text is pasted\n" << second.process().output().toStdString();
    QString afterSignIn;
    for (int i = signedOut; i < second.process().lineCount(); ++i) afterSignIn += second.process().line(i) + u'\n';
    for (const char* wrong : {"No key for", "Network error", "host not found"})
        EXPECT_FALSE(afterSignIn.contains(QString::fromLatin1(wrong))) << wrong << "\n" << afterSignIn.toStdString();
    expectCleanLogs(second);
    expectNoSecretIn(QString::fromStdString(services.backend().log()), "vesk-backend");
}

TEST_F(NewUserRoad, WithoutAProviderTheMessagesRoundEndsInTheFailureLine) {
    Services& services = Services::shared();
    // The account is made on the shared service; the program talks to one without providers.
    const Account account = signUpAndConfirm("Bare");
    ASSERT_FALSE(HasFailure());
    for (const std::string& s : account.secrets) secrets.push_back(s);
    testing::BackendOptions options;
    options.args = {"--rate-limit", "100000", "--site-url", test::kSiteUrl};
    const auto bare = testing::BackendProcess::start(services.cluster(), options);

    AppStart start;
    start.store = afterTheIntro();
    start.backendUrl = bare->url();
    start.backendKey = bare->anonKey();
    App app(start);
    enterEmail(app, account.email);
    ASSERT_TRUE(shown(app, QStringLiteral("LoginContent"))) << app.process().output().toStdString();
    typeInto(app, QStringLiteral("passwordField"), QString::fromStdString(account.password));
    click(app, QStringLiteral("Sign In"));
    grantBoth(app);
    testTheKey(app);
    dictateMessage(app);
    EXPECT_GE(app.process().waitForLine(QStringLiteral("Notice: error"), 0, 30000), 0)
        << "the provider's error on the pill\n"
        << app.process().output().toStdString();
    EXPECT_TRUE(until(app, [&] { return app.shows(QStringLiteral("That didn't come through.")); }, 10000))
        << "the red line under the composer";
    EXPECT_FALSE(composerHolds(app, 1000));
    expectCleanLogs(app);
    expectNoSecretIn(QString::fromStdString(bare->log()), "vesk-backend");
}

} // namespace
} // namespace vesk::e2e
