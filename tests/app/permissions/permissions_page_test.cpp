// The setup's permissions page over the controller, the host's channels and the voice guide:
// the cards, the demo chosen, the lines spoken, "Continue" and the renders.
#include "permissions_page_fixture.h"

#include "support/drain_events.h"
#include "support/env_guard.h"
#include "support/reference_image.h"
#include "support/widget_events.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_panel.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/setup_demos.h"
#include "app/view/auth/setup_permissions_page.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "engine/fonts.h"

#include <QApplication>
#include <QPainter>

#include <functional>

using namespace vesk;
using namespace std::chrono_literals;
using platform::MicrophoneAuthorization;
using test::PermissionsPageTest;

// Checks what the setup page shows, says and lets the user press in each state of the two
// permissions, and what it asks of the host. A page test sets the desktop's answers, starts the
// controller and opens the page, then changes an answer or presses a card and calls next or settle
// before it looks. The card's texts, the demo's key, the recorded voice lines and the relay's log
// carry the results, and reference images cover the looks. The demos are also tested alone, by
// asking for the frame at a given moment.
TEST_F(PermissionsPageTest, BothGrantedBeforeThePageOpensShowAllSetAndContinueWithOneLine) {
    signUp("PageDone");
    permissions.setAccessibilityTrusted(true);
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    start();
    open();
    EXPECT_TRUE(page->microphoneCard()->params().granted);
    EXPECT_TRUE(page->accessibilityCard()->params().granted);
    EXPECT_EQ(page->microphoneCard()->titleText(), QStringLiteral("Microphone permission granted."));
    EXPECT_EQ(page->demos()->key(), QStringLiteral("done"));
    EXPECT_EQ(page->continueOpacity(), 1.0);
    EXPECT_TRUE(page->continueButton()->isEnabled());
    next(3s);
    EXPECT_EQ(said("perm_all_done"), 1);
    EXPECT_EQ(lines(), 1) << "each line once per change";
    expectRender("page_all_set");
    test::click(page->continueButton());
    EXPECT_EQ(continued, 1);

    // A hidden window draws nothing, so the demo takes no frames.
    EXPECT_TRUE(page->demos()->isAnimating());
    window->hide();
    EXPECT_FALSE(page->demos()->isAnimating());
    window->show();
    EXPECT_TRUE(page->demos()->isAnimating());
}

TEST_F(PermissionsPageTest, ARefusedMicrophoneOffersTheSoundSettingsAndItsHelper) {
    signUp("PageDenied");
    // Has to be set before start, so that the page opens on the refusal and its first demo and
    // hint are already the ones for the settings.
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Denied);
    start();
    open();
    PermissionCard* mic = page->microphoneCard();
    EXPECT_EQ(mic->params().actionLabel, QStringLiteral("Open Settings"));
    EXPECT_EQ(mic->hintText(), QStringLiteral("No microphone found. Plug one in or turn one on in Sound settings."));
    EXPECT_EQ(page->demos()->key(), QStringLiteral("mic-settings"));
    EXPECT_EQ(said("perm_intro"), 1);
    expectRender("page_microphone_missing");

    relay.clear();
    ASSERT_TRUE(mic->actionButton());
    test::click(mic->actionButton());
    settle();
    EXPECT_EQ(said("perm_mic_settings"), 1);
    // The press asks for the status again before it acts, so a microphone plugged in meanwhile
    // would be noticed. The denied answer then leads to the helper.
    EXPECT_EQ(relay.log, std::vector<std::string>({"microphoneAuthorizationStatus", "showMicrophoneHelper"}));
    EXPECT_EQ(panel->calls, std::vector<std::string>({"show microphone"}));

    // A desktop without a sound settings program says so on the card.
    permissions.setSettingsAvailable(false);
    relay.clear();
    panel->calls.clear();
    test::click(mic->actionButton());
    settle();
    // The relay has no scripted failure here. With no settings program the host does not show its
    // panel, and the request goes on to open the settings, which cannot work either.
    EXPECT_EQ(relay.log, std::vector<std::string>(
                             {"microphoneAuthorizationStatus", "showMicrophoneHelper", "openMicrophoneSettings"}));
    EXPECT_TRUE(panel->calls.empty());
    EXPECT_EQ(mic->hintText(), QStringLiteral("No sound settings program was found. Plug in a microphone, or "
                                              "install one such as pavucontrol to turn one on."));
    permissions.setSettingsAvailable(true);
    // The same button pressed with a settings program present must bring the first hint back, so
    // the message about the missing program does not stick.
    test::click(mic->actionButton());
    settle();
    EXPECT_EQ(mic->hintText(), QStringLiteral("No microphone found. Plug one in or turn one on in Sound settings."));
}

