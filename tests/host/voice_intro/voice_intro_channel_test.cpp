// The host's side of `voice_onboarding` as the library calls it, in the whole host on the fake
// clock: the intro's stored answers, the music bed's ducking and end, and the shared mute.
#include "voice_intro_test_support.h"

#include "platform/media/audio_engine.h"

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;

namespace {

// Runs on the fixture's fake clock and host: channel calls go in through call(), and what they
// leave behind is read from the store, the intro or the mixer.
class VoiceIntroTest : public test::VoiceIntroFixture {};

} // namespace

TEST_F(VoiceIntroTest, AnswersWhatTheIntroStoredAndNothingElse) {
    // Asked before anything is written, so this is the answer for an empty store: false and empty
    // texts, not a missing value.
    const MethodResult empty = call("getIntroResult");
    ASSERT_EQ(empty.kind, MethodResult::Kind::Success);
    EXPECT_EQ(empty.value,
              EncodableValue(EncodableMap{{"done", false}, {"name", ""}, {"language", ""}, {"skipped", false}}));

    struct Row {
        const char* done;
        bool counts;
    };
    // Just the exact lower-case text "true" counts as done. "True" and "1" come back as false,
    // while the name and language are answered in all three rows.
    for (const Row& row : {Row{"true", true}, Row{"True", false}, Row{"1", false}}) {
        SCOPED_TRACE(row.done);
        ASSERT_TRUE(host->store().write("voice_intro_done", row.done));
        ASSERT_TRUE(host->store().write("intro_name", "Ada Lovelace"));
        ASSERT_TRUE(host->store().write("intro_language", "de"));
        EXPECT_EQ(call("getIntroResult").value,
                  EncodableValue(EncodableMap{
                      {"done", row.counts}, {"name", "Ada Lovelace"}, {"language", "de"}, {"skipped", false}}));
    }

    // This has to precede the replay below, which opens a window and turns the answer to true.
    EXPECT_EQ(call("isIntroActive").value, EncodableValue(false));
    EXPECT_EQ(call("duckMusic", EncodableValue("yes")).kind, MethodResult::Kind::Success)
        << "no music: nothing to duck";
    EXPECT_EQ(call("endMusic").kind, MethodResult::Kind::Success);
    EXPECT_EQ(call("replayIntro").value, EncodableValue(true)) << "none open: a replay opens one";
    EXPECT_EQ(call("isIntroActive").value, EncodableValue(true));
    EXPECT_EQ(call("replayIntro").value, EncodableValue(false)) << "one is open";
    EXPECT_EQ(call("greetingAudio").kind, MethodResult::Kind::NotImplemented) << "the library's method, not the host's";
}

TEST_F(VoiceIntroTest, TheBedDucksEndsAndMutesWithTheLibrary) {
    makeMusic();
    host->intro().startMusic();
    ASSERT_NE(host->intro().music(), nullptr);
    EXPECT_EQ(musicVolume(), 0.0f) << "swells in from silence";
    // One second gives 0.0125, half of the 0.025 the bed reaches undisturbed, since a symmetric
    // S-curve is at 0.5 half way through.
    scheduler.advance(1s);
    const float midSwell = musicVolume();
    EXPECT_NEAR(midSwell, 0.0125f, 1e-4) << "half way along the S-curve";

    // A new ramp starts where the last one had got to.
    call("duckMusic", EncodableMap{{"ducked", true}});
    // No time has passed since the duck call, so a ramp that began at a fixed volume would show
    // here as a jump.
    EXPECT_NEAR(musicVolume(), midSwell, 1e-3);
    scheduler.advance(400ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.015f) << "the bed under the main window, ducked";
    call("duckMusic", EncodableMap{{"ducked", "no"}});
    scheduler.advance(400ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.025f) << "a ducked value that is no bool counts as false";

    call("setMuted", EncodableMap{{"muted", true}});
    EXPECT_EQ(stored("voice_guide_muted"), QStringLiteral("true"));
    scheduler.advance(500ms);
    EXPECT_EQ(musicVolume(), 0.0f);
    // A marker text that no mute state produces: if the repeated setMuted wrote again, "true"
    // would replace it.
    ASSERT_TRUE(host->store().write("voice_guide_muted", "left alone"));
    call("setMuted", EncodableMap{{"muted", true}});
    EXPECT_EQ(stored("voice_guide_muted"), QStringLiteral("left alone")) << "the same state changes nothing";
    // With no "muted" entry the call counts as false, so it unmutes and does write.
    call("setMuted", EncodableMap{});
    EXPECT_EQ(stored("voice_guide_muted"), QStringLiteral("false"));
    scheduler.advance(500ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.025f);

    call("endMusic");
    // The controller lets go of the music at once, while the mixer keeps the sound until the fade
    // is over, so the two are checked separately.
    EXPECT_EQ(host->intro().music(), nullptr);
    EXPECT_EQ(host->audio().mixer().activeSounds(), 1) << "fading out";
    scheduler.advance(2499ms);
    EXPECT_EQ(host->audio().mixer().activeSounds(), 1);
    scheduler.advance(1ms);
    EXPECT_EQ(host->audio().mixer().activeSounds(), 0) << "stopped after 2.5 s";
}
