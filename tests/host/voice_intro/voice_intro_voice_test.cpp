// The intro's voice on the real audio engine over the headless sink, on the fake clock: lines
// timed or played with their captions typed in step, the pill speaking and metering, the
// music under them, the one mute, and the greeting asked of a scripted library.
#include "voice_intro_test_support.h"

#include "platform/media/audio_engine.h"
#include "platform/media/headless_audio_sink.h"
#include "private_files/private_temp_dir.h"

#include <cmath>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using host::VoiceIntroModel;
using platform::media::AudioChannel;

namespace {

// The host has already started by the time these captions are written, so the tests rely on the
// caption file being read only when a caption is first needed. The helpers let a test drive lines
// directly through `intro()`, with or without `startIntro()`.
class VoiceIntroVoiceTest : public test::VoiceIntroFixture {
protected:
    void SetUp() override {
        test::VoiceIntroFixture::SetUp();
        // The entries cover the cases the caption reader has to tell apart: two usable strings, a
        // key with a leading underscore and a value that is not a string. A test that needs other
        // captions has to write them before anything asks for one.
        writeCaptions(R"({"_about": "notes", "intro_welcome": "Hi there friend", "intro_bad": 3,
                          "intro_ask_name": "What should I call you?"})");
    }
    VoiceIntroModel& model() { return intro().model(); }
    // A line whose end the test watches.
    struct Line {
        bool ended = false;
        // The callback holds a pointer to this Line, so the Line must outlive it. A Line declared
        // inside a loop body needs its continuation run or dropped before that round ends.
        std::function<void()> then() {
            return [this] { ended = true; };
        }
    };
    bool speaking() { return pill().hudModel().introSpeaking(); }
    // The intro offers only a toggle, so the current state is compared first. That makes
    // `mute(false)` harmless at the start of a round that is not muted.
    void mute(bool on) {
        if (model().muted() != on) intro().toggleMute();
    }
};

} // namespace

// Captions of one and of two words both last 1400 ms while ten words last 3000 ms, so short
// captions share a minimum time. The third row shows that extra spaces do not lengthen the time,
// although they do count as typed characters: its length is 16.
TEST_F(VoiceIntroVoiceTest, ATimedLineTypesOverMostOfItsWordsAndGoesOnAMomentLater) {
    struct Row {
        QString caption;
        std::chrono::milliseconds time;
    };
    mute(true);
    for (const Row& row : {Row{"Hello", 1400ms}, Row{"one two three four five six seven eight nine ten", 3000ms},
                           Row{"  spaced   out  ", 1400ms}}) {
        SCOPED_TRACE(row.caption.toStdString());
        Line line;
        EXPECT_FALSE(intro().play(std::nullopt, row.caption, true, line.then()));
        EXPECT_EQ(model().typedChars(), 0);
        const qint64 length = row.caption.size();
        // For 1400 ms this gives 1204 ms of typing, and for 3000 ms it gives 2580 ms.
        const auto typing = std::chrono::milliseconds(std::llround(row.time.count() * 0.86));
        // Half way through the typing, half the characters, halves rounded up.
        advance(typing / 2);
        // Typing moves in 17 ms ticks, so the progress is that of the last whole tick. For
        // "Hello", 602 ms holds 35 ticks, or 595 ms, and 595 / 1204 of 5 characters is about 2.5.
        // The tolerance of one character absorbs the rounding.
        const double p = double((typing / 2).count() / 17 * 17) / double(typing.count());
        EXPECT_NEAR(double(model().typedChars()), double(length) * p, 1.0);
        // The end of typing can fall between two ticks, hence one more tick. 1204 ms is not a
        // multiple of 17, and the tick that completes the text comes at 1207 ms.
        advance(typing - typing / 2 + 17ms);
        EXPECT_EQ(model().typedChars(), length) << "typed out at 86 %";
        // Takes the total since the line began to 1 ms before its continuation. For "Hello" that
        // is 1204 + 17 + 528 = 1749 ms, and the last millisecond below reaches 1400 + 350.
        advance(row.time + 350ms - typing - 17ms - 1ms);
        EXPECT_FALSE(line.ended);
        EXPECT_EQ(model().typedChars(), length);
        advance(1ms);
        EXPECT_TRUE(line.ended) << "0.35 s after the line's time";
        // Once the line is over, the count gives way to a marker for the whole text, so a test of
        // the exact count has to look before the continuation runs.
        EXPECT_EQ(model().typedChars(), VoiceIntroModel::allTyped);
    }
}

