/*
 * Plays real asset files through the engine and the machine's audio device, following one sink
 * from opening through mixing and idle closing to reopening. Two clocks are at work: sounds
 * progress in real time as the device pulls frames, so their end is awaited with waitFor(), while
 * the idle period counts on the fake clock and passes only when the test advances it. Without an
 * audio output the test is skipped.
 */
#include "engine/fake_scheduler.h"
#include "platform/media/audio_decoder.h"
#include "platform/media/audio_engine.h"
#include "platform/media/device_audio_sink.h"
#include "support/wait_for.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk::platform::media;

namespace {

QString asset(const char* key) { return qEnvironmentVariable("VESK_SOURCE_DIR") + "/assets/" + key; }

} // namespace

TEST(DeviceAudioSinkTest, PlaysCuesThroughTheDeviceAndClosesItWhenIdle) {
    if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no audio output (run scripts/services)";
    vesk::engine::FakeScheduler clock;
    AudioEngine output(clock, std::make_unique<DeviceAudioSink>());

    const PlayResult first = output.play(asset("audio/dictation_start.wav"));
    ASSERT_TRUE(first.ok()) << first.status.message().toStdString();
    EXPECT_TRUE(output.sink().isRunning());
    const PlayResult second = output.play(asset("audio/dictation_end.mp3"), PlayOptions{0.5f, AudioChannel::Voice});
    ASSERT_TRUE(second.ok()) << second.status.message().toStdString();
    EXPECT_EQ(output.mixer().activeSounds(), 2) << "both mixed into one stream";
    output.stop(first.voice);
    EXPECT_FALSE(output.isPlaying(first.voice));

    // The second sound runs to its end, so the mixer must have rendered at least as many frames as
    // that file decodes to.
    const qint64 frames = decodeAudioFile(asset("audio/dictation_end.mp3")).pcm->frames();
    ASSERT_TRUE(vesk::test::waitFor([&] { return !output.isPlaying(second.voice); }))
        << "the device pulls the sound through";
    EXPECT_GE(output.mixer().renderedFrames(), frames);

    // A failed play leaves no sound behind, so the device still counts as idle in the next step.
    EXPECT_FALSE(output.play(asset("audio/missing.wav")).ok());
    clock.advance(5s);
    EXPECT_FALSE(output.sink().isRunning()) << "closed once idle";
    const PlayResult again = output.play(asset("audio/dictation_error.wav"));
    ASSERT_TRUE(again.ok()) << again.status.message().toStdString();
    EXPECT_TRUE(output.sink().isRunning()) << "reopened for the next sound";
    ASSERT_TRUE(vesk::test::waitFor([&] { return !output.isPlaying(again.voice); }));
}
