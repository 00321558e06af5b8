// The sign-in and setup screen as the user goes through it: the root view over the real service,
// the confirmation mails followed as a browser would, time on the fake clock.
#include "sign_in_fixture.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/help_dialog.h"
#include "app/config/components/social_button.h"
#include "app/view/auth/widgets/left_panel/create_account_content.h"
#include "app/view/auth/widgets/left_panel/email_verification_content.h"
#include "app/view/auth/widgets/left_panel/login_content.h"
#include "app/view/auth/widgets/left_panel/sign_in_content.h"
#include "app/view/auth/widgets/right_panel/auth_marketing_panel.h"
#include "app/view/auth/widgets/title_bar_widget.h"
#include "app/view/voice/voice_speaker_button.h"
#include "engine/app_lifecycle.h"
#include "support/oidc/oidc_config.h"
#include "support/reference_image.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

// Walks the real sign-in and setup screen from the first address to the dashboard. The tests type
// into the panels, press their buttons and wait for the step to change, while requests go to a
// real service and timers move only when a test advances the clock. AuthFlow adds the two paths
// many tests share, the intro's name and a sign-up. The service is one for the whole program, so
// tests use fresh addresses and restart it after stopping it. This pointer is set while the
// service is being prepared, before a test can use it.
vesk::testing::FakeOidcProvider* gProvider = nullptr;

// One service with confirmation mails on and its default rate limit, Google through a provider
// double, the standard folders in a throw-away folder.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice",
               .backendArgs = {"--site-url", vesk::test::kSiteUrl, "--log-requests"},
               .prepareBackend = [](vesk::test::BackendLaunch& o) { gProvider = &vesk::testing::useGoogleProviderDouble(o); });

using namespace vesk;
using namespace std::chrono_literals;
using vesk::test::finish;
using vesk::test::kPassword;

namespace {

// Adds to the sign-in fixture the steps that several tests repeat. Their ASSERT checks return from
// the helper alone, so a failure is recorded but the calling test goes on to its next line.
class AuthFlow : public test::SignInFixture {
protected:
    // The voice intro ends, having heard `name`, as the host tells the library.
    void introHeard(const std::string& name) {
        engine::MethodChannel intro{host, QStringLiteral("voice_onboarding")};
        bool answered = false;
        // The coroutine takes everything as parameters and captures nothing, as parameters are
        // kept in its own frame across the co_await. The name is taken by value for the same
        // reason.
        auto send = [](engine::MethodChannel* channel, std::string heard, bool* done) -> QCoro::Task<void> {
            auto call = channel->invoke(
                "introCompleted", engine::EncodableMap{{"skipped", false}, {"name", heard}, {"language", ""}, {"done", true}});
            (void)co_await call;
            *done = true;
        };
        // The task is kept in a variable while the loop below turns, so the channel, the flag and
        // the call are all still there when the answer comes.
        auto running = send(&intro, name, &answered);
        ASSERT_TRUE(settle([&] { return answered; })) << name;
    }
    // From the first step to the verification step of a new account.
    void signUp(const QString& typed, const QString& name = QStringLiteral("Grace Hopper")) {
        // The app has to be open already. Waiting for each step before touching its panel matters,
        // because the next panel exists only once the service has answered.
        ASSERT_TRUE(waitForStep(AuthStep::signIn));
        type(panel<SignInContent>()->emailField(), typed);
        press(panel<SignInContent>()->continueButton());
        ASSERT_TRUE(waitForStep(AuthStep::createAccount));
        type(panel<CreateAccountContent>()->nameField(), name);
        type(panel<CreateAccountContent>()->passwordField(), kPassword);
        press(panel<CreateAccountContent>()->createButton());
        // A sign-up that goes wrong leaves its reason in a toast, so the failure message prints
        // it.
        ASSERT_TRUE(waitForStep(AuthStep::emailVerification)) << (toast() ? toast()->message().toStdString() : "");
    }
};

TEST_F(AuthFlow, ANewAccountIsConfirmedAndSeenAtTheNextTickThenTheSetupStarts) {
    auto logs = qEnvironmentVariableIsSet("VESK_TEST_SHOW_LOG") ? nullptr : std::make_unique<LogCapture>();
    openApp();
    const QString email = test::uniqueEmail("signup");
    signUp("  " + email.toUpper() + " ");
    EXPECT_EQ(authView()->verificationEmail(), email) << "the address was not normalised";
    EXPECT_TRUE(authView()->isPolling());
    EXPECT_NE(authView()->titleBar(), nullptr);
    QWidget* marketing = authView()->marketingSlot();

    confirmMailOf(email);
    // Moves the clock by one interval of the verification check; until then the app has no way to
    // learn of the click in the mail.
    advance(3s);
    ASSERT_TRUE(waitForStep(AuthStep::permissions)) << (toast() ? toast()->message().toStdString() : "");
    EXPECT_EQ(authView()->currentPage(), 0);
    EXPECT_FALSE(authView()->isPolling());
    EXPECT_EQ(authView()->titleBar(), nullptr) << "the title bar outlived the sign-in steps";
    EXPECT_EQ(authView()->marketingSlot(), nullptr);
    (void)marketing;
    EXPECT_EQ(session().user().email, std::optional<QString>(email));
    // A new account has chosen no key, so this is the default shortcut.
    EXPECT_EQ(session().user().hotKeySettings.dictationShortcut, QStringLiteral("ctrl_right"));

    const std::string log = logs ? logs->take() : std::string();
    EXPECT_NE(log.find("Email verified detected via polling!"), std::string::npos) << log;
    // The log covers the whole sign-up, including the request that carried the password. The
    // stored profile is held to the same rule below.
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "a log holds the password";
    const std::string stored = store.count("user_data") ? store.at("user_data") : "";
    EXPECT_EQ(stored.find(kPassword), std::string::npos);
}

TEST_F(AuthFlow, ComingBackToTheWindowChecksTheConfirmationAtOnceButOnlyOnTheVerificationStep) {
    auto logs = std::make_unique<LogCapture>();
    openApp();
    auto& lifecycle = engine::AppLifecycle::instance();
    // One full trip away and back. The check hangs on the change to resumed, so the state has to
    // leave it first.
    const auto comeBack = [&] {
        lifecycle.setState(engine::AppLifecycleState::inactive);
        lifecycle.setState(engine::AppLifecycleState::resumed);
    };
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    // Counted before the return, so look-ups made by earlier tests on the shared service do not
    // matter.
    const int idle = verificationLookUps();
    comeBack();
    (void)settle([] { return false; }, 300);
    EXPECT_EQ(verificationLookUps(), idle) << "a return on the first step looked something up";

    const QString email = test::uniqueEmail("resume");
    signUp(email);
    confirmMailOf(email);
    // No tick of the clock: neither the 3 s check nor the stream's can see it.
    EXPECT_FALSE(settle([&] { return authView()->step() != AuthStep::emailVerification; }, 500));
    // The clock has not moved since the sign-up, so the step can change only through the return to
    // the window.
    comeBack();
    ASSERT_TRUE(waitForStep(AuthStep::permissions)) << (toast() ? toast()->message().toStdString() : "");
    const std::string log = logs->take();
    // Both detectors leave this phrase in the log, so its absence shows that neither of them got
    // there first.
    EXPECT_EQ(log.find("Email verified detected via"), std::string::npos) << "seen by a detector, not the return";
}

// The name the voice intro heard goes into the name field only while that field is blank.
TEST_F(AuthFlow, TheIntrosNameFillsOnlyABlankNameField) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    const struct {
        const char* typed;
        const char* heard;
        const char* shown;
    } rows[] = {
        {"", "Ada Lovelace", "Ada Lovelace"},
        {"   ", "Sam", "Sam"},
        {"Grace Hopper", "Alan", "Grace Hopper"},
    };
    for (const auto& row : rows) {
        // The rows share one open view, so each sets the field afresh. Three spaces count as blank
        // and give way to \"Sam\", while \"Grace Hopper\" stays although \"Alan\" was heard.
        authView()->nameController()->setText(QString::fromLatin1(row.typed));
        introHeard(row.heard);
        EXPECT_EQ(authView()->nameController()->text(), QString::fromLatin1(row.shown)) << "typed \"" << row.typed << '"';
    }
}