TEST_F(VoiceIntroVoiceTest, APlayedClipTypesOverItsLengthWhileThePillSpeaksWithItsLevel) {
    makeClip("intro_welcome.mp3", 1000, 0.5f);
    makeClip("short.mp3", 300, 0.5f);
    Line line;
    // The result tells a played line (true) from a timed one (false). With no caption passed, the
    // text is looked up under the clip's name.
    EXPECT_TRUE(intro().say("intro_welcome", std::nullopt, false, line.then()));
    ASSERT_EQ(model().lines().size(), 1);
    EXPECT_EQ(model().lines().last().text, QStringLiteral("Hi there friend")) << "the clip's own caption";
    pump();
    EXPECT_TRUE(speaking());
    advance(500ms);
    // The level follows the voice bus: 0.65 × clamp((dB + 21) / 16) + 0.35 × the last value.
    const double db = host->audio().averagePowerDb(AudioChannel::Voice);
    // Under a constant input x the smoothing L = 0.65x + 0.35L settles at L = x, so after 500 ms
    // of an even tone the unsmoothed value can be expected. A reading of -9 dB, for instance,
    // gives (-9 + 21) / 16 = 0.75.
    const double steady = std::clamp((db + 21) / 16, 0.0, 1.0);
    EXPECT_NEAR(model().level(), steady, 0.02);
    EXPECT_NEAR(pill().micLevel().levels().back(), model().level(), 1e-9) << "the pill gets the same value";
    advance(360ms);
    EXPECT_EQ(model().typedChars(), 15) << "typed out by 86 % of the clip";
    // This is 1020 ms into a clip of 1000 ms. The extra 20 ms leaves room for the end of the clip
    // to be noticed, and the 350 ms before the continuation are still running.
    advance(140ms + 20ms);
    EXPECT_FALSE(line.ended);
    EXPECT_EQ(model().level(), 0) << "metering ends with the clip";
    advance(350ms);
    EXPECT_TRUE(line.ended) << "0.35 s after the clip's end";
    EXPECT_TRUE(speaking()) << "the pill speaks on for a moment";
    advance(600ms);
    EXPECT_FALSE(speaking()) << "0.6 s after the last line";

    // A clip shorter than the shortest typing.
    Line brief;
    // 86 % of 300 ms would be 258 ms, which is below the minimum of 0.4 s. At 200 ms the last tick
    // is at 187 ms: 187 / 400 of ten characters rounds to 5, whereas typing over 258 ms would
    // already show 7.
    EXPECT_TRUE(intro().play(folder.filePath("assets/voice/short.mp3"), "abcdefghij", true, brief.then()));
    advance(200ms);
    EXPECT_EQ(model().typedChars(), 5) << "half of it half way through 0.4 s";
    advance(200ms + 17ms);
    EXPECT_EQ(model().typedChars(), 10);
}

