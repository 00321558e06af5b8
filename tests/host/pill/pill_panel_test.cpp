// The pill's panel as the controller drives it: the hover card's timings and latch, the
// counters it shows, placement on the pointer's screen and when it may move, and which
// clicks the real window takes (on the headless window system).
#include "host/dictation/overlay_test_support.h"

#include "host/pill/pill_hud_view.h"
#include "host/pill/pill_window.h"

#include <QApplication>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using host::StatusHUDState;

namespace {

// Uses the scripted panel, so the resting pill's size is set by hand rather than by a view.
class PillHoverTest : public test::OverlayFixture {
protected:
    PillHoverTest() { controller->setSurfaceSize(QSizeF(36, 18)); }
    bool open() { return model().isHovering(); }
};

const QRect kLaptop(0, 0, 1920, 1080);
const QRect kLaptopUsable(0, 0, 1920, 1040); // a dock along the bottom
// Stands to the right of the laptop with its top 200 points higher, so negative coordinates are
// covered. Its usable area loses 24 points at the top, and both rectangles end at y = 824.
const QRect kMonitor(1920, -200, 1280, 1024);
const QRect kMonitorUsable(1920, -176, 1280, 1000); // a panel along the top

} // namespace

TEST_F(PillHoverTest, RestingOnTheIdlePillOpensTheCardAndCrossingItDoesNot) {
    pointAtPill(true);
    // One millisecond short of the 300 ms delay. The 2 s after leaving then show that the pending
    // opening was dropped, not merely late.
    advance(299ms);
    pointAtPill(false);
    advance(2s);
    EXPECT_FALSE(open()) << "crossed in under 0.3 s";

    pointAtPill(true);
    advance(299ms);
    EXPECT_FALSE(open());
    advance(1ms);
    EXPECT_TRUE(open());
    EXPECT_TRUE(model().isSignedIn()) << "the counters are read as the card opens";

    // Out and back within 0.25 s keeps it; out for 0.25 s closes it.
    controller->setSurfaceSize(QSizeF(272, 52));
    // The 200 ms absence falls short of the 250 ms closing delay, and the 2 s rest shows that
    // coming back cancelled the close. The second exit is timed on both sides: open at 249 ms,
    // closed at 250.
    pointAtPill(false);
    advance(200ms);
    pointAtPill(true);
    advance(2s);
    EXPECT_TRUE(open());
    pointAtPill(false);
    advance(249ms);
    EXPECT_TRUE(open());
    advance(1ms);
    EXPECT_FALSE(open());
}

TEST_F(PillHoverTest, TheCardsOwnButtonsKeepItClosedUntilThePointerLeaves) {
    // An editor in front with a window of its own gives the dictated text somewhere to be pasted.
    const auto editor = test::application(4242, QStringLiteral("Editor"), QStringLiteral("Gedit"));
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    (void)peer.call("dictationResult", EncodableMap{{"text", "last words"}});
    // Lets the result run its course, since the card opens only over an idle pill.
    advance(3s);
    ASSERT_EQ(model().state(), StatusHUDState::Idle);
    pointAtPill(true);
    advance(300ms);
    ASSERT_TRUE(open());
    EXPECT_TRUE(model().canPasteLast());

    controller->collapseHoverUnderPointer(); // "Paste last" and "Open Vesk" do this first
    controller->pasteLastTranscription();
    // Ten times the opening delay with the pointer still on the pill: without the latch set by the
    // collapse, the card would be open again by now.
    advance(3s);
    EXPECT_FALSE(open()) << "resting on the pill does not reopen it";
    // One keystroke came from the dictation result and the other from pasting it again.
    EXPECT_EQ(keystroke.posted().size(), 2) << "pasted again";

    // No time passes between leaving and returning, so the exit itself clears the latch. The full
    // 300 ms still has to run after that.
    pointAtPill(false);
    pointAtPill(true);
    advance(300ms);
    EXPECT_TRUE(open()) << "left and came back";

    // Sets the latch again, so that the next call proves an explicit opening ignores it.
    controller->collapseHoverUnderPointer();
    controller->openHoverNow();
    EXPECT_TRUE(open()) << "a click opens it at once, latched or not";
}