// A step's busy main button pressed from the keyboard keeps the focus while it works, and gets it
// back when the work took it away; pressed from a field, the field has it again after.
TEST(AuthPanelFocus, ABusyButtonKeepsOrGetsBackTheFocusItWasPressedWith) {
    // A bare panel without controllers; the using lines open its protected layout and focus helper
    // to the test.
    struct Panel : AuthPanel {
        Panel() : AuthPanel(nullptr, nullptr) {}
        using AuthPanel::column;
        using AuthPanel::holdFocusWhileBusy;
    } panel;
    auto* field = new QLineEdit(&panel);
    auto* button = new QPushButton(QStringLiteral("Sign In"), &panel);
    panel.column()->addWidget(field);
    panel.column()->addWidget(button);
    panel.show();
    // A widget reports hasFocus() only inside the active window, and showing the panel does not
    // make it active on every platform.
    QApplication::setActiveWindow(&panel);
    // Several turns of the loop, as one event handled may post another and the focus may be given
    // back that way.
    const auto settled = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    settled();

    button->setFocus(Qt::TabFocusReason);
    panel.holdFocusWhileBusy(true, button);
    EXPECT_TRUE(button->hasFocus());
    // Stands in for the button being disabled during the work, which costs a widget its focus in
    // Qt.
    button->clearFocus(); // the work took it away
    panel.holdFocusWhileBusy(false, button);
    settled();
    EXPECT_TRUE(button->hasFocus()) << "the pressed button gets the focus back";

    field->setFocus(Qt::TabFocusReason);
    // The button is not what had the focus here, so the panel has to remember the field as well as
    // move the focus to the button.
    panel.holdFocusWhileBusy(true, button);
    EXPECT_TRUE(button->hasFocus()) << "the busy button holds the focus while it works";
    panel.holdFocusWhileBusy(false, button);
    settled();
    EXPECT_TRUE(field->hasFocus()) << "submitted from the field, the field has it again";
}

