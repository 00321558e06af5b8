// The voice intro's hooks on the pill: hidden above the intro, the arrival, the guide's voice
// on the bars, the greeting and the hand-back to the resting pill.
#include "overlay_test_support.h"

#include <thread>

using namespace std::chrono_literals;
using namespace vesk;
using host::DictationOverlayController;
using host::PillPhase;
using host::StatusHUDState;

namespace {

// Takes the pill through the voice intro by calling the controller directly and reading the fake
// panel and the HUD model afterwards. beginIntro hides the pill and raises its level, playArrival
// fades it in, and endIntro restores the resting level and mouse handling. Calls are followed by
// peer.flush() before their effects are checked, and advance() moves the animations on.
class IntroHooksTest : public test::OverlayFixture {};

} // namespace

TEST_F(IntroHooksTest, ThePillIsHiddenClickThroughAndArrivesUntilTheIntroHandsItBack) {
    ASSERT_NE(panel, nullptr);
    pointAtPill(true);
    // Counters rather than values are compared: setting the same level or opacity again would
    // leave the values equal but still raise the counts.
    const int levelChanges = panel->levelChanges, alphaChanges = panel->alphaChanges;
    controller->endIntro();
    peer.flush();
    EXPECT_EQ(panel->levelChanges, levelChanges) << "no intro, nothing to hand back";
    EXPECT_EQ(panel->alphaChanges, alphaChanges);
    EXPECT_FALSE(panel->ignoresMouse) << "the resting idle pill takes the pointer";

    // Called from another thread, which has ended before the flush, so the intro must be able to
    // start off the test's thread and still take effect there.
    std::thread([this] { controller->beginIntro(); }).join();
    peer.flush();
    EXPECT_TRUE(controller->introActive());
    EXPECT_EQ(panel->level, DictationOverlayController::introLevel);
    EXPECT_EQ(panel->opacity, 0.0);
    EXPECT_TRUE(panel->visible) << "invisible, not ordered out";
    EXPECT_TRUE(panel->ignoresMouse);
    EXPECT_FALSE(model().isHovering());

    controller->playArrival();
    advance(90ms);
    EXPECT_GT(panel->opacity, 0.0);
    EXPECT_LT(panel->opacity, 1.0);
    advance(90ms);
    EXPECT_EQ(panel->opacity, 1.0) << "visible after 0.18 s";
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    EXPECT_TRUE(model().arriving());
    EXPECT_TRUE(panel->ignoresMouse);
    EXPECT_EQ(panel->level, DictationOverlayController::introLevel);
    // 180 ms have passed already, so this step ends at 1199 ms, the last moment with the glow. One
    // more millisecond reaches 1200.
    advance(1200ms - 180ms - 1ms);
    EXPECT_TRUE(model().arriving());
    advance(1ms);
    EXPECT_FALSE(model().arriving()) << "the glow lasts 1.2 s";

    // The finish: greeting and hand-back queued in one turn, in that order.
    controller->showGreeting(QStringLiteral("Hi Ada, I live down here"),
                             QStringLiteral("Finish setting up in the window above."));
    // No flush between the greeting and this call: the hand-back must leave the queued notice
    // standing and not reset the pill to idle.
    controller->endIntro();
    peer.flush();
    EXPECT_FALSE(controller->introActive());
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    EXPECT_EQ(model().notice().title, QStringLiteral("Hi Ada, I live down here"));
    EXPECT_EQ(panel->level, DictationOverlayController::restingLevel);
    EXPECT_EQ(panel->opacity, 1.0);
    EXPECT_FALSE(panel->ignoresMouse) << "the notice takes clicks again";
    pointAtPill(false);

    const int handedBack = panel->levelChanges;
    controller->endIntro();
    peer.flush();
    EXPECT_EQ(panel->levelChanges, handedBack) << "a second endIntro does nothing";
    EXPECT_TRUE(closesAfter(5s));
}

TEST_F(IntroHooksTest, TheGuidesVoiceDrivesTheBarsAndFallsByAtMostAQuarterAndAHalf) {
    controller->beginIntro();
    // Levels pushed before the guide is speaking must not reach the bars, hence the five zeros
    // below.
    for (double level : {0.4, 0.6}) controller->pushIntroLevel(level);
    controller->setIntroSpeaking(true);
    peer.flush();
    EXPECT_EQ(controller->micLevel().levels(), std::vector<double>(5, 0.0)) << "the bars start from silence";
    EXPECT_EQ(model().phase(), PillPhase::Speaking);

    for (double level : {1.0, 0.0, 0.0, 0.0}) controller->pushIntroLevel(level);
    const std::vector<double>& levels = controller->micLevel().levels();
    ASSERT_EQ(levels.size(), 5u);
    // Oldest first. The leading 0.0 is left over from silence, then comes the pushed 1.0. After it
    // each pushed zero shows 0.72 of the previous bar: 0.72, 0.5184, 0.373248.
    const double expected[] = {0.0, 1.0, 0.72, 0.5184, 0.373248};
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(levels[i], expected[i], 1e-12) << i;

    // A notice in view stays when the voice stops.
    controller->showGreeting(QStringLiteral("I live down here now"),
                             QStringLiteral("Finish setting up in the window above."));
    peer.flush();
    // Ending the voice clears the speaking flag but must not take the phase away from the notice.
    controller->setIntroSpeaking(false);
    peer.flush();
    EXPECT_FALSE(model().introSpeaking());
    EXPECT_EQ(model().phase(), PillPhase::Notice);
}