TEST_F(PillHoverTest, OnlyTheRestingPillAndNoticesTakeClicks) {
    struct Row {
        const char* name;
        std::function<void()> enter;
        // Kept apart from cardOpens because a notice needs clicks for its own buttons but must not
        // give way to the hover card.
        bool takesClicks;
        bool cardOpens;
    };
    const Row rows[] = {
        {"idle", [] {}, true, true},
        {"recording", [this] { (void)peer.call("showRecording"); }, false, false},
        {"transcribing",
         [this] {
             (void)peer.call("showFileProcessing", EncodableMap{{"percent", 5}});
         },
         false, false},
        {"a notice",
         [this] {
             (void)peer.call("showError", EncodableMap{{"message", "Offline"}});
         },
         true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        (void)peer.call("showIdle");
        // Each row starts from a closed card at rest. The pointer has to leave first, and 1 s
        // outlasts the 250 ms closing delay, so nothing carries over from the row before.
        pointAtPill(false);
        advance(1s);
        row.enter();
        pointAtPill(true);
        // Checked before the clock moves: whether clicks pass through has to be right as soon as
        // the pointer arrives, not after the hover delay.
        EXPECT_EQ(panel->ignoresMouse, !row.takesClicks);
        advance(400ms);
        EXPECT_EQ(open(), row.cardOpens);
        // In the idle row the card is already open and stays so; in the other rows this explicit
        // request has to be refused.
        controller->openHoverNow();
        EXPECT_EQ(open(), row.cardOpens) << "a click opens the card only at rest";
    }
}

TEST_F(PillHoverTest, TheCardCountsForTheCachedUser) {
    using nlohmann::ordered_json;
    struct Row {
        const char* name;
        std::optional<ordered_json> user;
        bool signedIn;
        qint64 words, saved;
    };
    // The wrongly typed counters come right after the valid ones, so values left over from 12345
    // and 5400 would show. A fraction such as 12.5 is not rounded and the text "90" is not parsed:
    // both count as 0.
    const Row rows[] = {
        {"nobody", std::nullopt, false, 0, 0},
        {"an empty user", ordered_json::object(), true, 0, 0},
        {"no lifetime", ordered_json{{"provider", "email"}}, true, 0, 0},
        {"lifetime not a map", ordered_json{{"lifetime", "lots"}}, true, 0, 0},
        {"counters", ordered_json{{"lifetime", {{"totalWords", 12345}, {"savedSeconds", 5400}}}}, true, 12345, 5400},
        {"counters of another type", ordered_json{{"lifetime", {{"totalWords", 12.5}, {"savedSeconds", "90"}}}}, true,
         0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        user = row.user;
        // The card is not closed between rows, so each call has to read the user afresh.
        controller->openHoverNow();
        EXPECT_EQ(model().isSignedIn(), row.signedIn);
        EXPECT_EQ(model().totalWords(), row.words);
        EXPECT_EQ(model().savedSeconds(), row.saved);
        // No dictation result arrives in this test, so there is nothing to paste, whoever is
        // signed in.
        EXPECT_FALSE(model().canPasteLast());
    }
}

TEST_F(PillHoverTest, ThePillRestsAtTheBottomCentreOfThePointersScreen) {
    screens = {{kLaptop, kLaptopUsable}, {kMonitor, kMonitorUsable}};
    pointer = QPoint(100, 100);
    advance(2s);
    // The usable area is 1920 wide and ends at 1040, which gives x = 960 and y = 1040 - 8 = 1032.
    // The 480 by 300 panel then starts at 960 - 240 = 720 and 1032 + 16 - 300 = 748.
    EXPECT_EQ(controller->anchor(), QPoint(960, 1032)) << "8 points above the dock";
    EXPECT_EQ(panel->placed, QRect(720, 748, 480, 300)) << "the surface's bottom 16 points above the panel's";

    pointer = QPoint(2500, 400);
    // Crossing to another screen has to be noticed within 50 ms, much sooner than the 2 s allowed
    // for a changed usable area. The monitor's centre is 1920 + 640 = 2560, and its bottom gives
    // 824 - 8 = 816.
    advance(50ms);
    EXPECT_EQ(controller->anchor(), QPoint(2560, 816)) << "follows the pointer to the other screen";
    EXPECT_EQ(panel->placed, QRect(2320, 532, 480, 300));
    const int moves = panel->moves;
    // Long enough for the 2 s check to come round again, so a panel placed on each check would
    // raise the count.
    advance(4s);
    EXPECT_EQ(panel->moves, moves) << "set only when it changes";

    // Left of the laptop and above it, so neither screen contains the pointer.
    pointer = QPoint(-50, -50);
    advance(2s);
    EXPECT_EQ(controller->anchor(), QPoint(960, 1032)) << "no screen under the pointer: the first";

    // The dock grows: within the 2 s check.
    screens[0].available = QRect(0, 0, 1920, 1000);
    advance(2s);
    EXPECT_EQ(controller->anchor(), QPoint(960, 992));

    screens.clear();
    advance(2s);
    // An empty list keeps the last anchor instead of falling back to the origin.
    EXPECT_EQ(controller->anchor(), QPoint(960, 992)) << "no screens: it stays";
}

TEST_F(PillHoverTest, ANoticeOrAnOpenCardHoldsThePillWhereItIs) {
    screens = {{kLaptop, kLaptopUsable}, {kMonitor, kMonitorUsable}};
    pointer = QPoint(100, 100);
    advance(2s);
    (void)peer.call("showGreeting", EncodableMap{{"title", "Hi"}});
    pointer = QPoint(2500, 400);
    // The pointer is already on the other screen, so only the notice holds the pill back. It ends
    // during the next 2 s, and the move follows in the same span.
    advance(4s);
    EXPECT_EQ(controller->anchor(), QPoint(960, 1032)) << "not under a notice";
    advance(2s);
    EXPECT_EQ(controller->anchor(), QPoint(2560, 816)) << "moved within 2 s of the notice's end";

    pointAtPill(true);
    controller->openHoverNow();
    // The usable area now ends at 760, which would put the pill at 752. The pointer stays on the
    // open card for 4 s, so the wait covers the 2 s check without a move.
    screens[1].available = QRect(1920, -200, 1280, 960);
    advance(4s);
    ASSERT_TRUE(model().isHovering());
    EXPECT_EQ(controller->anchor(), QPoint(2560, 816)) << "not under an open card";
    // Still on the monitor but away from the card, so the change that follows comes from the card
    // closing and not from a change of screen.
    pointer = QPoint(2000, 0);
    controller->updateMouseInteraction();
    // 250 ms for the card to close, then up to 2 s for the check that moves the pill.
    advance(2s + 250ms);
    EXPECT_EQ(controller->anchor(), QPoint(2560, 752)) << "closed, it moves";
}

namespace {

// Runs the same controller with a real PillWindow. The 1 s in settle() lets animations finish, so
// that geometry is read at rest.
class PillWindowTest : public test::OverlayFixture {
protected:
    PillWindowTest() : OverlayFixture(true) { settle(); }
    void settle() { advance(1s); }
    host::PillHUDView& view() { return window->view(); }
    QPoint surfaceCentre() { return view().surfaceRect().center().toPoint(); }
    // Asks the headless window system for the window's input region instead of sending a click, so
    // the point is in window coordinates.
    bool clickReaches(QPoint at) { return windows.inputRegion(window).contains(at); }
};

} // namespace

TEST_F(PillWindowTest, APanelThatNeverTakesTheFocusAndStaysOnTop) {
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(windows.isFloatingPanel(window)) << "prepared before it is first shown";
    EXPECT_TRUE(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->windowType(), Qt::Tool);
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(levels.levelOf(window), host::WindowLevel::resting);
    // The window keeps the full panel size however small the pill is, which is why its input
    // region has to be cut down separately.
    EXPECT_EQ(window->frame().size(), host::DictationOverlayController::panelSize);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    // The desktop's appearance, at once and when it changes.
    EXPECT_FALSE(view().isDark());
    // The clock does not move before the next check, so the view has to follow the change at once.
    appearance.setPrefersDark(true);
    EXPECT_TRUE(view().isDark());
}

TEST_F(PillWindowTest, ClicksReachThePillOrItsCardAndPassEverywhereElse) {
    // Inside the 480 by 300 window but far from the pill at its bottom centre, so a window that
    // took clicks over its whole area would fail here.
    const QPoint outside(10, 10);
    EXPECT_TRUE(clickReaches(surfaceCentre())) << "the resting pill";
    EXPECT_FALSE(clickReaches(outside));
    EXPECT_FALSE(clickReaches(view().surfaceRect().topLeft().toPoint() - QPoint(4, 4))) << "just beyond the slop";

    pointAtPill(true);
    controller->openHoverNow();
    settle();
    const QRect card = view().surfaceRect().toRect();
    EXPECT_EQ(card.width(), 272);
    EXPECT_TRUE(clickReaches(card.center()));
    EXPECT_TRUE(clickReaches(card.topLeft() + QPoint(20, 6))) << "anywhere on the card";
    EXPECT_FALSE(clickReaches(outside));
    // The card's 272 plus 2 points of slop on each side. That is also why a point 4 beyond the
    // corner was refused above.
    EXPECT_EQ(controller->pillHitArea().width(), 276) << "the controller tests the card's size too";

    (void)peer.call("showError", EncodableMap{{"message", "Offline"}, {"transcriptionId", "r1"}});
    settle();
    EXPECT_TRUE(clickReaches(view().surfaceRect().center().toPoint())) << "the notice card";
    EXPECT_FALSE(clickReaches(outside));

    for (const char* busy : {"showRecording", "showFileProcessing"}) {
        SCOPED_TRACE(busy);
        (void)peer.call(busy);
        settle();
        EXPECT_FALSE(clickReaches(surfaceCentre())) << "a busy pill lets every click through";
        EXPECT_FALSE(clickReaches(outside));
    }
}

TEST_F(PillWindowTest, TheVoiceIntroHidesThePanelAndTakesItsClicks) {
    // The pointer rests on the pill throughout, so the intro alone keeps the card shut, and ending
    // it is enough to bring the card back.
    pointAtPill(true);
    controller->beginIntro();
    settle();
    EXPECT_EQ(window->alpha(), 0.0);
    EXPECT_EQ(window->windowOpacity(), 0.0);
    EXPECT_TRUE(window->isVisible()) << "invisible, not ordered out";
    EXPECT_FALSE(clickReaches(surfaceCentre()));
    EXPECT_FALSE(model().isHovering()) << "no card while the intro owns the pill";

    // Arrival restores the opacity but not the clicks; those return with endIntro(). The two are
    // separate states and must not be tied together.
    controller->playArrival();
    settle();
    EXPECT_EQ(window->windowOpacity(), 1.0);
    EXPECT_FALSE(clickReaches(surfaceCentre())) << "arrived, still the intro's";
    controller->endIntro();
    settle();
    EXPECT_TRUE(clickReaches(surfaceCentre()));
    // The pointer has not moved since the start, so the hover delay has to start again by itself
    // once the intro ends.
    settle();
    EXPECT_TRUE(model().isHovering()) << "resting on it opens the card again";
}

TEST_F(PillWindowTest, TheViewsButtonsRunTheControllersActions) {
    (void)peer.call("showError", EncodableMap{{"message", "Offline"}, {"transcriptionId", "r7"}});
    settle();
    // Calls the view's callback directly with the current notice's id. The transcription id shown
    // with the error has to come back to the library in the retry.
    view().onAction(model().notice().id);
    peer.flush();
    EXPECT_EQ(peer.last("retryDictation")->arguments, engine::EncodableValue(EncodableMap{{"transcriptionId", "r7"}}));
    EXPECT_EQ(model().state(), StatusHUDState::Idle);

    (void)peer.call("showError", EncodableMap{{"message", "Offline"}, {"transcriptionId", "r8"}});
    // Remembered before the greeting replaces the error. A dismissal that arrives late carries
    // this id and must not close the newer notice.
    const qint64 old = model().notice().id;
    (void)peer.call("showGreeting", EncodableMap{{"title", "Hi"}});
    view().onDismiss(old);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Notice) << "closing a notice that has gone closes nothing";
    view().onDismiss(model().notice().id);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);

    view().onTapPill();
    EXPECT_TRUE(model().isHovering());
    view().onOpenDashboard();
    EXPECT_FALSE(model().isHovering());
    // Comparing the whole list also shows that none of the earlier actions opened a link.
    EXPECT_EQ(links, QStringList{QStringLiteral("veskvoice://dashboard")});
}

