// The permissions controller over the host's channels and the real service: the first checks,
// the polls and the login-item sync on the fake clock, the requests by status, the profile writes.
#include "permissions_fixture.h"

#include "support/log_capture.h"

#include "engine/app_lifecycle.h"
#include "support/mains/main_setup.h"

// Drives the permissions controller against a scripted desktop and a real backend, and checks its
// flags, its calls to the host and what reaches the profile. A test signs up, sets the desktop's
// answers and then calls start, because the first checks run there and read those answers. After
// that the fake clock moves by hand: advance fires the due ticks and then waits for their checks
// to end. The relay's log and counts show which host calls were made, and clearing them marks a
// new starting point for the next comparison.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

using namespace vesk;
using namespace std::chrono_literals;
using platform::MicrophoneAuthorization;
using vesk::test::finish;

namespace {

class PermissionsControllerTest : public test::PermissionsFixture {};

// The relay counts calls under the method name it decodes, and count gives 0 for a name it has
// never seen. A misspelt name here would therefore let a check for zero calls pass unnoticed.
constexpr const char* kAxCheck = "checkAccessibilityStatus";
constexpr const char* kMicStatus = "microphoneAuthorizationStatus";

} // namespace

TEST_F(PermissionsControllerTest, BothGrantedAtStartStopBothPollsAtTheFirstTickAndTheLoginSyncGoesOn) {
    signUp("Granted");
    permissions.setAccessibilityTrusted(true);
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    PermissionsController& c = start();
    EXPECT_TRUE(c.isAccessibilityGranted());
    EXPECT_TRUE(c.isMicrophoneGranted());
    EXPECT_FALSE(c.isMicrophoneDenied());
    EXPECT_TRUE(c.isAccessibilityPolling() && c.isMicrophonePolling()) << "polls start even when granted";
    EXPECT_TRUE(c.isLoginItemSyncing());
    EXPECT_EQ(relay.count(kAxCheck), 1);
    EXPECT_EQ(relay.count(kMicStatus), 1);
    EXPECT_EQ(relay.count("isLoginItemEnabled"), 1);

    // The polls run once a second, so this is their first tick. Its check finds the permission
    // granted and stops the poll, which makes two queries: one at start and one here.
    advance(1s);
    EXPECT_FALSE(c.isAccessibilityPolling());
    EXPECT_FALSE(c.isMicrophonePolling());
    EXPECT_EQ(relay.count(kAxCheck), 2);
    advance(10s);
    EXPECT_EQ(relay.count(kAxCheck), 2) << "no poll after the granted tick";
    EXPECT_EQ(relay.count(kMicStatus), 2);
    EXPECT_TRUE(c.isLoginItemSyncing());
    // The run is 11 s long: one query at start, then the ticks at 5 s and 10 s, which makes 3.
    EXPECT_EQ(relay.count("isLoginItemEnabled"), 3) << "every 5 s for the whole run";

    EXPECT_EQ(column("accessibility_granted"), "true");
    // The start's check turned the flag from false to true. The tick's check found the same value
    // again and sent no second event.
    EXPECT_EQ(events("accessibility_status_changed").size(), 1u) << "one change, one write and one event";
}

TEST_F(PermissionsControllerTest, ChecksInFlightAreSharedAndEachMicrophoneStatusSetsItsFlags) {
    signUp("Shared");
    PermissionsController& c = start();
    relay.clear();
    // Set after start, which waits for the first checks and would not return while their calls
    // were held. The relay counts a call before it holds it, so held calls show in count.
    relay.holding = true; // the host answers late
    int done = 0;
    // The lambda has a name so that it outlives both coroutines, which reach done through its
    // capture when they resume.
    auto count = [&done](QCoro::Task<void> t) -> QCoro::Task<void> {
        co_await t;
        ++done;
    };
    auto a = count(c.checkAccessibilityStatus());
    auto b = count(c.checkAccessibilityStatus());
    scheduler.advance(1s); // a poll tick while the check is out joins it
    scheduler.runUntilIdle();
    EXPECT_TRUE(c.isCheckingAccessibility());
    EXPECT_EQ(relay.count(kAxCheck), 1);
    // The held call has not been passed to the host yet. Release forwards it after this change, so
    // its answer is already the granted one.
    permissions.setAccessibilityTrusted(true);
    relay.release();
    ASSERT_TRUE(runner.runUntil([&] { return done == 2; }));
    EXPECT_EQ(relay.count(kAxCheck), 1) << "one host query for both callers and the tick";
    EXPECT_TRUE(c.isAccessibilityGranted());
    // Lets whatever the tick started come to an end, so that the rows below begin with no check
    // still out.
    settle();

    struct Row {
        MicrophoneAuthorization status;
        bool granted, denied;
    };
    // The order makes the denied flag go on, off, on and off again, so a flag that is set but not
    // cleared would fail. Restricted counts as denied, while NotDetermined sets neither flag.
    for (const Row row : {Row{MicrophoneAuthorization::Denied, false, true},
                          Row{MicrophoneAuthorization::NotDetermined, false, false},
                          Row{MicrophoneAuthorization::Restricted, false, true},
                          Row{MicrophoneAuthorization::Authorized, true, false}}) {
        permissions.setMicrophoneAuthorization(row.status);
        runner.finish(c.checkMicrophoneStatus());
        EXPECT_EQ(c.isMicrophoneGranted(), row.granted) << int(row.status);
        EXPECT_EQ(c.isMicrophoneDenied(), row.denied) << int(row.status);
        EXPECT_FALSE(c.isCheckingMicrophone());
    }
}

