// The login controller over the real service: statuses, messages, the one guard of the four
// sign-in operations, and normalised addresses.
#include "sign_in_fixture.h"

#include <QCoroTask>

using namespace vesk;
using vesk::test::finish;
using vesk::test::kPassword;
using Result = LoginController::SignInResult;

namespace {

// The tests here use the `controller` and `sessions` members and don't call openApp(), so `app`
// and `window` stay null. Helpers that go through `app`, such as login() and session(), would
// dereference null in these tests.
class LoginControllerTest : public test::SignInControllerFixture {
protected:
    // Passed wherever an operation wants a screen, and compared by address in the dashboard test.
    // TearDown resets the controller before this member is destroyed, so the controller never
    // outlives the widget.
    QWidget screen;

    template <class T>
    T run(QCoro::Task<T> task) {
        return finish(std::move(task));
    }
};

TEST_F(LoginControllerTest, PasswordSignInAnswersByTheAddressConfirmation) {
    // Confirmed: signed in and verified.
    const QString confirmed = test::uniqueEmail("first");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("First", confirmed, kPassword));
    // Follows the link in the newest mail to this address. Without this step the account would be
    // in the same state as the pending one below.
    confirmMailOf(confirmed);
    EXPECT_EQ(run(controller->signInWithEmailPassword("  " + confirmed.toUpper() + " ", kPassword)), Result::verified);
    EXPECT_EQ(controller->authStatus().status, Status::completed);
    EXPECT_FALSE(controller->isProcessing());

    // Unconfirmed: a new confirmation mail, false, and no error.
    const QString pending = test::uniqueEmail("pending");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Pending", pending, kPassword));
    // Counted after the sign-up, which sends a confirmation mail itself, so only mail caused by
    // the sign-in shows up as the difference: a count of 1 here must become 2.
    const int mails = mailsTo(pending);
    EXPECT_EQ(run(controller->signInWithEmailPassword(pending, kPassword)), Result::unconfirmed);
    // Unconfirmed and verified both leave the status completed, so a caller has to read the
    // returned result to tell them apart.
    EXPECT_EQ(controller->authStatus().status, Status::completed);
    EXPECT_EQ(mailsTo(pending), mails + 1) << "the confirmation mail was not sent again";

    // A wrong password: the service's own text.
    EXPECT_EQ(run(controller->signInWithEmailPassword(confirmed, "wrong password")), Result::failed);
    EXPECT_EQ(controller->authStatus().status, Status::error);
    // The whole text is compared: a refusal by the service comes through without the "Login
    // failed: " prefix that a stopped service produces.
    EXPECT_EQ(controller->authStatus().message, std::optional<QString>("Invalid login credentials"));
}

TEST_F(LoginControllerTest, ASecondSignInOperationWhileOneRunsIsIgnoredAndSaysSo) {
    const QString email = test::uniqueEmail("guard");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Guard", email, kPassword));
    confirmMailOf(email);
    std::optional<Result> first;
    // The lambda captures nothing on purpose. Parameters are copied into the coroutine frame,
    // whereas captures would live in the closure, a temporary that is gone by the end of this
    // statement while the coroutine is still suspended. `first` is passed by address and must
    // outlive the sign-in.
    auto running = [](LoginController* c, QString e, std::optional<Result>* out) -> QCoro::Task<void> {
        auto signIn = c->signInWithEmailPassword(e, QString::fromLatin1(kPassword));
        *out = co_await signIn;
    }(controller.get(), email, &first);
    // A QCoro task runs at once up to its first suspension, so the guard is already taken before
    // the event loop turns. Were it not, the calls below would overlap with nothing, hence the
    // assertion.
    ASSERT_TRUE(controller->isProcessing());
    // `const auto` makes a copy, so the later comparison is with the status as it was at this
    // point.
    const auto before = controller->authStatus();
    EXPECT_EQ(run(controller->signInWithEmailPassword(email, kPassword)), Result::ignored);
    EXPECT_EQ(run(controller->createAccount(&screen, "X", test::uniqueEmail("other"), kPassword)),
              LoginController::Outcome::ignored);
    EXPECT_EQ(run(controller->handleEmailLogin(&screen, email, {}, {}, kPassword)), LoginController::Outcome::ignored);
    EXPECT_EQ(run(controller->handleSocialLogin("Google")), LoginController::Outcome::ignored);
    EXPECT_EQ(controller->authStatus().status, before.status) << "an ignored call changed the status";
    // Drives the event loop until the first sign-in has written its result. It must be an
    // assertion, because the next line dereferences the optional.
    ASSERT_TRUE(settle([&] { return first.has_value(); }));
    EXPECT_EQ(*first, Result::verified);
    EXPECT_FALSE(controller->isProcessing());
}