// Each step starts with the focus on its first field still to fill: the address, the password
// of a known address, the name of a new account, or its password once the intro gave the name.
TEST_F(AuthFlow, TheFocusStartsEachStepOnItsFirstFieldToFill) {
    const QString known = test::uniqueEmail("focus");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Lin", known, kPassword));
    // The panel and its line edit may not be built at the first look, so null counts as not yet
    // focused rather than as a failure.
    const auto focused = [&](CustomTextField* field) {
        return settle([&] { return field && field->lineEdit() && field->lineEdit()->hasFocus(); }, 3000);
    };
    // Opens the app anew for each case, so every one begins on the first step and checks the focus
    // there too. The window is made active by hand, since without that no field could report the
    // focus.
    const auto continueWith = [&](const QString& email, std::string introName = {}) {
        openApp();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(waitForStep(AuthStep::signIn));
        EXPECT_TRUE(focused(panel<SignInContent>()->emailField())) << "the address on the first step";
        // Sent while the first step is still up, so the name is already there when the new
        // account's panel chooses its first empty field.
        if (!introName.empty()) introHeard(introName);
        type(panel<SignInContent>()->emailField(), email);
        press(panel<SignInContent>()->continueButton());
    };
    continueWith(known);
    ASSERT_TRUE(waitForStep(AuthStep::login));
    // The address typed on the first step is carried over, which leaves the password as the first
    // thing to fill.
    EXPECT_TRUE(focused(panel<LoginContent>()->passwordField())) << "the address is filled in already";

    continueWith(test::uniqueEmail("focusnew"));
    ASSERT_TRUE(waitForStep(AuthStep::createAccount));
    EXPECT_TRUE(focused(panel<CreateAccountContent>()->nameField()));

    continueWith(test::uniqueEmail("focusnamed"), "Ada Lovelace");
    ASSERT_TRUE(waitForStep(AuthStep::createAccount));
    EXPECT_TRUE(focused(panel<CreateAccountContent>()->passwordField())) << "the intro gave the name";
}

TEST_F(AuthFlow, TheMarketingPanelKeepsItsWidgetAcrossTheSignInSteps) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    // A QPointer turns null when its widget is deleted, so a panel that was thrown away and built
    // again cannot pass for the old one, even at the same address in memory.
    QPointer<QWidget> marketing = authView()->marketingSlot();
    type(panel<SignInContent>()->emailField(), test::uniqueEmail("keep"));
    press(panel<SignInContent>()->continueButton());
    ASSERT_TRUE(waitForStep(AuthStep::createAccount));
    EXPECT_EQ(authView()->marketingSlot(), marketing.data());
    // Typed so that the check for an empty password after going back has something to have
    // cleared.
    type(panel<CreateAccountContent>()->passwordField(), "secret1");
    press(panel<CreateAccountContent>()->backButton());
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    EXPECT_TRUE(marketing);
    EXPECT_EQ(authView()->marketingSlot(), marketing.data());
    // Going back empties both fields; the next attempt starts without the address or the password
    // of this one.
    EXPECT_TRUE(authView()->emailController()->text().isEmpty()) << "the back link keeps the address";
    EXPECT_TRUE(authView()->passwordController()->text().isEmpty());
}

// Support is reachable before anybody has signed in, and the confirmation step names its mailbox.
TEST_F(AuthFlow, TheHelpButtonOpensTheFormSignedOutOnEveryStep) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    // Runs the same round on two steps: press, wait for the dialog, close it and make sure it is
    // gone. The step's name decides whether the contact field is checked.
    const auto openAndClose = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_NE(authView()->helpButton(), nullptr);
        press(authView()->helpButton()->button());
        HelpDialog* dialog = nullptr;
        ASSERT_TRUE(settle([&] { return (dialog = window->findChild<HelpDialog*>()) != nullptr; }, 5000));
        // Once the account exists, unconfirmed, the form may know its address already.
        if (std::string_view(step) == "signIn")
            ASSERT_TRUE(settle([&] { return dialog->contactField() && dialog->contactField()->isVisible(); }, 2000))
                << "signed out, the form asks for a contact address";
        press(dialog->closeButton());
        // Lets the closing animation run out on the fake clock.
        advance(1s);
        // The closed dialog goes by deleteLater, which the fake clock's turns do not deliver.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A dialog left over would be found by the next call of this helper and taken for a new
        // one.
        EXPECT_EQ(window->findChild<HelpDialog*>(), nullptr);
    };
    openAndClose("signIn");
    const QString email = test::uniqueEmail("help");
    signUp(email);
    openAndClose("emailVerification");
    auto* footnote = authView()->findChild<VeskText*>(QStringLiteral("verificationFootnote"));
    // The footnote is looked up by object name, so renaming it in the panel breaks this check
    // first.
    ASSERT_NE(footnote, nullptr);
    EXPECT_EQ(footnote->text(), QStringLiteral("Make sure you check your Spam / Trash for an email from ")
                                    + QString::fromLatin1(test::kSupportEmail));
}