TEST_F(PermissionsControllerTest, RequestsFollowTheMicrophoneStatusAndTheHelperFallsBackToTheSystem) {
    signUp("Requests");
    PermissionsController& c = start();

    struct Row {
        const char* what;
        MicrophoneAuthorization status;
        bool helperFails;
        std::vector<std::string> calls; // after the status query
    };
    // Each row gives the host calls that must follow the status query. The settings are a second
    // choice, opened when showing the helper fails.
    const std::vector<Row> rows{
        {"granted asks nothing", MicrophoneAuthorization::Authorized, false, {}},
        {"denied shows the helper", MicrophoneAuthorization::Denied, false, {"showMicrophoneHelper"}},
        {"a failed helper opens the settings",
         MicrophoneAuthorization::Restricted,
         true,
         {"showMicrophoneHelper", "openMicrophoneSettings"}},
    };
    for (const Row& row : rows) {
        permissions.setMicrophoneAuthorization(row.status);
        relay.clear();
        // The relay's clear empties the counts and the log but leaves failing as it was, so the
        // scripted failure has to be removed separately.
        relay.failing.clear();
        if (row.helperFails) relay.failing.insert("showMicrophoneHelper");
        runner.finish(c.requestMicrophonePermission());
        std::vector<std::string> expected{kMicStatus};
        expected.insert(expected.end(), row.calls.begin(), row.calls.end());
        // The log is compared whole and in order, so an extra call fails the row as much as a
        // missing one.
        EXPECT_EQ(relay.log, expected) << row.what;
    }
    // One entry for two helper calls: the relay answered the failing one itself with an error, so
    // it did not reach the host's panel. That same row is the one that opened the settings.
    EXPECT_EQ(panel->calls, std::vector<std::string>({"show microphone"}));
    EXPECT_EQ(permissions.openedSettings(), QList<platform::SettingsSection>({platform::SettingsSection::Microphone}));

    // Undetermined: the system prompt, 200 ms, then a fresh check.
    relay.failing.clear();
    relay.clear();
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::NotDetermined);
    bool ended = false;
    auto request = [&ended](PermissionsController& p) -> QCoro::Task<void> {
        co_await p.requestMicrophonePermission();
        ended = true;
    }(c);
    // The prompt has to be on screen before it can be answered, and the request stays unfinished
    // until the answer and the wait after it.
    ASSERT_TRUE(runner.runUntil([&] { return permissions.microphonePromptShown(); }));
    permissions.answerMicrophonePrompt(true);
    ASSERT_TRUE(runner.runUntil([&] { return relay.count("requestMicrophonePermission") == 1 && scheduler.pendingCount() > 0; }));
    // The limit is tested from both sides: at 199 ms the flag must still be off, and the 1 ms
    // below makes the full 200.
    scheduler.advance(199ms);
    scheduler.runUntilIdle();
    EXPECT_FALSE(c.isMicrophoneGranted()) << "the check waits 200 ms after the prompt";
    scheduler.advance(1ms);
    ASSERT_TRUE(runner.runUntil([&] { return ended; }));
    EXPECT_TRUE(c.isMicrophoneGranted());
    // The test has moved the clock by 200 ms since start, short of the first poll tick at 1 s.
    // Both status queries are thus the request's own, one before the prompt and one after the
    // wait.
    EXPECT_EQ(relay.log, std::vector<std::string>({kMicStatus, "requestMicrophonePermission", kMicStatus}));

    // The Accessibility helper, and the system's prompt and settings when it cannot be shown.
    relay.clear();
    runner.finish(c.openAccessibilityHelper());
    EXPECT_EQ(relay.log, std::vector<std::string>({"showAccessibilityHelper"}));
    relay.clear();
    // The failure sends the controller to two further calls, first the system's prompt and then
    // its settings, where a failed microphone helper leads to the settings alone.
    relay.failing.insert("showAccessibilityHelper");
    runner.finish(c.openAccessibilityHelper());
    EXPECT_EQ(relay.log, std::vector<std::string>({"showAccessibilityHelper", "requestAccessibilityPermission",
                                                   "openAccessibilitySettings"}));
}