TEST_F(PillWindowTest, WithoutACompositorTheWindowIsThePillsShape) {
    // Switched off before the window is built, so this covers the choice made at construction; the
    // next test covers a change afterwards.
    windows.setCompositor(false);
    host::PillWindow opaque(*controller, {windows, appearance, test::sourceAssetDir(), clock, levels, &ticker});
    EXPECT_FALSE(opaque.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(opaque.view().isOpaque());
    // Each rectangle must fit inside the other grown by one point, which allows for rounding but
    // catches a mask that is too large as well as one too small. Bounding boxes are compared, so
    // rounded corners do not matter.
    const auto follows = [&opaque] {
        const QRect shape = opaque.mask().boundingRect();
        const QRect surface = opaque.view().displayedSurfaceRect().toAlignedRect();
        return surface.adjusted(-1, -1, 1, 1).contains(shape) && shape.adjusted(-1, -1, 1, 1).contains(surface);
    };
    EXPECT_TRUE(follows());
    pointAtPill(true);
    controller->openHoverNow();
    // Six frames in, the surface is between its two sizes, so a mask updated only at the end of
    // the animation would fail.
    advance(6 * engine::AnimationTicker::kFrameInterval);
    EXPECT_TRUE(follows()) << "on a frame mid-animation";
    advance(1s);
    EXPECT_TRUE(follows());
    EXPECT_EQ(opaque.mask().boundingRect().width(), 272);

    // Without a compositor the mask has to do the hiding: at alpha 0 no part of it may overlap the
    // window, and at 1 it must fit the surface again.
    opaque.setAlpha(0);
    EXPECT_FALSE(opaque.mask().intersects(opaque.rect())) << "nothing shows while transparent";
    opaque.setAlpha(1);
    EXPECT_TRUE(follows());
}

// A compositor that stops or starts after the panel was made: the window switches between
// the opaque shape and the translucent glass, both ways.
TEST_F(PillWindowTest, ACompositorStartedOrStoppedLaterIsFollowed) {
    ASSERT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    ASSERT_FALSE(view().isOpaque());
    // No time passes before the checks, so the window has to react to the signal itself and not on
    // a later frame.
    windows.setCompositor(false);
    EXPECT_TRUE(view().isOpaque());
    EXPECT_FALSE(window->mask().isEmpty()) << "cut to the pill";
    // Allows the displayed width rounded up plus one point, far less than the 480 of the whole
    // panel.
    EXPECT_TRUE(window->mask().boundingRect().width() <= int(std::ceil(view().displayedSurfaceRect().width())) + 1);
    windows.setCompositor(true);
    EXPECT_FALSE(view().isOpaque());
    // In Qt an empty mask means the window is not cut at all, not that nothing is shown.
    EXPECT_TRUE(window->mask().isEmpty()) << "the whole window again, for the shadows";
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window->isVisible());

    windows.setCompositor(false);
    host::PillWindow late(*controller, {windows, appearance, test::sourceAssetDir(), clock, levels, &ticker});
    ASSERT_TRUE(late.view().isOpaque());
    // Shown before the compositor starts, because the switch has to keep a visible window visible.
    late.orderFront();
    windows.setCompositor(true);
    EXPECT_FALSE(late.view().isOpaque());
    EXPECT_TRUE(late.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(late.isVisible()) << "made anew with an alpha channel and shown again";
    // The preparation belongs to the native window, so making a new one means preparing it again,
    // or it would come back as an ordinary window.
    EXPECT_TRUE(windows.isFloatingPanel(&late));
}