TEST_F(LoginControllerTest, AddressesAreTrimmedAndLowerCasedBeforeTheService) {
    const QString email = test::uniqueEmail("case");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Case", email, kPassword));
    // The look-up has three outcomes: true and false are answers, and nullopt means that none
    // could be had.
    EXPECT_EQ(run(controller->checkEmailExists("  " + email.toUpper() + "\t")), std::optional<bool>(true));
    EXPECT_EQ(run(controller->checkEmailExists(test::uniqueEmail("nobody"))), std::optional<bool>(false));

    // A reset for spaces only asks nothing of the service.
    const int recovers = requests("POST /auth/v1/recover ");
    EXPECT_FALSE(run(controller->forgotPassword("   ")));
    EXPECT_EQ(controller->resetPasswordStatus().message,
              std::optional<QString>("Please enter your email address first"));
    // The log keeps growing, so counts are compared rather than expected to be zero. The space
    // ending the pattern keeps longer paths from matching.
    EXPECT_EQ(requests("POST /auth/v1/recover "), recovers);
    EXPECT_TRUE(run(controller->forgotPassword(" " + email.toUpper())));
    EXPECT_EQ(controller->resetPasswordStatus().status, Status::completed);
    EXPECT_TRUE(settle([&] { return backend().lastMailTo(email.toStdString()).has_value(); }));
}

TEST_F(LoginControllerTest, TheFinalSignInOfTheUserAlreadySignedInAsksForNoNewToken) {
    const QString email = test::uniqueEmail("already");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Already There", email, kPassword));
    confirmMailOf(email);
    (void)finish(SupabaseService::instance().authService().signInWithEmail(email, kPassword));
    const int tokens = requests("POST /auth/v1/token");
    bool needsSetup = false, unverified = false;
    // The password is a null string, so this can only succeed through the session that is already
    // open, and the upper-case address has to be matched to that session's user. The first
    // callback is for an unverified address, the second for a user whose setup is not done.
    EXPECT_EQ(run(controller->handleEmailLogin(&screen, email.toUpper(), [&] { unverified = true; },
                                               [&] { needsSetup = true; }, QString())),
              LoginController::Outcome::ran);
    EXPECT_EQ(controller->authStatus().status, Status::completed) << controller->authStatus().toString().toStdString();
    EXPECT_EQ(requests("POST /auth/v1/token"), tokens);
    EXPECT_TRUE(needsSetup);
    EXPECT_FALSE(unverified);
    EXPECT_EQ(sessions->user().email, std::optional<QString>(email));
    EXPECT_EQ(sessions->user().name, std::optional<QString>("Already There"));
}

// The screens own the routes: the controller only asks the screen it was handed.
TEST_F(LoginControllerTest, TheFinalSignInOfAUserWhoseSetupIsDoneAsksItsScreenForTheDashboard) {
    const QString email = confirmedSignedInUser("onboarded");
    // Set on the same session object the controller was built over, and before the call. Left out,
    // the sign-in would take the setup callback, as in the test above.
    finish(sessions->markOnboardingCompleted());
    // A list rather than a flag, so that a second request or a different widget fails the
    // comparison too.
    std::vector<QWidget*> asked;
    QObject::connect(controller.get(), &LoginController::dashboardRequested,
                     [&](QWidget* context) { asked.push_back(context); });
    bool needsSetup = false;
    EXPECT_EQ(run(controller->handleEmailLogin(&screen, email, {}, [&] { needsSetup = true; }, QString())),
              LoginController::Outcome::ran);
    EXPECT_EQ(asked, std::vector<QWidget*>{&screen});
    EXPECT_FALSE(needsSetup);
}