TEST_F(PermissionsPageTest, TheAccessibilityCardWaitsWithOpenAgainUntilGrantedThenAllIsSet) {
    signUp("PageWait");
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::NotDetermined);
    start();
    open();
    EXPECT_EQ(page->demos()->key(), QStringLiteral("mic"));
    EXPECT_TRUE(page->microphoneCard()->params().highlighted);
    EXPECT_FALSE(page->accessibilityCard()->params().highlighted) << "its highlight waits for the microphone";
    expectRender("page_start");

    // The microphone at the prompt.
    test::click(page->microphoneCard()->actionButton());
    // The click only starts the request. The prompt appears once the calls have gone to the host
    // and back, and it cannot be answered earlier.
    ASSERT_TRUE(runner.runUntil([&] { return permissions.microphonePromptShown(); }));
    permissions.answerMicrophonePrompt(true);
    ASSERT_TRUE(runner.runUntil([&] { return scheduler.pendingCount() > 0 && relay.count("requestMicrophonePermission"); }));
    // 200 ms is the controller's wait between the prompt's answer and its fresh check. The next
    // 500 ms inside next are for the fades that the grant starts.
    next(200ms);
    EXPECT_TRUE(page->microphoneCard()->params().granted);
    EXPECT_TRUE(page->accessibilityCard()->params().highlighted);
    EXPECT_EQ(page->demos()->key(), QStringLiteral("ax"));
    EXPECT_EQ(said("perm_mic_done"), 1);

    // Starts the count anew, so the 2 helper calls checked below are the first press and "Open
    // again".
    relay.clear();
    test::click(page->accessibilityCard()->actionButton());
    settle();
    EXPECT_TRUE(page->accessibilityCard()->params().waiting);
    ASSERT_TRUE(page->accessibilityCard()->reopenButton());
    EXPECT_EQ(said("perm_drag"), 1);
    // The waiting state fades in, so the picture is taken after the fade has ended.
    scheduler.advance(500ms);
    expectRender("page_waiting");
    test::click(page->accessibilityCard()->reopenButton());
    settle();
    // A line that answers a press is spoken for every press, unlike the lines for a change of
    // state, which come once per change.
    EXPECT_EQ(said("perm_drag"), 2);
    EXPECT_EQ(relay.count("showAccessibilityHelper"), 2) << "Open again repeats the same action";

    permissions.setAccessibilityTrusted(true);
    // No press is needed for the grant: the accessibility poll is still running and its next tick
    // finds the trust, which ends the waiting.
    next();
    EXPECT_FALSE(page->isWaitingForAccessibility());
    EXPECT_TRUE(page->accessibilityCard()->params().granted);
    EXPECT_EQ(page->demos()->key(), QStringLiteral("done"));
    EXPECT_EQ(said("perm_all_done"), 1);
    EXPECT_TRUE(page->continueButton()->isEnabled());
    EXPECT_EQ(page->continueOpacity(), 1.0);
}

TEST_F(PermissionsPageTest, ContinueIsOutOfReachOfPointerTabAndEnterUntilBothAreGranted) {
    signUp("PageKeys");
    // One of the two is granted on purpose, since a button that opened after a single grant would
    // pass with neither.
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    start();
    open();
    GlassButton* go = page->continueButton();
    EXPECT_EQ(page->continueOpacity(), 0.0);
    EXPECT_FALSE(go->isEnabled());
    // Tab through everything the page offers: the button is never reached.
    window->activateWindow();
    // Qt reports a focus widget just for the active window, and activateWindow is a request that
    // the window system may not grant, so the window is also made active directly.
    QApplication::setActiveWindow(window.get());
    page->accessibilityCard()->actionButton()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(go->hasFocus()) << "tab " << i;
        QWidget* focused = QApplication::focusWidget();
        // With the focus gone there is no widget to send the next Tab to, and the button has not
        // been reached.
        if (!focused) break;
        test::key(focused, Qt::Key_Tab);
        test::drainEvents();
    }
    // The click and the Return key go straight to the button, past the focus order, so its
    // disabled state alone has to stop them.
    test::click(go);
    test::key(go, Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(continued, 0);

    permissions.setAccessibilityTrusted(true);
    next();
    EXPECT_TRUE(go->isEnabled());
    // StrongFocus takes the focus by Tab as well as by click, so the keyboard can reach the button
    // again.
    EXPECT_EQ(go->focusPolicy(), Qt::StrongFocus);
}

