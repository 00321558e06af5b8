#pragma once

// The whole host on a platform (the headless one by default) and the fake clock, with the library's end of
// `voice_onboarding` scripted: the calls the host sends are kept, answers are the test's.
#include "host/channels/channel_test_support.h"

#include "engine/method_channel.h"
#include "host/channels/host_channels.h"
#include "host/host_application.h"
#include "host/intro_music.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "platform/headless/headless_platform.h"
#include "platform/key_value_store.h"
#include "platform/single_instance.h"
#include "support/audio/audio_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::test {

template <class PlatformType>
class VoiceIntroFixtureOn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(folder.path()).mkpath("assets/voice"));
        // The set-up opens the intro on a first run by itself; here each test opens it (unless
        // it forces one), so the store names a user until the host has started.
        ASSERT_TRUE(platform::KeyValueStore(folder.filePath("store.json")).write(QStringLiteral("user_data"),
                                                                                 QStringLiteral("{}")));
        host = std::make_unique<host::HostApplication>(platform, scheduler, folder.filePath("assets"),
                                                       folder.filePath("store.json"));
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        pump();
        ASSERT_TRUE(host->store().remove(QStringLiteral("user_data")));
        library = std::make_unique<engine::MethodChannel>(host->engine().libraryMessenger(),
                                                          QStringLiteral("voice_onboarding"));
        library->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
            received.push_back(call);
            if (answer) return answer(call, std::move(reply));
            reply.success();
        });
        pump();
    }
    void TearDown() override {
        if (library) library->removeMethodCallHandler();
    }

    void pump() { test::drainEvents(&scheduler); }
    void advance(std::chrono::milliseconds by) {
        scheduler.advance(by);
        pump();
    }
    host::VoiceIntroController& intro() { return host->intro(); }
    host::MainWindow& mainWindow() { return host->window(); }
    void startIntro() {
        intro().start(mainWindow());
        pump();
    }
    engine::MethodResult call(const std::string& method, engine::EncodableValue arguments = {}) {
        return callHost(host->engine().libraryMessenger(), scheduler, QStringLiteral("voice_onboarding"), method,
                        std::move(arguments));
    }
    std::vector<engine::MethodCall> calls(const std::string& method) const {
        std::vector<engine::MethodCall> found;
        for (const auto& c : received)
            if (c.method == method) found.push_back(c);
        return found;
    }
    // A clip of the voice folder: a tone of `ms` at `amplitude` (a WAV file under the clip's name).
    void makeClip(const QString& file, int ms, float amplitude = 0.5f) {
        const int rate = 48000;
        ASSERT_TRUE(writeWav(folder.filePath(QStringLiteral("assets/voice/") + file), rate,
                             toneBetweenSilences(rate, 0, ms, 0, amplitude)));
    }
    void writeCaptions(const QByteArray& json) {
        QFile file(folder.filePath("assets/voice/lines.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    // The bed's two pieces: a second of tone each.
    void makeMusic() {
        for (const char* name : {"intro_music_intro.caf", "intro_music_loop.caf"}) makeClip(QString::fromLatin1(name), 1000, 0.1f);
    }
    float musicVolume();
    std::optional<QString> stored(const char* key) { return host->store().read(QString::fromLatin1(key)); }
    host::DictationOverlayController& pill() { return *host->overlay(); }

    QTemporaryDir folder;
    engine::FakeScheduler scheduler;
    PlatformType platform;
    std::unique_ptr<host::HostApplication> host;
    std::unique_ptr<engine::MethodChannel> library;
    std::vector<engine::MethodCall> received;
    std::function<void(const engine::MethodCall&, engine::MethodResponder)> answer;
};

template <class PlatformType>
float VoiceIntroFixtureOn<PlatformType>::musicVolume() {
    return host->intro().music() ? host->intro().music()->volume() : -1.0f;
}

using VoiceIntroFixture = VoiceIntroFixtureOn<platform::HeadlessPlatform>;

} // namespace vesk::test