TEST(EmailVerificationFootnote, NamesTheSupportMailboxWhenTheProductHasOne) {
    // With no mailbox configured the sentence names the product instead, so it never ends in a
    // gap.
    EXPECT_EQ(EmailVerificationContent::footnote(QString()),
              "Make sure you check your Spam / Trash for an email from VeskVoice.");
    // The spaces around the address show that the settings trim it before it reaches the sentence.
    qputenv("VESK_SUPPORT_EMAIL", " help@vesk.example ");
    const SupabaseSettings settings = SupabaseSettings::fromBuild();
    // Removed as soon as the settings are read, because the environment belongs to the whole
    // process and later tests would see it.
    qunsetenv("VESK_SUPPORT_EMAIL");
    EXPECT_EQ(settings.supportEmail, "help@vesk.example");
    EXPECT_EQ(EmailVerificationContent::footnote(settings.supportEmail),
              "Make sure you check your Spam / Trash for an email from help@vesk.example");
}

TEST_F(AuthFlow, AnAddressRegisteredMeanwhileGoesToTheLoginWithAnInfoToast) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    const QString email = test::uniqueEmail("known");
    type(panel<SignInContent>()->emailField(), email);
    press(panel<SignInContent>()->continueButton());
    // The look-up found no account, so the form for a new one is up. From here on that answer is
    // out of date, which is the case being tested.
    ASSERT_TRUE(waitForStep(AuthStep::createAccount));
    // Registered elsewhere while the user fills in the form.
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Known", email, kPassword));
    type(panel<CreateAccountContent>()->nameField(), "Known Again");
    type(panel<CreateAccountContent>()->passwordField(), kPassword);
    press(panel<CreateAccountContent>()->createButton());
    ASSERT_TRUE(waitForStep(AuthStep::login));
    // An info toast, not an error: the user did nothing wrong and can go on at once with the same
    // address.
    EXPECT_TRUE(toastSays("An account with this email already exists. Please sign in.", SnackbarType::info));
    EXPECT_EQ(panel<LoginContent>()->emailField()->text(), email);
}

TEST_F(AuthFlow, TheLoginStepResendsForAnUnconfirmedAddressAndKeepsTheFieldsOnAWrongPassword) {
    const QString email = test::uniqueEmail("login");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Lin", email, kPassword));
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    type(panel<SignInContent>()->emailField(), email);
    press(panel<SignInContent>()->continueButton());
    ASSERT_TRUE(waitForStep(AuthStep::login));

    // The account exists but is unconfirmed. A wrong password must be answered as such and must
    // not lead to the verification step.
    type(panel<LoginContent>()->passwordField(), "wrong password");
    press(panel<LoginContent>()->signInButton());
    EXPECT_TRUE(toastSays("Invalid login credentials", SnackbarType::error));
    EXPECT_EQ(authView()->step(), AuthStep::login);
    EXPECT_EQ(panel<LoginContent>()->emailField()->text(), email);
    // The wrong password is kept too, so a small slip can be corrected without typing it all
    // again.
    EXPECT_EQ(panel<LoginContent>()->passwordField()->text(), "wrong password");
    EXPECT_FALSE(panel<LoginContent>()->isBusy());

    // Counted after the failed attempt, so the one extra mail below belongs to the sign-in with
    // the right password.
    const int mails = mailsTo(email);
    type(panel<LoginContent>()->passwordField(), kPassword);
    press(panel<LoginContent>()->signInButton());
    ASSERT_TRUE(waitForStep(AuthStep::emailVerification));
    EXPECT_EQ(mailsTo(email), mails + 1);
    // An unconfirmed address is a step on the way, not a failure, so the login status must not
    // hold an error.
    EXPECT_NE(login().authStatus().status, Status::error);
    EXPECT_TRUE(authView()->isPolling());
}

TEST_F(AuthFlow, ForgotPasswordOnTheLoginStepAsksForTheAddressThenMailsTheReset) {
    const QString email = test::uniqueEmail("forgot");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Lin", email, kPassword));
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    type(panel<SignInContent>()->emailField(), email);
    press(panel<SignInContent>()->continueButton());
    ASSERT_TRUE(waitForStep(AuthStep::login));
    const int mails = mailsTo(email);

    // Blanks alone count as no address. The request stops before the service, which the unchanged
    // mail count confirms.
    type(panel<LoginContent>()->emailField(), "   ");
    press(panel<LoginContent>()->forgotButton());
    EXPECT_TRUE(toastSays("Please enter your email above", SnackbarType::error));
    EXPECT_EQ(mailsTo(email), mails);

    // The spaces are trimmed before use: the toast names the bare address, and the mail arrives
    // there.
    type(panel<LoginContent>()->emailField(), "  " + email + " ");
    press(panel<LoginContent>()->forgotButton());
    EXPECT_TRUE(toastSays("Password reset email sent to " + email, SnackbarType::success));
    // The mail is sent on the service's side and may be seen a moment after the toast, so the
    // count is waited for.
    EXPECT_TRUE(settle([&] { return mailsTo(email) == mails + 1; }));
    EXPECT_FALSE(panel<LoginContent>()->isBusy());
    EXPECT_EQ(authView()->step(), AuthStep::login);
}