TEST_F(PermissionsPageTest, OnWaylandTheAccessibilityCardExplainsAndOffersNothingToPress) {
    // Stands before the controller and the page are made, so both start in the Wayland session.
    test::EnvGuard wayland("WAYLAND_DISPLAY", "wayland-0");
    signUp("PageWayland");
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    start();
    open();
    PermissionCard* ax = page->accessibilityCard();
    EXPECT_EQ(ax->hintText(),
              QStringLiteral("Vesk types through X11. Log out, pick an Xorg session and open Vesk again."));
    EXPECT_FALSE(ax->actionButton());
    EXPECT_FALSE(ax->params().waiting);
    EXPECT_FALSE(page->continueButton()->isEnabled());
    EXPECT_EQ(page->demos()->key(), QStringLiteral("ax-unavailable")) << "no drag demo where nothing can open";
    // qobject_cast gives null for any other demo class, so this checks the kind of demo as well as
    // giving access to its message.
    auto* demo = qobject_cast<UnavailableDemo*>(page->demos()->current());
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->message(), ax->hintText());
    expectRender("page_wayland");
}

// An X server without XTEST and XInput 2: nothing can be opened or dragged, so the card and the
// demo both name what is missing, and "Retry" asks the desktop again instead of waiting forever.
TEST_F(PermissionsPageTest, AServerWithoutTheInputExtensionsNamesThemAndOffersARetry) {
    test::EnvGuard noWayland("WAYLAND_DISPLAY", "");
    // Both session variables are pinned, so the desktop the tests happen to run on does not choose
    // the card's text.
    test::EnvGuard x11("XDG_SESSION_TYPE", "x11");
    signUp("PageNoXTest");
    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    // The page joins these names with "and" in its sentence, so their order here is the order in
    // the expected text.
    permissions.setAccessibilityMissing({QStringLiteral("XTEST"), QStringLiteral("XInput 2")});
    start();
    open();
    // This local hides the fixture's said method for the rest of the test, so spoken lines cannot
    // be counted by that name here.
    const QString said = QStringLiteral(
        "This X server lacks XTEST and XInput 2, which Vesk needs to type for you. Turn them on, then retry.");
    PermissionCard* ax = page->accessibilityCard();
    EXPECT_EQ(ax->hintText(), said);
    ASSERT_TRUE(ax->actionButton());
    EXPECT_EQ(ax->params().actionLabel, QStringLiteral("Retry"));
    EXPECT_EQ(page->demos()->key(), QStringLiteral("ax-unavailable"));
    auto* demo = qobject_cast<UnavailableDemo*>(page->demos()->current());
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->message(), said) << "the demo says what the card says";
    expectRender("page_no_input_extensions");

    relay.clear();
    test::click(ax->actionButton());
    settle();
    EXPECT_FALSE(ax->params().waiting) << "nothing to wait for";
    // Showing the helper would be of no use, as there is nothing to drag. The retry goes to the
    // system's own request instead.
    EXPECT_EQ(relay.count("showAccessibilityHelper"), 0);
    EXPECT_EQ(relay.count("requestAccessibilityPermission"), 1) << "the retry asks the desktop again";

    // The user turned them on: the retry finds the trust.
    permissions.setAccessibilityMissing({});
    permissions.setAccessibilityTrusted(true);
    test::click(ax->actionButton());
    // The retry's answer and the fades of the granted state both need time to pass before the card
    // is read.
    next();
    EXPECT_TRUE(page->accessibilityCard()->params().granted);
    EXPECT_EQ(page->demos()->key(), QStringLiteral("done"));
}

TEST_F(PermissionsPageTest, LeavingThePageHidesTheHostsHelper) {
    signUp("PageLeave");
    start();
    open();
    relay.clear();
    // Deleting a child also takes it out of its parent's list, so the window does not delete it a
    // second time in TearDown.
    delete page;
    page = nullptr;
    // The page asks for the hiding as it goes away and does not wait for it. Settle lets the call
    // reach the relay before it is counted.
    settle();
    EXPECT_EQ(relay.count("hideAccessibilityHelper"), 1);
}

// --- The demos

