// The device recorder on PulseAudio: a sound played into the null sink reaches the virtual
// microphone remapped from its monitor, and from there the recording.
#include "platform/media/microphone_recorder.h"

#include "support/audio/audio_assertions.h"
#include "support/audio/audio_fixture.h"
#include "support/qt_print.h"
#include "support/wait_for.h"

#include <QAudioSource>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vesk::platform::media::MicrophoneRecorder;

using vesk::test::waitFor;

TEST(MicrophoneRecorder, RecordsASoundPlayedIntoTheMicrophoneWithItsLength) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sound = dir.filePath(QStringLiteral("tone.wav"));
    const QString path = dir.filePath(QStringLiteral("veskvoice_recording.m4a"));
    constexpr int kToneMs = 1200;
    ASSERT_TRUE(vesk::test::writeWav(sound, 48000, vesk::test::toneBetweenSilences(48000, 200, kToneMs, 200)));

    MicrophoneRecorder recorder(vesk::engine::Scheduler::instance());
    bool captured = false;
    int levels = 0;
    QObject::connect(&recorder, &MicrophoneRecorder::firstFrameCaptured, [&] { captured = true; });
    QObject::connect(&recorder, &MicrophoneRecorder::levelMeasured, [&](double) { ++levels; });

    QElapsedTimer recording;
    ASSERT_TRUE(recorder.start(path, 900s).ok());
    recording.start();
    ASSERT_TRUE(waitFor([&] { return captured; }));

    ASSERT_EQ(vesk::test::playIntoMicrophone(sound), QString());
    const qint64 recordedMs = recording.elapsed();
    ASSERT_TRUE(recorder.stop());

    const auto probe = vesk::test::probeAudioFile(path);
    ASSERT_TRUE(vesk::test::isSpeechM4a(probe));
    EXPECT_NEAR(probe.durationMs, recordedMs, 100) << "nothing lost at the start or the end";
    EXPECT_GT(levels, 0);

    const auto decoded = vesk::platform::media::decodeAudioFile(path, 16000, 1);
    ASSERT_TRUE(decoded.pcm);
    const auto span = vesk::test::soundSpan(*decoded.pcm);
    ASSERT_TRUE(span) << "the tone reached the recording";
    EXPECT_NEAR(span->lengthMs(), kToneMs, 100);
}

// A stopped capture is torn down when the next one opens, not while its recording is handed
// over; however many recordings, one stopped capture at most is left.
TEST(MicrophoneRecorder, AStoppedCaptureGoesWhenTheNextOneOpens) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MicrophoneRecorder recorder(vesk::engine::Scheduler::instance());
    bool captured = false;
    QObject::connect(&recorder, &MicrophoneRecorder::firstFrameCaptured, [&] { captured = true; });
    const auto sources = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return recorder.findChildren<QAudioSource*>().size();
    };
    for (int i = 0; i < 3; ++i) {
        captured = false;
        ASSERT_TRUE(recorder.start(dir.filePath(QStringLiteral("r%1.m4a").arg(i)), 900s).ok());
        ASSERT_TRUE(waitFor([&] { return captured; }));
        EXPECT_EQ(sources(), 1) << "the earlier stopped capture went as this one opened";
        ASSERT_TRUE(recorder.stop());
        EXPECT_EQ(sources(), 1) << "kept until the next capture opens";
    }
}

TEST(MicrophoneRecorder, MetersASoundPlayedIntoTheMicrophoneWithoutAFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sound = dir.filePath(QStringLiteral("tone.wav"));
    // A sine of -20 dB mean-square power (its peak is √2 × 0.1).
    ASSERT_TRUE(vesk::test::writeWav(sound, 48000, vesk::test::toneBetweenSilences(48000, 0, 1500, 0, 0.1414f)));

    MicrophoneRecorder recorder(vesk::engine::Scheduler::instance());
    std::vector<double> levels;
    QObject::connect(&recorder, &MicrophoneRecorder::levelMeasured, [&](double db) { levels.push_back(db); });
    ASSERT_TRUE(recorder.startMetering(33ms).ok());
    EXPECT_TRUE(recorder.isRecording());

    ASSERT_EQ(vesk::test::playIntoMicrophone(sound), QString());
    ASSERT_TRUE(recorder.stop());
    EXPECT_FALSE(recorder.isRecording());

    // The middle of the tone: the levels louder than -40 dB, without their first and last few.
    std::vector<double> tone;
    for (const double db : levels)
        if (db > -40) tone.push_back(db);
    ASSERT_GT(tone.size(), 30u) << "about 1.5 s of 33 ms levels";
    for (size_t i = 3; i + 3 < tone.size(); ++i) EXPECT_NEAR(tone[i], -20.0, 1.5) << i;
}

} // namespace