TEST_F(AuthFlow, VerificationLookUpsStayUnderTheServiceLimitAndEndWithTheStep) {
    openApp();
    signUp(test::uniqueEmail("budget"));
    // Taken after the sign-up, so only the look-ups of the minute that follows count.
    const int before = verificationLookUps();
    advance(60s, 1s);
    const int inAMinute = verificationLookUps() - before;
    EXPECT_GT(inAMinute, 0);
    // A check every 3 s makes 60 / 3 = 20 look-ups a minute, which leaves fewer than ten for the
    // second detector. Shortening either interval can break this bound.
    EXPECT_LT(inAMinute, 30) << "look-ups in one minute";

    press(panel<EmailVerificationContent>()->backButton());
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    EXPECT_FALSE(authView()->isPolling());
    // A look-up already on its way when the step ended may still reach the service; a detector
    // that outlived the step would add one every few seconds.
    const int after = verificationLookUps();
    advance(30s, 1s);
    // One late look-up is allowed for; a 3 s check still running would have added about ten in
    // these 30 s.
    EXPECT_LE(verificationLookUps(), after + 1) << "a detector outlived its step";
}

TEST_F(AuthFlow, ARestartOnTheVerificationStepGoesToTheLoginOnceConfirmed) {
    openApp();
    const QString email = test::uniqueEmail("restart");
    signUp(email);
    // Closing the app here leaves a stored profile that says unconfirmed, and that is what the
    // next start has to deal with.
    closeApp();

    // Confirmed and signed in elsewhere, while the stored profile still says unconfirmed.
    confirmMailOf(email);
    (void)finish(SupabaseService::instance().authService().signInWithEmail(email, kPassword));
    startLibrary();
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::emailVerification));
    EXPECT_EQ(authView()->verificationEmail(), email);
    EXPECT_TRUE(authView()->isPolling());
    // The password is not stored, so after a restart the app cannot sign the user in by itself.
    // That is why the detection below ends at the login.
    EXPECT_TRUE(authView()->passwordController()->text().isEmpty());

    // The session ends before the next look-up: the detection cannot sign in without a password.
    finish(SupabaseService::instance().authService().signOut());
    advance(3s);
    ASSERT_TRUE(waitForStep(AuthStep::login));
    // The address comes from the stored profile, so the user has just the password left to type.
    EXPECT_EQ(panel<LoginContent>()->emailField()->text(), email);
    EXPECT_FALSE(authView()->isPolling());
    EXPECT_FALSE(panel<LoginContent>()->isBusy());

    type(panel<LoginContent>()->passwordField(), kPassword);
    press(panel<LoginContent>()->signInButton());
    ASSERT_TRUE(waitForStep(AuthStep::permissions)) << (toast() ? toast()->message().toStdString() : "");
}

TEST_F(AuthFlow, GoogleThroughTheProviderDoubleOpensTheSetup) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    vesk::testing::OidcPerson person;
    // The process id keeps people from different runs apart at the provider; the address is unique
    // as well.
    person.subject = "sign-in-" + std::to_string(::getpid());
    person.email = test::uniqueEmail("google").toStdString();
    person.name = "Grace Hopper";
    // Set before the button is pressed, because the provider double answers the coming redirect
    // with this person.
    gProvider->setPerson(person);
    press(panel<SignInContent>()->googleButton());
    // The app opens the browser through a recorder here, so the address it would have opened can
    // be followed by the test.
    ASSERT_TRUE(settle([&] { return !urls->opened.empty(); }));
    // Plays the browser: it goes from the service to the provider and back until the redirect
    // leads to the app's own scheme. Both base addresses are given because both are visited.
    const std::string link =
        vesk::testing::followRedirects(urls->opened[0].toString(QUrl::FullyEncoded).toStdString(),
                                       {backend().url(), gProvider->issuer()});
    // rfind with position 0 looks at the start of the string alone, so this tests the prefix.
    ASSERT_EQ(link.rfind("veskvoice://callback?code=", 0), 0u) << link;
    // The login has done its part once the browser is open. The session does not exist until the
    // link below is handed in.
    EXPECT_EQ(login().authStatus().status, Status::completed);
    // Hands the link over as the system does when the browser opens the app's scheme; the code in
    // it is then exchanged for a session.
    deepLinks->addUri(QUrl(QString::fromStdString(link)));
    ASSERT_TRUE(settle([&] { return authView() && authView()->step() == AuthStep::permissions; }));
    EXPECT_EQ(session().user().provider, std::optional<QString>("google"));
}

// Apple is not configured on this service: the browser comes back to the app, which says so.
TEST_F(AuthFlow, AProviderTheServiceDoesNotOfferEndsInAToastOnTheStep) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    press(panel<SignInContent>()->appleButton());
    ASSERT_TRUE(settle([&] { return !urls->opened.empty(); }));
    // The service answers with the error itself and redirects to no provider, so its own address
    // is enough to follow.
    const std::string link = vesk::testing::followRedirects(
        urls->opened.back().toString(QUrl::FullyEncoded).toStdString(), {backend().url()});
    ASSERT_EQ(link.rfind("veskvoice://callback?error=provider_disabled", 0), 0u) << link;
    deepLinks->addUri(QUrl(QString::fromStdString(link)));
    EXPECT_TRUE(toastSays("Apple sign-in is not available on this server.", SnackbarType::error));
    // The user stays where the button was pressed and can choose another way in.
    EXPECT_EQ(authView()->step(), AuthStep::signIn);
    EXPECT_FALSE(session().hasSession());
}