TEST_F(VoiceIntroVoiceTest, LinesKeepTheLastTwoAndANewLineCutsTheOldOne) {
    makeClip("intro_welcome.mp3", 1000);
    Line first, second;
    intro().say("intro_welcome", QStringLiteral("one"), true, first.then());
    intro().play(std::nullopt, "", false, {}); // an empty caption leaves the area as it is
    EXPECT_EQ(model().lines().size(), 1);
    intro().say("intro_welcome", QStringLiteral("two"), false, {});
    // The third caption pushes "one" out of the area, and the clip of "two" is cut although its
    // caption stays.
    intro().say("intro_welcome", QStringLiteral("three"), false, second.then());
    ASSERT_EQ(model().lines().size(), 2);
    EXPECT_EQ(model().lines()[0].text, QStringLiteral("two"));
    EXPECT_EQ(model().lines()[1].text, QStringLiteral("three"));
    EXPECT_NE(model().lines()[0].id, model().lines()[1].id);
    pump();
    EXPECT_EQ(host->audio().mixer().activeSounds(), 1) << "one voice at a time";
    // Long enough for both continuations, due 1350 ms after their lines began, so the first one's
    // silence shows that it was dropped and not merely late.
    advance(2s);
    EXPECT_FALSE(first.ended) << "a cut line never goes on";
    EXPECT_TRUE(second.ended);
    intro().play(std::nullopt, "", true, {});
    EXPECT_TRUE(model().lines().isEmpty()) << "an empty caption that clears";
}

TEST_F(VoiceIntroVoiceTest, ARestartOrFinishBeforeTheContinuationDropsIt) {
    startIntro();
    mute(true);
    Line line;
    intro().play(std::nullopt, "Hello", false, line.then());
    advance(1400ms + 100ms);
    // At 1500 ms the line's time is over but its continuation is not due until 1750 ms. Skipping
    // in that gap has to cancel it, or a step of the ended intro would still run during the next
    // second.
    intro().actions().skip();
    advance(1s);
    EXPECT_FALSE(line.ended);
}

TEST_F(VoiceIntroVoiceTest, OneUserPerceivedCharacterIsOneStep) {
    mute(true);
    struct Row {
        QString caption;
        qint64 clusters;
    };
    // The counts differ from the UTF-16 lengths: the thumb with its skin tone is 4 units but one
    // step, the e with a combining accent is 2 units but one step, and the flag is 4 units but one
    // step ahead of three plain characters.
    for (const Row& row : {Row{QString::fromUtf8("👍🏽"), 1}, Row{QString::fromUtf8("e\u0301a"), 2},
                           Row{QString::fromUtf8("🇩🇪 ok"), 4}}) {
        SCOPED_TRACE(row.caption.toStdString());
        intro().play(std::nullopt, row.caption, true, {});
        std::set<qint64> seen;
        // 80 ticks make 1360 ms, which is past the 1204 ms of typing for these short captions and
        // before 1750 ms, when the count would turn into the marker for the whole text.
        for (int i = 0; i < 80; ++i) {
            advance(17ms);
            seen.insert(model().typedChars());
        }
        EXPECT_EQ(*seen.rbegin(), row.clusters);
    }
}

TEST_F(VoiceIntroVoiceTest, MutingMidLineStopsTheVoiceAndGoesOnWhenTheClipWouldHaveEnded) {
    makeClip("intro_welcome.mp3", 2000);
    struct Row {
        std::chrono::milliseconds muteAt;
        std::chrono::milliseconds continuesAfterMute;
    };
    // A muted line waits for the rest of its clip, but at least 0.6 s. Muting at 500 ms leaves
    // 1500 ms of the 2000 ms clip. Muting at 1800 ms would leave only 200 ms, so the minimum
    // applies. The usual 350 ms come on top.
    for (const Row& row : {Row{500ms, 1500ms + 350ms}, Row{1800ms, 600ms + 350ms}}) {
        SCOPED_TRACE(row.muteAt.count());
        // The round before ended muted, and a line begun while muted would be timed instead of
        // played.
        mute(false);
        Line line;
        intro().say("intro_welcome", std::nullopt, true, line.then());
        advance(row.muteAt);
        mute(true);
        pump();
        EXPECT_EQ(host->audio().mixer().activeSounds(), 0) << "the voice stops at once";
        EXPECT_EQ(model().level(), 0);
        advance(row.continuesAfterMute - 1ms);
        EXPECT_FALSE(line.ended);
        advance(1ms);
        EXPECT_TRUE(line.ended);
    }
    // Muting is saved as well as applied. The last round ends muted, so the store holds "true".
    EXPECT_EQ(stored("voice_guide_muted"), QStringLiteral("true"));
}

