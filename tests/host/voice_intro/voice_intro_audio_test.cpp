// A voice line through the sound server's device (the PulseAudio null sink of
// scripts/services) in real time: it ends on time and meters while it plays.
#include "engine/qt_scheduler.h"
#include "host/pill/window_levels.h"
#include "host/voice_intro/voice_intro_controller.h"
#include "platform/headless/headless_platform.h"
#include "platform/key_value_store.h"
#include "platform/media/audio_engine.h"
#include "platform/media/device_audio_sink.h"
#include "support/audio/audio_fixture.h"
#include "support/wait_for.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesk;

TEST(VoiceIntroAudioTest, ALineThroughTheDeviceEndsOnTimeWithLevels) {
    if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no audio output (run scripts/services)";
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath("assets/voice"));
    ASSERT_TRUE(test::writeWav(folder.filePath("assets/voice/intro_welcome.mp3"), 48000,
                               test::toneBetweenSilences(48000, 0, 1000, 0, 0.5f)));
    engine::QtScheduler scheduler;
    platform::HeadlessPlatform platform;
    platform::KeyValueStore store(folder.filePath("store.json"));
    auto audio = std::make_shared<platform::media::AudioEngine>(scheduler,
                                                                std::make_unique<platform::media::DeviceAudioSink>());
    host::WindowLevels levels;
    host::VoiceIntroController intro(platform, store, scheduler, audio, folder.filePath("assets"), levels);

    bool ended = false;
    double loudest = 0;
    QObject::connect(&intro.model(), &host::VoiceIntroModel::changed,
                     [&] { loudest = std::max(loudest, intro.model().level()); });
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(intro.say("intro_welcome", QStringLiteral("Hello there"), true, [&] { ended = true; }));
    ASSERT_TRUE(test::waitFor([&] { return ended; }, 10'000));
    // One second of sound, then 0.35 s: the device pulls its buffer a little ahead, and a lost
    // end would take a second more.
    EXPECT_GE(clock.elapsed(), 1150);
    EXPECT_LT(clock.elapsed(), 2200);
    EXPECT_GT(loudest, 0.3) << "metered while it played";
    EXPECT_EQ(intro.model().level(), 0);
}