TEST_F(AuthFlow, BadAddressesShowTheValidatorsTextAndAskNothing) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    // Counts the address look-ups the service has logged so far, so the end of the test can show
    // that none was added.
    const int lookUps = requests("POST /rest/v1/rpc/email_exists ");
    const struct {
        const char* typed;
        const char* message;
    } rows[] = {{"", "Please enter your email"},
                {"   ", "Please enter your email"},
                {"ada@example", "Please enter a valid email"},
                {"ada@example.c", "Please enter a valid email"},
                {"ada example.com", "Please enter a valid email"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        type(panel<SignInContent>()->emailField(), row.typed);
        press(panel<SignInContent>()->continueButton());
        // Real time for a request that should not be made to reach the service and be counted.
        spin(100);
        EXPECT_EQ(authView()->step(), AuthStep::signIn);
        // The two blank inputs share one message. The other three lack a dot in the domain, have
        // an ending of one letter, or have no @ sign.
        EXPECT_EQ(panel<SignInContent>()->emailField()->errorText(), std::optional<QString>(row.message));
    }
    EXPECT_EQ(requests("POST /rest/v1/rpc/email_exists "), lookUps);
}

TEST_F(AuthFlow, AStoppedServiceEndsEachActionInItsToastWithTheFieldsKept) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    // Stops the service all tests share, so it has to be running again before this test ends.
    ASSERT_TRUE(backend().stop());
    const QString email = test::uniqueEmail("down");
    // A failed look-up is an error on the step, not a new account.
    type(panel<SignInContent>()->emailField(), email);
    press(panel<SignInContent>()->continueButton());
    EXPECT_TRUE(toastSays("Could not reach the server. Please check your connection and try again.",
                          SnackbarType::error));
    EXPECT_EQ(authView()->step(), AuthStep::signIn);
    EXPECT_EQ(panel<SignInContent>()->emailField()->text(), email);
    // The step must be free for another try, or Continue would stay blocked after one lost
    // connection.
    EXPECT_FALSE(authView()->flow()->isContinuing());

    backend().restart();
    // Nothing is typed again: the address kept through the failure is enough for the second try.
    press(panel<SignInContent>()->continueButton());
    ASSERT_TRUE(waitForStep(AuthStep::createAccount));
    // Stopped again only now, because the look-up that leads to this step needs a running service.
    ASSERT_TRUE(backend().stop());
    type(panel<CreateAccountContent>()->nameField(), "Down");
    type(panel<CreateAccountContent>()->passwordField(), kPassword);
    press(panel<CreateAccountContent>()->createButton());
    // Only the start of the text is compared, since the rest describes the network failure and can
    // differ.
    ASSERT_TRUE(settle([&] { return toast() && toast()->message().startsWith("Account creation failed: "); }));
    EXPECT_EQ(toast()->type(), SnackbarType::error);
    EXPECT_EQ(authView()->step(), AuthStep::createAccount);
    EXPECT_EQ(panel<CreateAccountContent>()->passwordField()->text(), kPassword);
    EXPECT_EQ(panel<CreateAccountContent>()->nameField()->text(), "Down");
    EXPECT_FALSE(panel<CreateAccountContent>()->isBusy());
    // A status left on loading would keep the controller busy after the action has ended.
    EXPECT_NE(login().authStatus().status, Status::loading);
    backend().restart();
}

TEST_F(AuthFlow, SignOutOnTheFirstPageAsksFirstAndClearsTheFields) {
    confirmedSignedInUser("signout");
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::permissions));
    authView()->confirmSignOut();
    // The dialog is a route of its own on the navigator, so a depth above one means it is up.
    ASSERT_TRUE(settle([&] { return window->findChild<QAbstractButton*>() != nullptr && navigator()->depth() > 1; }));
    // The confirm dialog's own button, not Cancel.
    QAbstractButton* confirm = nullptr;
    // Chosen by label, because the dialog has more than one button and their order says nothing.
    for (auto* b : navigator()->findChildren<GlassButton*>())
        if (b->params().label == QStringLiteral("Sign out")) confirm = b;
    // Stops here when the label is not found, as the click below would go through a null pointer.
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    EXPECT_FALSE(session().hasSession());
    EXPECT_TRUE(authView()->emailController()->text().isEmpty());
    EXPECT_TRUE(authView()->passwordController()->text().isEmpty());
    // The title bar belongs to the sign-in steps and has to come back with them.
    EXPECT_NE(authView()->titleBar(), nullptr);
}

