// The microphone-level plug-in over a real messenger pair on the fake clock: the level a
// sound gives, metering's life, the listener, and the input devices of the headless desktop.
#include "host/channels/mic_level_plugin.h"

#include "../channels/channel_test_support.h"
#include "engine/event_channel.h"
#include "platform/headless/headless_audio_inputs.h"
#include "platform/headless/headless_permissions.h"
#include "platform/media/file_fed_recorder.h"
#include "support/audio/audio_fixture.h"
#include "support/log_capture.h"

#include <QDir>
#include <QTemporaryDir>

#include <cmath>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;
using host::MicLevelPlugin;
using platform::AudioInputDevice;
using platform::MicrophoneAuthorization;

namespace {

// Tests act as the library side: they call and listen through one messenger while the plug-in
// answers on the other, both driven by the same fake scheduler. The plug-in holds on to what is
// declared above it, so those members must stay before it to be built earlier and destroyed later.
class MicLevelPluginTest : public ::testing::Test {
protected:
    // Runs after all members are built, so the plug-in is already attached to its messenger when
    // the pair is joined. Microphone access is granted here; a test that needs a refusal sets it
    // itself.
    MicLevelPluginTest() {
        host.pairWith(library);
        permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Authorized);
    }

    MethodResult call(const std::string& method, EncodableValue arguments = {}) {
        return test::callHost(library, scheduler, QStringLiteral("com.veskvoice/mic_level_control"), method,
                              std::move(arguments));
    }
    // Replaces any earlier subscription. The scheduler is run until idle so that the plug-in has
    // seen the listener before the test goes on.
    void listen() {
        engine::EventChannel channel(library, QStringLiteral("com.veskvoice/mic_level"));
        subscription = channel.listen(
            {}, [this](const EncodableValue& event) { levels.push_back(std::get<double>(event.variant())); });
        scheduler.runUntilIdle();
    }
    // What the microphone hears from the next recorder on.
    void hear(const std::vector<float>& samples) {
        // Each call gets a new file name (heard1.wav, heard2.wav), so a recorder still reading the
        // previous sound is not disturbed. A running meter keeps its old input until it is
        // restarted.
        const QString path = dir.filePath(QStringLiteral("heard%1.wav").arg(++heardFiles));
        ASSERT_TRUE(test::writeWav(path, 16000, samples));
        heard = path;
    }
    // Leaves out the fixture's own inputs by their name prefix, so an empty list means nothing
    // else was put in the directory.
    [[nodiscard]] QStringList filesWritten() const {
        QStringList files = QDir(dir.path()).entryList(QDir::Files);
        files.removeIf([](const QString& name) { return name.startsWith(QLatin1String("heard")); });
        return files;
    }

    engine::FakeScheduler scheduler;
    engine::BinaryMessenger host{scheduler};
    engine::BinaryMessenger library{scheduler};
    platform::HeadlessPermissions permissions;
    platform::HeadlessAudioInputs inputs;
    QTemporaryDir dir;
    QString heard;
    int heardFiles = 0;
    int recordersMade = 0;
    // Fails one start only: the factory takes the message out with std::exchange, so the recorder
    // after that starts normally.
    std::optional<QString> nextFailure;
    // The factory runs for each recorder the plug-in asks for, which makes recordersMade a count
    // of starts and restarts. It counts before the recorder is started, so a start that fails is
    // included.
    MicLevelPlugin plugin{host, permissions, inputs, scheduler, [this] {
                              ++recordersMade;
                              auto recorder = std::make_unique<platform::media::FileFedRecorder>(scheduler);
                              EXPECT_TRUE(recorder->setInputFile(heard).ok());
                              if (nextFailure) recorder->failNextStart(*std::exchange(nextFailure, std::nullopt));
                              return recorder;
                          }};
    std::optional<engine::EventSubscription> subscription;
    std::vector<double> levels;
};

// Takes the loudness as RMS, since that is what the expected levels are worked out from: -20 dB is
// an RMS of 0.1 and so a peak of about 0.141.
std::vector<float> sine(double rmsDb, int ms) {
    // A sine's mean square is half its peak's square.
    const float peak = float(std::sqrt(2.0) * std::pow(10.0, rmsDb / 20.0));
    return test::toneBetweenSilences(16000, 0, ms, 0, peak);
}

} // namespace

