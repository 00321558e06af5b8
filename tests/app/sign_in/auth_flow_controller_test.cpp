// The sign-in and setup flow without its screen, over the real service: the first step's
// choice, the verification polling's life, the setup's pages and the finish.
#include "sign_in_fixture.h"

#include "app/view_model/controllers/login/auth_flow_controller.h"

#include <QCoroTask>

using namespace vesk;
using namespace std::chrono_literals;
using vesk::test::finish;
using vesk::test::kPassword;

namespace {

// Drives AuthFlowController directly and records what it asks of its screen. The fixture supplies
// the login and session controllers over the service; SetUp builds the flow on them and listen()
// turns its signals into lists and counters that the tests compare. A page change takes two calls:
// goToPage or skipPractice emits a request, and pageShown, called here in place of the screen,
// tells the flow which page is up.
class AuthFlowControllerTest : public test::SignInControllerFixture {
protected:
    std::unique_ptr<AuthFlowController> flow;

    // The flow gets raw pointers, so the base fixture has to make the controllers first. No screen
    // is given, which the last test relies on.
    void SetUp() override {
        test::SignInControllerFixture::SetUp();
        AuthFlowController::Services services;
        services.login = controller.get();
        services.session = sessions.get();
        flow = std::make_unique<AuthFlowController>(services);
        listen();
    }
    // What the flow emitted, in order.
    std::vector<int> moves;
    std::vector<bool> dashboards;
    int steps = 0, cleared = 0;
    void listen() {
        QObject::connect(flow.get(), &AuthFlowController::pageRequested, [this](int index) { moves.push_back(index); });
        QObject::connect(flow.get(), &AuthFlowController::dashboardRequested,
                         [this](bool instant) { dashboards.push_back(instant); });
        QObject::connect(flow.get(), &AuthFlowController::stepChanged, [this](AuthStep) { ++steps; });
        QObject::connect(flow.get(), &AuthFlowController::fieldsCleared, [this] { ++cleared; });
    }
    void TearDown() override {
        // The flow goes before the base fixture's TearDown, because it still points at that
        // fixture's controllers.
        flow.reset();
        test::SignInControllerFixture::TearDown();
    }
};

TEST_F(AuthFlowControllerTest, TheFirstStepSendsAKnownAddressToTheLoginAndANewOneToTheNewAccount) {
    const QString fresh = test::uniqueEmail("flownew");
    finish(flow->continueWithEmail("  " + fresh.toUpper() + " "));
    EXPECT_EQ(flow->step(), AuthStep::createAccount);
    EXPECT_EQ(flow->verificationEmail(), fresh) << "trimmed and lower-cased";
    EXPECT_FALSE(flow->isContinuing());

    flow->backToSignIn();
    EXPECT_EQ(flow->step(), AuthStep::signIn);
    const QString known = test::uniqueEmail("flowknown");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Known", known, kPassword));
    finish(flow->continueWithEmail(known));
    EXPECT_EQ(flow->step(), AuthStep::login);
    // The three changes are to createAccount, back to signIn and on to login.
    EXPECT_EQ(steps, 3);
}

// An unconfirmed sign-in starts both detectors; leaving the step ends them and clears the fields.
TEST_F(AuthFlowControllerTest, TheVerificationStepPollsOnlyWhileItIsTheStep) {
    const QString pending = test::uniqueEmail("flowpending");
    (void)finish(SupabaseService::instance().authService().createAccountWithEmail("Pending", pending, kPassword));
    finish(flow->signIn(pending, kPassword));
    ASSERT_EQ(flow->step(), AuthStep::emailVerification);
    EXPECT_TRUE(flow->isPolling());
    flow->backToSignIn();
    EXPECT_FALSE(flow->isPolling());
    EXPECT_EQ(cleared, 1);
    const int lookUps = verificationLookUps();
    // Long enough for two rounds of a 3 s check, so a timer left running would show in the count.
    advance(7s);
    EXPECT_EQ(verificationLookUps(), lookUps) << "a look-up after the step was left";
}

TEST_F(AuthFlowControllerTest, PagesMoveOnlyWithPracticeDataAndTheFinishGreetsOnce) {
    // Tells the flow that page 2 is up; this sets the step but requests nothing, so the list below
    // holds the 3 alone.
    flow->pageShown(2);
    EXPECT_EQ(flow->step(), AuthStep::tryIt);
    flow->goToPage(3);
    EXPECT_EQ(moves, std::vector<int>{3});
    moves.clear();

    // Too little speech: page 4 is passed over and the setup finishes.
    flow->setupStats()->words = 12;
    flow->setupStats()->duration = 800ms;
    flow->skipPractice(2);
    EXPECT_TRUE(settle([&] { return dashboards.size() == 1; }));
    EXPECT_TRUE(moves.empty());
    // Page 5 lies past the speed page, the last one, so asking for it means finishing. The flow
    // has finished already and must not ask for the dashboard again.
    flow->goToPage(5);
    // Gives a wrong second request real time to arrive before the count is read.
    spin(200);
    EXPECT_EQ(dashboards.size(), 1u) << "a second finish after the first";
}

TEST_F(AuthFlowControllerTest, WithPracticeDataTheSpeedPageIsShownAndItsNextFinishes) {
    // 12 words in 6 s are 120 words per minute, enough speech for a result, so the skip leads to
    // page 4 and passes over page 3.
    flow->setupStats()->words = 12;
    flow->setupStats()->duration = 6s;
    flow->skipPractice(2);
    EXPECT_EQ(moves, std::vector<int>{4});
    flow->pageShown(4);
    flow->goToPage(5);
    EXPECT_TRUE(settle([&] { return dashboards.size() == 1; }));
    EXPECT_EQ(dashboards, std::vector<bool>{false}) << "the standard route, with its transition";
}

// The login controller's request for the dashboard reaches the flow of its own screen only, as
// the instant route.
TEST_F(AuthFlowControllerTest, TheDashboardAskedForItsScreenIsOpenedInstantly) {
    QWidget screen, other;
    AuthFlowController::Services services;
    services.login = controller.get();
    services.screen = &screen;
    AuthFlowController screenFlow(services);
    std::vector<bool> asked;
    QObject::connect(&screenFlow, &AuthFlowController::dashboardRequested, [&](bool instant) { asked.push_back(instant); });
    // Both flows hear the same login controller. The signal carries the screen it is meant for, so
    // the flow has to compare that with its own and stay silent for another.
    emit controller->dashboardRequested(&other);
    EXPECT_TRUE(asked.empty());
    emit controller->dashboardRequested(&screen);
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_TRUE(dashboards.empty()) << "the flow without a screen";
}

} // namespace