TEST_F(PermissionsControllerTest, AChangeIsWrittenOnceAndARefusedLoginItemIsTurnedBackWithinFiveSeconds) {
    signUp("Changes");
    PermissionsController& c = start();
    EXPECT_FALSE(c.isAccessibilityGranted());
    EXPECT_EQ(column("accessibility_granted"), "false");
    // Three ticks go by without a grant, and each finds the value the profile already has.
    advance(3s);
    EXPECT_TRUE(c.isAccessibilityPolling()) << "polls until granted";
    EXPECT_TRUE(events("accessibility_status_changed").empty()) << "equal to the profile: nothing written";

    permissions.setAccessibilityTrusted(true);
    advance(1s);
    EXPECT_TRUE(c.isAccessibilityGranted());
    EXPECT_FALSE(c.isAccessibilityPolling());
    EXPECT_TRUE(runner.runUntil([&] { return column("accessibility_granted") == "true"; }));
    advance(2s);
    EXPECT_EQ(events("accessibility_status_changed").size(), 1u);

    // The app's switch that the system refuses stands for at most one sync.
    loginItems.failNextChange(QStringLiteral("refused"));
    // Changes from the checks and polls above have been counted too, so the counter starts again
    // just before the switch.
    notifications = 0;
    runner.finish(c.setLaunchAtLogin(true));
    // The app keeps the value the user chose although the system refused it. The two disagree
    // until the next sync reads the login item.
    EXPECT_TRUE(c.launchAtLogin());
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(loginItems.isEnabled());
    // So far 3 + 1 + 2 = 6 s have passed and the syncs fall at 5 s and 10 s, so 4 s more land
    // exactly on the next one.
    advance(4s); // the sync's next tick is less than 5 s away
    EXPECT_FALSE(c.launchAtLogin()) << "the system's login item wins";
    EXPECT_GE(notifications, 2);
    EXPECT_TRUE(runner.runUntil([&] { return column("launch_at_login") == "false"; }));

    // A change made in the system's settings reaches the profile at the next sync.
    loginItems.setEnabled(true);
    // Changed on the desktop itself, past the controller, so the sync at 15 s is what brings it
    // in.
    advance(5s);
    EXPECT_TRUE(c.launchAtLogin());
    EXPECT_TRUE(runner.runUntil([&] { return column("launch_at_login") == "true"; }));
}

TEST_F(PermissionsControllerTest, AResumeRestartsAStoppedPollOnceByTheFlagsBeforeItsChecks) {
    signUp("Resume");
    permissions.setAccessibilityTrusted(true);
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    PermissionsController& c = start();
    advance(1s);
    // The rest of the test needs a stopped poll to start from, so it ends here if the first tick
    // did not stop it.
    ASSERT_FALSE(c.isAccessibilityPolling());

    // Revoked in the foreground: the resume's check clears the flag, but the flag stood when it began.
    permissions.setAccessibilityTrusted(false);
    engine::AppLifecycle::instance().setState(engine::AppLifecycleState::inactive);
    engine::AppLifecycle::instance().setState(engine::AppLifecycleState::resumed);
    // Read before settle, while the resume's check is still out: the flag is still true at this
    // point, so no poll is started.
    EXPECT_FALSE(c.isAccessibilityPolling());
    settle();
    EXPECT_FALSE(c.isAccessibilityGranted());

    // The first round starts the poll, because the flag is now false. The second finds it running
    // and must not add another timer.
    for (int resume = 0; resume < 2; ++resume) {
        engine::AppLifecycle::instance().setState(engine::AppLifecycleState::inactive);
        engine::AppLifecycle::instance().setState(engine::AppLifecycleState::resumed);
        EXPECT_TRUE(c.isAccessibilityPolling());
        EXPECT_FALSE(c.isMicrophonePolling()) << "granted: no microphone poll";
        settle();
    }
    relay.clear();
    advance(1s);
    // Two timers ticking together could share one check and still give 1 here. The silence after
    // the grant, further down, is what rules out a second timer.
    EXPECT_EQ(relay.count(kAxCheck), 1);
    permissions.setAccessibilityTrusted(true);
    advance(1s);
    relay.clear();
    advance(5s);
    EXPECT_EQ(relay.count(kAxCheck), 0) << "no second timer ticks on after the granted one stopped";
    EXPECT_FALSE(c.isAccessibilityPolling());
}