// The level is linear over the 45 dB from -50 to -5 and clamped outside: -27.5 dB lies 22.5 dB
// above the bottom, and 22.5 / 45 = 0.5.
TEST(MicLevel, PowerToLevel) {
    const std::pair<double, double> rows[] = {{-160, 0},        {-60, 0}, {-50, 0}, {-27.5, 0.5},
                                              {-20, 30.0 / 45}, {-5, 1},  {-2, 1},  {0, 1}};
    for (const auto& [db, level] : rows) EXPECT_DOUBLE_EQ(MicLevelPlugin::levelFromPower(db), level) << db << " dB";
}

// The clipped sine still has an RMS of about -1 dB, above the -5 dB where the scale tops out,
// hence level 1.
TEST_F(MicLevelPluginTest, TheLevelOfWhatTheMicrophoneHears) {
    struct Row {
        const char* name;
        std::vector<float> samples;
        double level;
    };
    // Clipping: a sine twice as loud as full scale, cut flat at the sample limits.
    const Row rows[] = {{"silence", std::vector<float>(16000, 0.0f), 0.0},
                        {"-20 dB sine", sine(-20, 1000), 30.0 / 45},
                        {"clipping", test::toneBetweenSilences(16000, 0, 1000, 0, 2.0f), 1.0}};
    listen();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hear(row.samples);
        levels.clear();
        // The meter of the previous row is still running, and a plain start would keep it on the
        // old file. The new sound must be set before this call, because a recorder gets its input
        // when it is made.
        ASSERT_EQ(call("start", EncodableMap{{"restart", true}}).value, EncodableValue(true));
        // The expected count fits one level every 33 ms: 990 / 33 = 30.
        scheduler.advance(990ms);
        ASSERT_EQ(levels.size(), 30u) << "30 levels a second";
        for (const double level : levels) EXPECT_NEAR(level, row.level, 0.01);
    }
    EXPECT_EQ(call("stop").value, EncodableValue(true));
    EXPECT_EQ(filesWritten(), QStringList()) << "metering writes nothing";
}

TEST_F(MicLevelPluginTest, StartKeepsARunningMeterUnlessToldToRestart) {
    LogCapture log;
    EXPECT_EQ(call("start").value, EncodableValue(true));
    EXPECT_EQ(call("start", EncodableMap{{"restart", false}}).value, EncodableValue(true));
    EXPECT_EQ(recordersMade, 1);
    EXPECT_EQ(call("start", EncodableMap{{"restart", true}}).value, EncodableValue(true));
    EXPECT_EQ(recordersMade, 2);
    EXPECT_EQ(call("stop").value, EncodableValue(true));
    EXPECT_FALSE(plugin.isMetering());
    EXPECT_EQ(call("stop").value, EncodableValue(true)) << "stopping twice is harmless";
    // Arguments that are not a map are accepted and read as no request to restart.
    EXPECT_EQ(call("start", EncodableValue("not a map")).value, EncodableValue(true));
    EXPECT_EQ(recordersMade, 3) << "after a stop a new meter";

    nextFailure = QStringLiteral("no microphone");
    // The running meter is given up for the restart and does not come back when the new recorder
    // fails.
    EXPECT_EQ(call("start", EncodableMap{{"restart", true}}).value, EncodableValue(false));
    EXPECT_FALSE(plugin.isMetering()) << "a failed start leaves nothing running";

    permissions.setMicrophoneAuthorization(MicrophoneAuthorization::Denied);
    EXPECT_EQ(call("start").value, EncodableValue(false));
    // Still 4, the failed start being the fourth: authorization is checked before a recorder is
    // made.
    EXPECT_EQ(recordersMade, 4);
    // Three successes are logged although four starts returned true, because the one that kept the
    // running meter logs nothing. Neither do the stops.
    EXPECT_EQ(log.take(), "[MicLevel] ✅ Started metering\n"
                          "[MicLevel] ✅ Started metering\n"
                          "[MicLevel] ✅ Started metering\n"
                          "[MicLevel] Failed to start: no microphone\n"
                          "[MicLevel] Not starting — microphone not authorized\n");
    EXPECT_TRUE(call("calibrate").isNotImplemented());
}