TEST(SetupDemos, TheSettingsListDemoAtItsMoments) {
    using F = PermissionsDemoFrame;
    // The first argument is the place in the loop, from 0 to 1. The second picks the microphone's
    // list instead of the one a row is dragged into.
    const F start = F::at(0, false);
    EXPECT_FALSE(start.listed);
    EXPECT_EQ(start.slot, 0.0);
    EXPECT_FALSE(start.ghostShown);
    EXPECT_EQ(start.cursor, QPointF(128, 310)) << "over the helper's row";
    EXPECT_EQ(start.fade, 0.0);
    const F listed = F::at(0.44, false);
    EXPECT_TRUE(listed.listed);
    EXPECT_FALSE(listed.ghostShown);
    // The switch turns on exactly at 0.68, tested from both sides. The press at 0.66 comes before
    // it, so the cursor is seen clicking first.
    EXPECT_FALSE(F::at(0.679, false).on);
    EXPECT_TRUE(F::at(0.68, false).on);
    EXPECT_EQ(F::at(0.70, false).pillOpacity, 0.0);
    // The pill is still invisible at 0.70 and fully shown at 0.76, so it fades in after the switch
    // has turned on.
    EXPECT_EQ(F::at(0.76, false).pillOpacity, 1.0);
    EXPECT_TRUE(F::at(0.2, false).pressed) << "holding the dragged row";
    EXPECT_TRUE(F::at(0.66, false).pressed) << "clicking the switch";

    // The microphone list has no drag: its row is there from the start. The cursor is at the
    // switch by 0.40, is pressing at 0.45, turns it on at 0.46 and has let go by 0.48.
    const F mic = F::at(0, true);
    EXPECT_TRUE(mic.listed);
    EXPECT_EQ(mic.cursor, QPointF(150, 320));
    EXPECT_EQ(F::at(0.40, true).cursor, QPointF(430, 192));
    EXPECT_TRUE(F::at(0.45, true).pressed);
    EXPECT_FALSE(F::at(0.48, true).pressed);
    EXPECT_FALSE(F::at(0.459, true).on);
    EXPECT_TRUE(F::at(0.46, true).on);

    using M = MicrophoneDemoFrame;
    EXPECT_FALSE(M::at(0.15).cursorShown);
    EXPECT_TRUE(M::at(0.3).cursorShown);
    EXPECT_FALSE(M::at(0.62).cursorShown);
    // The prompt is still there at 0.63 and gone at 0.64, shortly after the cursor has left.
    EXPECT_TRUE(M::at(0.63).promptShown);
    EXPECT_FALSE(M::at(0.64).promptShown);

    // Every loop ends faded to nothing and starts fully shown.
    const std::vector<std::pair<double, std::function<double(double)>>> loops{
        {0.92, [](double t) { return F::at(t, false).fade; }},
        {0.92, [](double t) { return F::at(t, true).fade; }},
        {0.93, [](double t) { return M::at(t).fade; }}};
    for (const auto& [fadeFrom, fade] : loops) {
        // Fade says how much of the picture is gone, so 0 is fully shown and 1 is nothing. It is
        // still 0 at 0.92 or 0.93, which leaves the last 8 or 7 percent of the loop for fading
        // out.
        EXPECT_EQ(fade(fadeFrom), 0.0);
        EXPECT_EQ(fade(1.0), 1.0);
        EXPECT_EQ(fade(0.0), 0.0);
    }
}

TEST_F(PermissionsPageTest, DemoRendersAtTheirMomentsAndANewDemoStartsAtItsBeginning) {
    struct Shot {
        const char* key;
        std::chrono::milliseconds at;
        const char* name;
    };
    // For "ax", 2816 and 4864 ms are 0.44 and 0.76 of 6400 ms, and for "mic-settings" 2944 ms is
    // 0.46 of it. Those are moments that the frame test checks: row listed, pill shown, switch on.
    const std::vector<Shot> shots{
        {"ax", 0ms, "demo_ax_start"},          {"ax", 2816ms, "demo_ax_listed"},
        {"ax", 4864ms, "demo_ax_granted"},     {"mic-settings", 2944ms, "demo_sound_on"},
        {"mic", 2816ms, "demo_prompt_press"},  {"mic", 3640ms, "demo_prompt_granted"},
        {"done", 1400ms, "demo_all_set"},
    };
    for (const Shot& s : shots) {
        // Made without a parent, so the unique_ptr is the one owner and the demo is gone before
        // the next one is made.
        std::unique_ptr<SetupDemo> demo(DemoSwitcher::make(QString::fromLatin1(s.key), nullptr));
        // The clock is not set back between shots. A demo counts from its own start, so the time
        // given is its age and not a time on the clock.
        scheduler.advance(s.at);
        QImage image(SetupDemo::kWidth, SetupDemo::kHeight, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        demo->paintFrame(p);
        // Ends the painting before the comparison, so the image is complete and no longer in use
        // by the painter.
        p.end();
        EXPECT_TRUE(test::matchesReferenceImage(image, QStringLiteral("app/permissions/reference/") + s.name)) << s.name;
    }

    // A switch: the new demo at t = 0, the old one fading out.
    DemoSwitcher switcher;
    switcher.resize(500, 400);
    switcher.showDemo(QStringLiteral("mic"));
    // Gives the first demo a second of running, so a new demo that took over its time would not be
    // at 0 below.
    scheduler.advance(1000ms);
    switcher.showDemo(QStringLiteral("ax"));
    auto* demo = qobject_cast<PermissionsDemo*>(switcher.current());
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->t(), 0.0);
    EXPECT_TRUE(switcher.outgoing());
    // Goes slightly past the length of the switch, so the fade has surely had its last step.
    scheduler.advance(DemoSwitcher::kSwitch + 20ms);
    EXPECT_FALSE(switcher.isSwitching());
}