TEST_F(PermissionsControllerTest, AFailedProfileWriteEndsTheCheckWithItsResultAndThePollsGoOn) {
    struct Row {
        const char* what;
        bool stopBackend;
    };
    for (const Row row : {Row{"the row refuses changes", false}, Row{"the service is down", true}}) {
        SCOPED_TRACE(row.what);
        // The controller keeps a plain pointer to the session, and signUp replaces that session in
        // the second round, so the controller has to go first.
        controller.reset();
        signUp("Failing");
        permissions.setAccessibilityTrusted(true);
        // Set in each round, because the switch further down turns the login item off again.
        loginItems.setEnabled(true);
        LogCapture logs;
        std::optional<vesk::testing::FrozenUserRow> frozen;
        // Comes after signUp, which needs a working service, and before start, so that the first
        // profile writes already fail.
        if (row.stopBackend) backend().stop();
        else frozen.emplace(vesk::testing::BackendEnvironment::shared().cluster(), uid.toStdString());

        PermissionsController& c = start();
        EXPECT_TRUE(c.isAccessibilityGranted()) << "the check ends with what the host said";
        EXPECT_FALSE(c.isCheckingAccessibility());
        EXPECT_TRUE(c.isAccessibilityPolling() && c.isMicrophonePolling() && c.isLoginItemSyncing());
        EXPECT_TRUE(session->user().accessibilityGranted) << "the local profile took it";
        EXPECT_TRUE(c.launchAtLogin());
        const std::string printed = logs.take();
        EXPECT_NE(printed.find("[Permissions] profile write failed"), std::string::npos) << printed;

        // The switch still tells its listeners, and its caller hears of the failure.
        notifications = 0;
        bool threw = false, ended = false;
        // The lambda is a temporary that is gone before its coroutine ends. It captures nothing
        // and takes pointers as arguments, which the coroutine keeps for itself.
        auto switching = [](PermissionsController& p, bool* threw, bool* ended) -> QCoro::Task<void> {
            try {
                auto change = p.setLaunchAtLogin(false);
                co_await change;
            } catch (const std::exception&) {
                *threw = true;
            }
            *ended = true;
        }(c, &threw, &ended);
        ASSERT_TRUE(runner.runUntil([&] { return ended; }));
        EXPECT_TRUE(threw);
        EXPECT_EQ(notifications, 1);
        // The system's login item did change. Just the profile write failed, and that is the error
        // the caller gets.
        EXPECT_FALSE(loginItems.isEnabled());

        advance(1s);
        EXPECT_FALSE(c.isAccessibilityPolling()) << "the granted tick stops the poll";
        EXPECT_TRUE(c.isMicrophonePolling()) << "no microphone yet: polling goes on";
        // Undone before the next round, whose signUp has to write to the service again.
        frozen.reset();
        if (row.stopBackend) backend().restart();
    }
}

TEST_F(PermissionsControllerTest, SignedOutNothingIsWrittenToTheProfile) {
    signUp("SignedOut");
    // Logging out before start means the controller finds no user from its first check on, while
    // the session object itself stays alive.
    finish(session->logout());
    ASSERT_FALSE(stored("user_data"));
    permissions.setAccessibilityTrusted(true);
    loginItems.setEnabled(true);
    PermissionsController& c = start();
    EXPECT_TRUE(c.isAccessibilityGranted());
    // Five seconds cover accessibility polls as well as a login item sync, each of which could try
    // to write.
    advance(5s);
    notifications = 0;
    // Without a user the switch still changes the system's login item and tells its listeners
    // once, and it ends without an error.
    runner.finish(c.setLaunchAtLogin(false));
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(loginItems.isEnabled());
    advance(5s);
    // A profile write would bring user_data back, and the host would then take a signed-out user
    // for a signed-in one.
    EXPECT_FALSE(stored("user_data")) << "the host reads user_data as signed in";
    EXPECT_TRUE(events("accessibility_status_changed").empty());
}