TEST_F(VoiceIntroVoiceTest, ALineWhoseEndNeverComesEndsASecondAfterItsLength) {
    makeClip("intro_welcome.mp3", 1000);
    Line line;
    intro().say("intro_welcome", std::nullopt, true, line.then());
    pump();
    // The line has to be playing before the output stops, which is why the events are drained
    // first. Without an end from the mixer, only the fallback timer can release the line: 1000 ms
    // of clip, 1000 ms of grace and the usual 350 ms.
    host->audio().sink().stop(); // the output went away: nothing renders, nothing finishes
    advance(1000ms + 1000ms + 349ms);
    EXPECT_FALSE(line.ended);
    advance(1ms);
    EXPECT_TRUE(line.ended);
}

TEST_F(VoiceIntroVoiceTest, CaptionsAreReadOnceAndABadEntryLosesOnlyItself) {
    EXPECT_EQ(intro().captions().value("intro_welcome"), QStringLiteral("Hi there friend"));
    EXPECT_EQ(intro().captions().value("intro_ask_name"), QStringLiteral("What should I call you?"));
    EXPECT_FALSE(intro().captions().contains("intro_bad"));
    EXPECT_FALSE(intro().captions().contains("_about"));
    // Rewriting the file after the first lookup shows that the captions are kept in memory, so a
    // changed file has no effect on a running intro.
    writeCaptions(R"({"intro_welcome": "changed"})");
    EXPECT_EQ(intro().captions().value("intro_welcome"), QStringLiteral("Hi there friend")) << "read once";
    intro().say("no_such_clip", std::nullopt, true, {});
    EXPECT_TRUE(model().lines().isEmpty()) << "a clip without caption adds no line";
}

TEST_F(VoiceIntroVoiceTest, EffectsCutTheLastOneAndStayQuietWhenMuted) {
    makeClip("intro_type_1.caf", 500);
    makeClip("intro_type_2.caf", 500);
    intro().playSfx("intro_type_1", 0.07f);
    // The second effect is another clip, so the cut applies to whatever effect is sounding and not
    // just to a repeat of the same one.
    intro().playSfx("intro_type_2", 0.07f);
    pump();
    EXPECT_EQ(host->audio().mixer().activeSounds(), 1) << "a new effect cuts the last";
    mute(true);
    pump();
    EXPECT_EQ(host->audio().mixer().activeSounds(), 0) << "muting stops the effect";
    intro().playSfx("intro_type_1", 0.07f);
    intro().playSfx("missing", 0.07f);
    pump();
    EXPECT_EQ(host->audio().mixer().activeSounds(), 0);
}

TEST_F(VoiceIntroVoiceTest, TheMusicSwellsDucksUnderPlayedLinesAndSettlesUnderTheMainWindow) {
    makeMusic();
    makeClip("intro_welcome.mp3", 1000);
    startIntro();
    ASSERT_NE(intro().music(), nullptr);
    EXPECT_EQ(musicVolume(), 0.0f);
    advance(1s);
    EXPECT_NEAR(musicVolume(), 0.03f, 1e-3) << "half way along the 2 s swell";
    advance(1s);
    EXPECT_FLOAT_EQ(musicVolume(), 0.06f);

    intro().say("intro_welcome", std::nullopt, true, {});
    advance(400ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.03f) << "ducked under a played line";
    // Counted from the start of the line this ends at 1420 ms: the clip's 1000 ms, 20 ms for its
    // end to be noticed and 400 ms for the music to rise again.
    advance(600ms + 400ms + 20ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.06f) << "back after its end";
    mute(true);
    advance(500ms);
    EXPECT_EQ(musicVolume(), 0.0f);
    // A line begun while muted stays timed after the unmuting, so there is no voice for the music
    // to make room for and it returns to its full 0.06.
    intro().play(std::nullopt, "a timed line", true, {});
    mute(false);
    advance(500ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.06f) << "a timed line does not duck";

    intro().finish(false);
    advance(1500ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.025f) << "the bed under the main window";
    call("duckMusic", EncodableMap{{"ducked", true}});
    advance(400ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.015f);
    call("duckMusic", EncodableMap{{"ducked", false}});
    advance(400ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.025f);
    // The limit counts from `finish`, and 1500 + 400 + 400 = 2300 ms of it have been used by the
    // steps above. This stops 1 ms short of 600 s.
    advance(600s - 2300ms - 1ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.025f);
    advance(1ms);
    // The intro lets go of the music as soon as the fade begins, while the mixer keeps the sound
    // until it is silent. That is why `music()` is null with one sound still active.
    EXPECT_EQ(intro().music(), nullptr) << "the bed's limit: 600 s, then a 6 s fade";
    EXPECT_EQ(host->audio().mixer().activeSounds(), 1);
    advance(6s);
    EXPECT_EQ(host->audio().mixer().activeSounds(), 0);
}