TEST_F(AuthFlow, TheSetupPagesSlideOneAtATimeAndFinishOnce) {
    confirmedSignedInUser("finish", "Ada King Lovelace");
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::permissions));
    AuthView* view = authView();
    // At rest just the current page exists; the next one is built when a slide begins.
    EXPECT_EQ(view->pages().size(), 1u);

    // Next on page 0 and 1, then a skip of the first practice without data: the finish.
    view->handleNextPage();
    EXPECT_TRUE(view->isSliding());
    EXPECT_EQ(view->pages().size(), 2u) << "both pages exist while sliding";
    // The slide is driven in frames of 16 ms, as the ticker would, and not in one jump.
    advance(AuthView::kSlide, 16ms);
    ASSERT_TRUE(settle([&] { return !view->isSliding(); }));
    EXPECT_EQ(view->currentPage(), 1);
    EXPECT_EQ(view->step(), AuthStep::setup);
    EXPECT_EQ(view->pages().size(), 1u) << "a page outlived its slide";
    view->handleNextPage();
    advance(AuthView::kSlide, 16ms);
    ASSERT_TRUE(settle([&] { return view->currentPage() == 2; }));
    EXPECT_EQ(view->step(), AuthStep::tryIt);

    // With practice data the first skip goes to the speed page.
    view->setupStats().words = 12;
    view->setupStats().duration = std::chrono::seconds(5);
    // 12 words in 5 s are 144 words per minute, so there is a result to show and the skip goes
    // from page 2 straight to page 4.
    view->skipPractice(2);
    advance(AuthView::kSlide, 16ms);
    ASSERT_TRUE(settle([&] { return view->currentPage() == 4; }));

    // A double press of next on the last page finishes once.
    view->handleNextPage();
    view->handleNextPage();
    ASSERT_TRUE(settle([&] { return routeName() == "dashboard_view"; }));
    spin(200);
    // Asserted rather than expected, because the lines below read the first element.
    ASSERT_EQ(greetings.size(), 1u);
    // Of \"Ada King Lovelace\" the greeting uses the first word alone, and the shortcut in the
    // next line is the account's default.
    EXPECT_EQ(greetings[0].first, "I'm down here, Ada");
    EXPECT_EQ(greetings[0].second, "Hold Ctrl Right in any app to dictate.");
    EXPECT_EQ(stored("onboarding_completed_global"), std::optional<std::string>("true"));
}

// The whole window as the user sees each sign-in step, the marketing panel beside it; the same
// pictures are the screens in docs/screens.
// Mid-slide each page shows as it paints at that moment (page 0's demo keeps moving), at the
// place the slide gives it, though its frames copy pictures taken as the slide began.
TEST_F(AuthFlow, ASlideFrameShowsEachPageAsItPaintsNowWhereItStands) {
    confirmedSignedInUser("slideframe");
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::permissions));
    AuthView* view = authView();
    view->handleNextPage();
    // Eleven frames of 16 ms, a little before the middle of the slide, when both pages are partly
    // in view.
    advance(176ms, 16ms);
    ASSERT_TRUE(view->isSliding());
    ASSERT_EQ(view->pages().size(), 2u);
    QImage frame(window->size(), QImage::Format_ARGB32_Premultiplied);
    // The frame is taken once, and the clock stays still while the pages are rendered below, so
    // the moving demo is at the same moment in both.
    frame.fill(Qt::white);
    window->render(&frame);

    // The pages' common parent clips them while they slide. Its place in the window links window
    // coordinates to page coordinates below.
    QWidget* stage = view->pages().front()->parentWidget();
    const QPoint stageAt = stage->mapTo(window.get(), QPoint());
    const QRect stageArea(stageAt, stage->size());
    // The voice guide's mute button stands over the pages, in no page's own render.
    QRegion above;
    // The margin of 8 pixels leaves out what the button paints around its edge as well.
    for (const VoiceSpeakerButton* button : window->findChildren<VoiceSpeakerButton*>())
        if (button->isVisible()) above += QRect(button->mapTo(window.get(), QPoint()), button->size()).adjusted(-8, -8, 8, 8);
    // The largest difference between the frame and a page's own render put at x, on a grid.
    const auto worstAt = [&](const QImage& own, int x, int step) {
        // Just the part of the page inside the stage can be compared. A page 1000 wide put at -294
        // shows its columns from 294 on.
        const QRect shown = QRect(stageAt + QPoint(x, 0), own.size()) & stageArea;
        // With no overlap nothing was compared, so the result is the largest difference there is;
        // otherwise a page moved out of view would seem a perfect match.
        int worst = shown.isEmpty() ? 255 : 0;
        for (int y = shown.top(); y <= shown.bottom(); y += step)
            for (int px = shown.left(); px <= shown.right(); px += step) {
                if (above.contains(QPoint(px, y))) continue;
                // Takes the same spot from both pictures: the page's own column is the window's
                // column less the stage's place and the offset x.
                const QRgb a = frame.pixel(px, y), b = own.pixel(px - stageAt.x() - x, y - stageAt.y());
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        return worst;
    };
    // About where the slide's curve (ease-in-out cubic over 420 ms) has them 11 frames in.
    const double t = 176.0 / double(AuthView::kSlide.count());
    // t is 176 / 420, about 0.419, so the first half of the curve applies: 4t³ is about 0.294. On
    // a stage 1000 wide the leaving page stands near -294 and the coming one near 706.
    const double shift = t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
    std::vector<int> found;
    for (QWidget* page : view->pages()) {
        const bool leaving = page == view->pages().front();
        QImage own(page->size(), QImage::Format_ARGB32_Premultiplied);
        own.fill(QColor(0xFFFAF9F6)); // the screen's ground
        // DrawChildren alone leaves out the page's window background, so the ground filled in
        // above shows through as it does on the screen.
        page->render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
        const int guess = int(std::round(leaving ? -shift * stage->width() : (1 - shift) * stage->width()));
        int best = guess;
        // The guess can be a little off, so 60 pixels to both sides are tried on a coarse grid of
        // 9. A tie keeps the earlier choice, which favours the guess.
        for (int x = guess - 60; x <= guess + 60; ++x)
            if (worstAt(own, x, 9) < worstAt(own, best, 9)) best = x;
        // The place found is checked again on a finer grid of 2, where no colour channel may
        // differ by more than 2 of 255.
        EXPECT_LE(worstAt(own, best, 2), 2) << (leaving ? "the leaving page" : "the coming page");
        found.push_back(best);
    }
    ASSERT_EQ(found.size(), 2u);
    // Measured from the two places found, not the guesses, so a gap or an overlap of even one
    // pixel between the pages fails.
    EXPECT_EQ(found[1] - found[0], stage->width()) << "side by side";
    EXPECT_LT(found[0], 0);
}