TEST_F(LoginControllerTest, AStoppedServiceEndsEveryOperationInItsMessageAndNothingBusy) {
    const QString email = test::uniqueEmail("offline");
    ASSERT_TRUE(backend().stop());
    struct Row {
        const char* what;
        std::function<void()> call;
        // Returns a reference, which is why the lambdas below spell out `-> const auto&`: a plain
        // lambda would return a copy, and the reference would be left pointing at a dead
        // temporary.
        std::function<const LoginController::OperationStatus&()> status;
        QString prefix;
    };
    // Nothing runs while the table is built. The first three rows share authStatus(), but their
    // prefixes differ, so a message left over from the row before cannot satisfy the next one.
    const std::vector<Row> rows = {
        {"sign-in", [&] { EXPECT_EQ(run(controller->signInWithEmailPassword(email, kPassword)), Result::failed); },
         [&]() -> const auto& { return controller->authStatus(); }, "Login failed: "},
        {"sign-up", [&] { (void)run(controller->createAccount(&screen, "Off", email, kPassword)); },
         [&]() -> const auto& { return controller->authStatus(); }, "Account creation failed: "},
        {"final sign-in", [&] { (void)run(controller->handleEmailLogin(&screen, email, {}, {}, kPassword)); },
         [&]() -> const auto& { return controller->authStatus(); }, "Login failed. Please try again."},
        {"reset", [&] { EXPECT_FALSE(run(controller->forgotPassword(email))); },
         [&]() -> const auto& { return controller->resetPasswordStatus(); }, "An unexpected error occurred: "},
        {"resend", [&] { run(controller->resendVerificationEmail(email)); },
         [&]() -> const auto& { return controller->verificationStatus(); }, "Failed to resend email: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.call();
        EXPECT_EQ(row.status().status, Status::error);
        EXPECT_TRUE(row.status().message.value_or("").startsWith(row.prefix)) << row.status().message->toStdString();
        EXPECT_FALSE(controller->isProcessing());
    }
    EXPECT_EQ(run(controller->checkEmailExists(email)), std::nullopt) << "an unanswered look-up is no answer";
    // This check returns a plain bool, so a failed request reads the same as an unverified
    // address.
    EXPECT_FALSE(run(controller->checkEmailVerified(email)));
    // The backend is not owned by the fixture, so it is started again for whatever runs next.
    backend().restart();
}

// A library whose backend client never started (no address configured): each operation ends in
// its message, and none names the client's class or library.
TEST_F(LoginControllerTest, WithoutABackendClientEveryMessageStaysInTheUsersWords) {
    const QString email = test::uniqueEmail("noclient");
    SupabaseService::instance().shutdown();
    (void)run(controller->signInWithEmailPassword(email, kPassword));
    // Copied straight away, because the sign-up and the social login write to the same status. The
    // reset and resend messages have statuses of their own and can be read at the end.
    const QString signIn = controller->authStatus().message.value_or("");
    (void)run(controller->createAccount(&screen, "No Client", email, kPassword));
    const QString signUp = controller->authStatus().message.value_or("");
    (void)run(controller->handleSocialLogin("Google"));
    const QString social = controller->authStatus().message.value_or("");
    (void)run(controller->forgotPassword(email));
    run(controller->resendVerificationEmail(email));
    for (const QString& message : {signIn, signUp, social, *controller->resetPasswordStatus().message,
                                   *controller->verificationStatus().message}) {
        SCOPED_TRACE(message.toStdString());
        // A missing message was turned into an empty string above, so an operation that ended
        // silently fails here instead of passing the checks below.
        EXPECT_FALSE(message.isEmpty());
        EXPECT_FALSE(message.contains("Supabase", Qt::CaseInsensitive));
        EXPECT_FALSE(message.contains("initialized"));
        EXPECT_FALSE(message.contains("Exception"));
    }
    EXPECT_EQ(run(controller->checkEmailExists(email)), std::nullopt);
}

} // namespace