TEST_F(VoiceIntroVoiceTest, TheMusicEndsByItsPaths) {
    makeMusic();
    struct Row {
        const char* how;
        std::function<void()> end;
        std::chrono::milliseconds fade;
    };
    // A fade of 0 ms marks the case where new music replaces the old at once; the check below
    // branches on it.
    const Row rows[] = {
        {"skip", [this] { intro().actions().skip(); }, 1200ms},
        {"endMusic under the main window",
         [this] {
             // Finishing keeps the music going under the main window, so the library's `endMusic`
             // has a bed to end. Skipping ends it directly, with the shorter fade.
             intro().finish(false);
             advance(1s);
             (void)call("endMusic");
         },
         2500ms},
        {"a replay's new music", [this] { intro().startMusic(); }, 0ms},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        startIntro();
        advance(2s);
        ASSERT_NE(intro().music(), nullptr);
        row.end();
        pump();
        if (row.fade.count() > 0) {
            EXPECT_EQ(intro().music(), nullptr);
            EXPECT_EQ(host->audio().mixer().activeSounds(), 1);
            advance(row.fade);
            EXPECT_EQ(host->audio().mixer().activeSounds(), 0);
        } else {
            ASSERT_NE(intro().music(), nullptr);
            EXPECT_EQ(host->audio().mixer().activeSounds(), 1) << "the old one stopped at once, the new one swells";
            EXPECT_EQ(musicVolume(), 0.0f);
            advance(2s);
            EXPECT_FLOAT_EQ(musicVolume(), 0.06f);
            // Ends the replacement music too, so that no sound is left playing when the round is
            // over.
            intro().actions().skip();
            advance(2s);
        }
        advance(2s);
    }
}

namespace {

// Greeting requests are not answered on arrival. Their responders are kept, so a test decides when
// the reply comes and what it says, or leaves it open to let a timeout pass.
class VoiceIntroGreetingTest : public VoiceIntroVoiceTest {
protected:
    void SetUp() override {
        VoiceIntroVoiceTest::SetUp();
        startIntro();
        model().setInput(VoiceIntroModel::Input::Name);
        answer = [this](const engine::MethodCall& call, engine::MethodResponder reply) {
            if (call.method != "greetingAudio") return reply.success();
            pending.push_back(std::move(reply));
        };
        // Called with the name input already showing and the scripted answer in place, so a
        // request set off by typing lands in `pending`.
        intro().watchNameForPrefetch();
    }
    std::vector<std::string> asked() {
        std::vector<std::string> names;
        for (const auto& c : calls("greetingAudio")) names.push_back(*engine::stringArg(c.arguments, "name"));
        return names;
    }
    void type(const QString& name) {
        model().setFirstName(name);
        pump();
    }
    // A greeting file where the library writes them.
    QString greetingFile() {
        // The path has to lie in the private folder, because the host turns down a greeting from
        // elsewhere. The few bytes written are enough, since these tests compare the path and do
        // not play the file.
        const QString path = private_files::PrivateTempDir::path() + QStringLiteral("/vesk_greeting_test.wav");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
        return path;
    }
    // Responders stay here after they have been used, so `back()` is the latest request and the
    // size counts all greeting requests so far.
    std::vector<engine::MethodResponder> pending;
};

} // namespace