// Covers a listener without a meter, a meter without a listener, then both. The sound lasts 3 s,
// well beyond the 830 ms metered here.
TEST_F(MicLevelPluginTest, LevelsFlowOnlyWhileSomeoneListensAndListeningStartsNothing) {
    hear(sine(-20, 3000));
    listen();
    scheduler.advance(500ms);
    EXPECT_FALSE(plugin.isMetering());
    EXPECT_TRUE(levels.empty());

    subscription->cancel();
    // Lets the cancellation reach the plug-in before metering starts; otherwise levels could still
    // be sent to the old listener.
    scheduler.runUntilIdle();
    ASSERT_EQ(call("start").value, EncodableValue(true));
    scheduler.advance(500ms);
    EXPECT_TRUE(levels.empty()) << "metering without a listener sends nothing";
    listen();
    scheduler.advance(330ms);
    // Exactly the levels of the last 330 ms: those measured during the 500 ms without a listener
    // are dropped, not queued.
    EXPECT_EQ(levels.size(), 10u);
    subscription->cancel();
    scheduler.runUntilIdle();
    EXPECT_TRUE(plugin.isMetering()) << "cancelling leaves the meter running";
}

TEST_F(MicLevelPluginTest, TheInputDevicesAndTheDefaultChange) {
    inputs.setDevices({{"mic_a", "Microphone A", true}, {"mic_b", "Headset", false}});
    const EncodableValue listed = call("listInputDevices").value;
    EXPECT_EQ(listed,
              EncodableValue(EncodableList{EncodableMap{{"id", "mic_a"}, {"name", "Microphone A"}, {"isDefault", true}},
                                           EncodableMap{{"id", "mic_b"}, {"name", "Headset"}, {"isDefault", false}}}));

    // An unknown id, an id that is not a string and a missing map are each turned down before the
    // system default is touched, so no change is recorded.
    for (const EncodableValue& args :
         {EncodableValue(EncodableMap{{"id", "mic_c"}}), EncodableValue(EncodableMap{{"id", 7}}), EncodableValue()})
        EXPECT_EQ(call("setInputDevice", args).value, EncodableValue(false));
    EXPECT_TRUE(inputs.changes().empty());

    // Not metering: the change alone.
    EXPECT_EQ(call("setInputDevice", EncodableMap{{"id", "mic_b"}}).value, EncodableValue(true));
    EXPECT_EQ(recordersMade, 0);

    // Metering: opened on the new device at once and once more a little later.
    ASSERT_EQ(call("start").value, EncodableValue(true));
    // Choosing the device that is already the default still sets it and restarts the meter: the
    // start made recorder 1, this makes recorder 2.
    EXPECT_EQ(call("setInputDevice", EncodableMap{{"id", "mic_b"}}).value, EncodableValue(true))
        << "the current default";
    EXPECT_EQ(recordersMade, 2);
    // The second restart is due 350 ms after the change, so the clock stops 1 ms short of it
    // first.
    scheduler.advance(349ms);
    EXPECT_EQ(recordersMade, 2);
    scheduler.advance(1ms);
    EXPECT_EQ(recordersMade, 3);
    // Makes recorder 4 at once and schedules another restart, which the stop below has to call
    // off.
    EXPECT_EQ(call("setInputDevice", EncodableMap{{"id", "mic_a"}}).value, EncodableValue(true));
    call("stop");
    scheduler.advance(1s);
    EXPECT_EQ(recordersMade, 4) << "no second restart once metering stopped";
    EXPECT_EQ(inputs.changes(), (std::vector<QString>{"mic_b", "mic_b", "mic_a"}));

    LogCapture log;
    inputs.refuseNextChange(7);
    EXPECT_EQ(call("setInputDevice", EncodableMap{{"id", "mic_b"}}).value, EncodableValue(false));
    EXPECT_EQ(log.take(), "[MicLevel] Failed to set default input: 7\n");
    // The first device is mic_a, made the default by the last change that succeeded.
    EXPECT_TRUE(inputs.list().front().isDefault) << "the previous default stays";
}
