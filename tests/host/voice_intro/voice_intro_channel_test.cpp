// The host's side of `voice_onboarding` as the library calls it, in the whole host on the fake
// clock: the intro's stored answers, the music bed's ducking and end, and the shared mute.
#include "host/channels/channel_test_support.h"

#include "host/host_application.h"
#include "host/intro_music.h"
#include "platform/headless/headless_platform.h"
#include "platform/media/audio_engine.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;

namespace {

class VoiceIntroTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(folder.path()).mkpath("assets/voice"));
        host = std::make_unique<host::HostApplication>(platform, scheduler, folder.filePath("assets"),
                                                       folder.filePath("store.json"));
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
    }

    MethodResult call(const std::string& method, EncodableValue arguments = {}) {
        return test::callHost(host->engine().libraryMessenger(), scheduler, QStringLiteral("voice_onboarding"), method,
                              std::move(arguments));
    }
    std::optional<QString> stored(const char* key) { return host->store().read(QString::fromLatin1(key)); }
    // The bed's two pieces, made by ffmpeg.
    void makeMusic() {
        for (const char* name : {"intro_music_intro.caf", "intro_music_loop.caf"}) {
            QProcess ffmpeg;
            ffmpeg.start("ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=220:sample_rate=44100:duration=1", "-c:a", "pcm_s16le",
                                    folder.filePath(QStringLiteral("assets/voice/") + name)});
            ASSERT_TRUE(ffmpeg.waitForFinished(30'000) && ffmpeg.exitCode() == 0) << name;
        }
    }
    float musicVolume() { return host->intro().music() ? host->intro().music()->volume() : -1.0f; }

    QTemporaryDir folder;
    engine::FakeScheduler scheduler;
    platform::HeadlessPlatform platform;
    std::unique_ptr<host::HostApplication> host;
};

} // namespace

TEST_F(VoiceIntroTest, AnswersWhatTheIntroStoredAndNothingElse) {
    const MethodResult empty = call("getIntroResult");
    ASSERT_EQ(empty.kind, MethodResult::Kind::Success);
    EXPECT_EQ(empty.value,
              EncodableValue(EncodableMap{{"done", false}, {"name", ""}, {"language", ""}, {"skipped", false}}));

    struct Row {
        const char* done;
        bool counts;
    };
    for (const Row& row : {Row{"true", true}, Row{"True", false}, Row{"1", false}}) {
        SCOPED_TRACE(row.done);
        ASSERT_TRUE(host->store().write("voice_intro_done", row.done));
        ASSERT_TRUE(host->store().write("intro_name", "Ada Lovelace"));
        ASSERT_TRUE(host->store().write("intro_language", "de"));
        EXPECT_EQ(call("getIntroResult").value,
                  EncodableValue(EncodableMap{
                      {"done", row.counts}, {"name", "Ada Lovelace"}, {"language", "de"}, {"skipped", false}}));
    }

    EXPECT_EQ(call("isIntroActive").value, EncodableValue(false));
    EXPECT_EQ(call("replayIntro").value, EncodableValue(false)) << "no intro window opens yet";
    EXPECT_EQ(call("duckMusic", EncodableValue("yes")).kind, MethodResult::Kind::Success)
        << "no music: nothing to duck";
    EXPECT_EQ(call("endMusic").kind, MethodResult::Kind::Success);
    EXPECT_EQ(call("greetingAudio").kind, MethodResult::Kind::NotImplemented) << "the library's method, not the host's";
}

TEST_F(VoiceIntroTest, TheBedDucksEndsAndMutesWithTheLibrary) {
    makeMusic();
    host->intro().startMusic();
    ASSERT_NE(host->intro().music(), nullptr);
    EXPECT_EQ(musicVolume(), 0.0f) << "swells in from silence";
    scheduler.advance(1s);
    const float midSwell = musicVolume();
    EXPECT_NEAR(midSwell, 0.0125f, 1e-4) << "half way along the S-curve";

    // A new ramp starts where the last one had got to.
    call("duckMusic", EncodableMap{{"ducked", true}});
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
    ASSERT_TRUE(host->store().write("voice_guide_muted", "left alone"));
    call("setMuted", EncodableMap{{"muted", true}});
    EXPECT_EQ(stored("voice_guide_muted"), QStringLiteral("left alone")) << "the same state changes nothing";
    call("setMuted", EncodableMap{});
    EXPECT_EQ(stored("voice_guide_muted"), QStringLiteral("false"));
    scheduler.advance(500ms);
    EXPECT_FLOAT_EQ(musicVolume(), 0.025f);

    call("endMusic");
    EXPECT_EQ(host->intro().music(), nullptr);
    EXPECT_EQ(host->audio().mixer().activeSounds(), 1) << "fading out";
    scheduler.advance(2499ms);
    EXPECT_EQ(host->audio().mixer().activeSounds(), 1);
    scheduler.advance(1ms);
    EXPECT_EQ(host->audio().mixer().activeSounds(), 0) << "stopped after 2.5 s";
}