TEST_F(VoiceIntroGreetingTest, ARestingNameIsAskedForOncePerRun) {
    type("A");
    advance(900ms);
    type("   ");
    advance(900ms);
    EXPECT_TRUE(asked().empty()) << "one letter, or only spaces";
    type("Ada");
    advance(500ms);
    // Each change starts the 0.9 s pause anew. "Ada" rested for only 500 ms, so it is not asked
    // for, and "Adal" is asked for 900 ms after its own change.
    type("Adal");
    advance(899ms);
    EXPECT_TRUE(asked().empty()) << "no pause of 0.9 s yet";
    advance(1ms);
    EXPECT_EQ(asked(), std::vector<std::string>{"Adal"});
    // The name is compared without the surrounding white space and without regard to case, so
    // neither this nor "ADAL" sends another request.
    type(" Adal \n");
    advance(900ms);
    type("Adaline");
    advance(900ms);
    type("ADAL");
    advance(900ms);
    EXPECT_EQ(asked(), (std::vector<std::string>{"Adal", "Adaline"})) << "a name asked for already, in any case";
    model().setInput(VoiceIntroModel::Input::Language);
    type("Grace");
    advance(900ms);
    EXPECT_EQ(asked().size(), 2u) << "only while the name is asked";
}

TEST_F(VoiceIntroGreetingTest, TheSubmittedNameWaitsForItsGreetingAtMostThreeAndAHalfSeconds) {
    const QString file = greetingFile();
    struct Row {
        const char* what;
        std::function<void()> answerIt; // after the submit
        std::chrono::milliseconds after;
        std::optional<QString> path;
    };
    const Row rows[] = {
        {"in time", [this, file] { pending.back().success(EncodableValue(file)); }, 1s, file},
        {"too late", [this, file] { pending.back().success(EncodableValue(file)); }, 4s, std::nullopt},
        {"an error", [this] { pending.back().error("ERR", "no"); }, 1s, std::nullopt},
        {"not implemented", [this] { pending.back().notImplemented(); }, 1s, std::nullopt},
        {"not a path", [this] { pending.back().success(EncodableValue(int64_t(3))); }, 1s,
         std::nullopt},
        {"outside the private folder",
         [this] { pending.back().success(EncodableValue(folder.filePath("store.json"))); },
         1s, std::nullopt},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each round needs a name of its own: a greeting is remembered by name, and a repeated one
        // could be served from an earlier round without a new request.
        const QString name = QStringLiteral("Name%1").arg(round++);
        int calledBack = 0;
        // A starting value that no row expects, so a callback that was not made cannot pass for
        // one that brought no path.
        std::optional<QString> got = QStringLiteral("unset");
        const auto start = scheduler.now();
        std::chrono::milliseconds at{};
        intro().requestGreeting(name, [&](std::optional<QString> path) {
            ++calledBack;
            got = std::move(path);
            at = scheduler.now() - start;
        });
        pump();
        ASSERT_FALSE(pending.empty());
        advance(row.after);
        row.answerIt();
        pump();
        // Runs past the 3.5 s limit after the answer as well, so that a timer left running would
        // show up as a second call. In the late row the timeout has already called back, and the
        // answer at 4 s must not do so again.
        advance(4s);
        EXPECT_EQ(calledBack, 1) << "exactly once";
        EXPECT_EQ(got, row.path);
        EXPECT_LE(at, 3500ms);
    }
}