TEST_F(AuthFlow, TheWholeScreenAtEachSignInStep) {
    openApp();
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    const auto shot = [&](const char* name) {
        // Lets the step's transition and other short animations end, so the picture shows a state
        // at rest. It also moves the marketing panel on by a second.
        advance(std::chrono::milliseconds(1000));
        QImage image(window->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        window->render(&image);
        // A second render with the clock standing still. A widget that reads the real time, or
        // changes as it paints, would differ here and make the reference unreliable.
        QImage again(window->size(), QImage::Format_ARGB32);
        again.fill(Qt::white);
        window->render(&again);
        EXPECT_EQ(image, again) << name << ": the screen changes without time passing";
        EXPECT_TRUE(test::matchesReferenceImage(image, QStringLiteral("app/sign_in/reference/screen_") + name)) << name;
    };
    shot("sign_in_speak");
    // Into the showcase slide, its first window typing.
    advance(AuthMarketingPanel::kSpeakSlide + AuthMarketingPanel::kSwitch);
    // The clock has been moved past the first slide and the switch; the second that shot() adds
    // gives the window time to type.
    shot("sign_in_showcase");

    // One address on every run, so the pictures hold; an account left by an earlier run goes first.
    const QString email = QStringLiteral("ada@example.com");
    (void)vesk::testing::BackendEnvironment::shared().cluster().query("vesk", "DELETE FROM auth.users WHERE email = 'ada@example.com'");
    type(panel<SignInContent>()->emailField(), email);
    press(panel<SignInContent>()->continueButton());
    ASSERT_TRUE(waitForStep(AuthStep::createAccount));
    // The password is left empty until the picture is taken, so the reference shows the form half
    // filled.
    type(panel<CreateAccountContent>()->nameField(), "Ada Lovelace");
    shot("create_account");
    type(panel<CreateAccountContent>()->passwordField(), kPassword);
    press(panel<CreateAccountContent>()->createButton());
    ASSERT_TRUE(waitForStep(AuthStep::emailVerification)) << (toast() ? toast()->message().toStdString() : "");
    shot("email_verification");
    // The account exists by now, so going back and entering the same address again leads to the
    // login this time, the last step to picture.
    press(panel<EmailVerificationContent>()->backButton());
    ASSERT_TRUE(waitForStep(AuthStep::signIn));
    // Typed again because going back has cleared the field.
    type(panel<SignInContent>()->emailField(), email);
    press(panel<SignInContent>()->continueButton());
    ASSERT_TRUE(waitForStep(AuthStep::login));
    shot("login");
}

TEST(AuthViewTexts, TheGreetingAndTheSetupTable) {
    const struct {
        const char* name;
        const char* title;
    } titles[] = {{"", "I'm down here"}, {"  Ada  Lovelace ", "I'm down here, Ada"}, {"Grace", "I'm down here, Grace"}};
    // Leading and double spaces are skipped before the first word is taken, so \"  Ada  Lovelace
    // \" gives \"Ada\". An empty name drops the comma along with the name.
    for (const auto& row : titles) EXPECT_EQ(AuthView::greetingTitle(row.name), row.title) << row.name;
    const struct {
        const char* key;
        const char* message;
    } messages[] = {{"fn", "Hold Fn in any app to dictate."},
                    {"ctrl_right", "Hold Ctrl Right in any app to dictate."},
                    {"f5", "Hold F5 in any app to dictate."}};
    // The key's stored name is made readable: the underscore becomes a space and each word gets a
    // capital, so \"ctrl_right\" reads \"Ctrl Right\".
    for (const auto& row : messages) EXPECT_EQ(AuthView::greetingMessage(row.key), row.message) << row.key;
    // Checks the first and the last page of the setup, the two ends of the table.
    EXPECT_EQ(AuthView::pageName(0), "permissions");
    EXPECT_EQ(AuthView::pageName(4), "speed_result");
}

} // namespace