TEST_F(VoiceIntroGreetingTest, AGreetingThatCameWhileTypingIsThereAtOnce) {
    const QString file = greetingFile();
    type("ada");
    advance(900ms);
    ASSERT_EQ(pending.size(), 1u);
    pending.back().success(EncodableValue(file));
    pump();
    std::optional<QString> got;
    // No events are drained between this request and the check, so the callback has to run inside
    // the call itself.
    intro().requestGreeting("Ada", [&](std::optional<QString> path) { got = std::move(path); });
    EXPECT_EQ(got, file) << "the same entry for the capitalised name, without waiting";
    EXPECT_EQ(asked().size(), 1u);

    mute(true);
    bool quick = false;
    intro().requestGreeting("Grace", [&](std::optional<QString> path) { quick = !path; });
    EXPECT_TRUE(quick) << "muted: none at once";
    EXPECT_EQ(asked().size(), 1u) << "and nothing asked";
}

// Every change of sound in a run goes through the mixer's glides and fades: the rendered output
// never steps further between samples than its smooth sources do on their own.
TEST_F(VoiceIntroVoiceTest, ARunsCutsMuteLoopAndRampsRenderWithoutClicks) {
    makeMusic(); // 220 Hz at 0.1, whole cycles, so the loop's seam is smooth itself
    makeClip("intro_welcome.mp3", 1000, 0.5f);
    makeClip("intro_type_1.caf", 1000, 0.3f);
    auto& sink = static_cast<platform::media::HeadlessAudioSink&>(host->audio().sink());
    // Capturing begins before the intro does, so the start of the music is checked too.
    sink.setCapturing(true);
    startIntro();
    advance(700ms);
    intro().say("intro_welcome", std::nullopt, true, {});
    advance(333ms);
    intro().say("intro_welcome", std::nullopt, true, {}); // a cut mid-line
    intro().playSfx("intro_type_1", 0.07f);
    advance(250ms);
    intro().playSfx("intro_type_1", 0.07f); // an effect cut by the next
    advance(211ms);
    mute(true); // the voice and the effect stop at once
    advance(777ms);
    mute(false);
    intro().say("intro_welcome", std::nullopt, true, {});
    advance(1500ms); // through the loop's seams
    intro().actions().skip();
    advance(2s);
    const std::vector<float>& out = sink.captured();
    // The steps above run for about 5.8 s. Asking for at least 4 s of stereo samples keeps the
    // search below from passing on an empty or short capture.
    ASSERT_GE(out.size(), size_t(2 * 48000 * 4));
    // The sources' own steepest step: 0.5 × 2π × 440 / 48000, and the other sounds added.
    const double bound = (0.5 + 0.3 + 0.1) * 2 * M_PI * 440 / 48000 * 1.5;
    double worst = 0;
    size_t where = 0;
    // Left and right samples alternate, so a sample is compared with the one two places back, in
    // its own channel. The first frame has no predecessor.
    for (size_t i = 2; i < out.size(); ++i) {
        const double step = std::abs(double(out[i]) - double(out[i - 2])); // interleaved stereo
        if (step > worst) {
            worst = step;
            where = i / 2;
        }
    }
    EXPECT_LT(worst, bound) << "at frame " << where;
}

TEST_F(VoiceIntroVoiceTest, MutedAtTheStartTheMusicStaysSilentUntilUnmuted) {
    makeMusic();
    makeClip("intro_welcome.mp3", 2000);
    // Stored before the intro starts, so the run begins muted without a toggle.
    ASSERT_TRUE(host->store().write("voice_guide_muted", "true"));
    startIntro();
    ASSERT_TRUE(model().muted());
    advance(3s);
    EXPECT_EQ(musicVolume(), 0.0f) << "the swell goes to silence";
    intro().say("intro_welcome", std::nullopt, true, {});
    pump();
    EXPECT_EQ(host->audio().mixer().activeSounds(), 1) << "only the silent bed: the muted line is timed";
    mute(false);
    advance(500ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.06f) << "a timed line does not duck";
    // Whether a line is played or timed is settled when it begins, so the unmuting takes effect on
    // the voice only from this line on.
    intro().say("intro_welcome", std::nullopt, true, {});
    advance(400ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.03f) << "the next line speaks, ducking the music";
}
