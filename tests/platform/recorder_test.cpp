// The recorder's file, meter and limit, with the headless backend: a WAV file is what the
// microphone hears and the fake clock is the time that passes.
#include "platform/media/file_fed_recorder.h"

#include "engine/fake_scheduler.h"
#include "private_files/atomic_file.h"
#include "support/audio/audio_assertions.h"
#include "support/audio/audio_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using vesk::platform::media::AudioRecorder;
using vesk::platform::media::decodeAudioFile;
using vesk::platform::media::FileFedRecorder;

// Uses lstat, so a symbolic link is reported as a link and not as its target; that lets a caller
// tell a replaced link from a followed one. A path that cannot be read gives 0, which is neither a
// regular file nor mode 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode;
}

// Measured from the file on disk, and so independent of what the recorder says about its own
// duration.
qint64 durationMs(const QString& path) { return vesk::test::probeAudioFile(path).durationMs; }

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Heard at 44.1 kHz: the recorder takes it at its own rate.
        ASSERT_TRUE(vesk::test::writeWav(input, 44100, vesk::test::toneBetweenSilences(44100, 300, 1000, 0)));
        // The input has 300 ms of silence and then 1000 ms of tone, so it ends at 1300 ms. A
        // recording that runs longer is silent from there on.
        ASSERT_TRUE(recorder.setInputFile(input).ok());
    }

    // Declared before the recorder, which is built from it, so the clock is also destroyed after
    // it.
    vesk::engine::FakeScheduler clock;
    // Has to come before the two paths below, whose initialisers ask it for its location.
    QTemporaryDir dir;
    QString input = dir.filePath(QStringLiteral("heard.wav"));
    QString path = dir.filePath(QStringLiteral("veskvoice_recording.m4a"));
    FileFedRecorder recorder{clock};
};

TEST_F(RecorderTest, RecordsWhatTheMicrophoneHearsAsAacM4aWithItsLevels) {
    std::vector<double> levels;
    int firstFrames = 0;
    QObject::connect(&recorder, &AudioRecorder::levelMeasured, [&](double db) { levels.push_back(db); });
    QObject::connect(&recorder, &AudioRecorder::firstFrameCaptured, [&] { ++firstFrames; });

    // The 900 s limit is far beyond the 2 s that pass here, so it is stop that ends this
    // recording.
    ASSERT_TRUE(recorder.start(path, 900s).ok());
    // Checked while the recording still runs: the file has to be private from the start, not just
    // once it is complete. The mask drops the file type and keeps the permission and special bits.
    EXPECT_EQ(modeOf(path) & 07777, 0600u);
    clock.advance(2000ms);
    ASSERT_TRUE(recorder.stop());
    EXPECT_FALSE(recorder.isRecording());

    const auto probe = vesk::test::probeAudioFile(path);
    ASSERT_TRUE(vesk::test::isSpeechM4a(probe));
    EXPECT_TRUE(probe.container.contains(QLatin1String("m4a"))) << probe.container.toStdString();

    auto decoded = decodeAudioFile(path, 16000, 1);
    ASSERT_TRUE(decoded.pcm);
    // The length has to be exact, while the edges of the sound below get 30 ms of slack because
    // AAC is lossy.
    EXPECT_EQ(probe.durationMs, 2000);
    EXPECT_EQ(recorder.recordedDuration(), 2000ms);
    const auto span = vesk::test::soundSpan(*decoded.pcm);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->startMs, 300, 30);
    EXPECT_NEAR(span->lengthMs(), 1000, 30);

    EXPECT_EQ(firstFrames, 1);
    ASSERT_EQ(levels.size(), 40u) << "one level every 50 ms";
    // Level i covers the 50 ms from i * 50, and the tone lies between 300 and 1300 ms. Index 2 is
    // 100 to 150 ms, before it; index 10 is 500 to 550 ms, inside it; index 35 is 1750 to 1800 ms,
    // after it.
    EXPECT_EQ(levels[2], AudioRecorder::kSilenceDb) << "before the tone";
    // A sine of amplitude 0.5 has a mean square of 1/8: -9.03 dB of full scale.
    EXPECT_NEAR(levels[10], -9.03, 0.3);
    EXPECT_EQ(levels[35], AudioRecorder::kSilenceDb) << "after the tone";
}

TEST_F(RecorderTest, EachRecordingReplacesWhatIsAtItsPath) {
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    // Each case puts something different at the path, and the same short recording then has to
    // give the same result over it.
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"nothing", [] {}},
        {"an earlier recording",
         [&] {
             // An ASSERT in here leaves the lambda and not the test, so a plant that fails is
             // recorded and the loop goes on.
             ASSERT_TRUE(recorder.start(path, 900s).ok());
             clock.advance(1500ms);
             ASSERT_TRUE(recorder.stop());
         }},
        {"a link to another file",
         [&] {
             QFile f(elsewhere);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("keep me");
             f.close();
             ASSERT_TRUE(QFile::link(elsewhere, path));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so each plant starts from an empty path. Where that
        // is a link, the link goes and its target stays.
        QFile::remove(path);
        c.plant();
        ASSERT_TRUE(recorder.start(path, 900s).ok());
        clock.advance(500ms);
        ASSERT_TRUE(recorder.stop());
        EXPECT_TRUE(S_ISREG(modeOf(path)));
        EXPECT_EQ(modeOf(path) & 07777, 0600u);
        // After the 1500 ms recording this shows replacement: appending would give 2000 ms.
        EXPECT_EQ(durationMs(path), 500);
    }
    QFile kept(elsewhere);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me")) << "a planted link is replaced, not followed";
}

// The library keeps each recording as a link to the recorder's file; the next recording at
// the same path must leave that kept one as it was.
TEST_F(RecorderTest, AKeptLinkSurvivesTheNextRecordingAtItsPath) {
    ASSERT_TRUE(recorder.start(path, 900s).ok());
    clock.advance(500ms);
    ASSERT_TRUE(recorder.stop());
    const QString kept = dir.filePath(QStringLiteral("kept.m4a"));
    // The kept name has to share the recorded file and not be a copy, or a recorder that overwrote
    // its file in place would go unnoticed here.
    ASSERT_EQ(vesk::private_files::keepFile(path, kept).kept, vesk::private_files::Kept::Linked);
    QFile first(kept);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray bytes = first.readAll();
    first.close();

    ASSERT_TRUE(recorder.start(path, 900s).ok());
    clock.advance(1500ms);
    ASSERT_TRUE(recorder.stop());
    // The two names now lead to different files: 1500 ms at the path, 500 ms under the kept name.
    EXPECT_EQ(durationMs(path), 1500);
    EXPECT_EQ(durationMs(kept), 500);
    QFile after(kept);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
    EXPECT_EQ(modeOf(kept) & 07777, 0600u);
}

TEST_F(RecorderTest, AStartThatFailsLeavesNothingAtThePath) {
    recorder.failNextStart(QStringLiteral("no microphone"));
    EXPECT_EQ(recorder.start(path, 900s).message(), QStringLiteral("no microphone"));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(QFileInfo::exists(path));

    // The directory takes the recording's own name, which is free because the failed start left
    // nothing there.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("veskvoice_recording.m4a")));
    EXPECT_FALSE(recorder.start(path, 900s).ok());
    EXPECT_TRUE(QFileInfo(path).isDir()) << "what is not ours to replace stays";
    // Here the folder that should hold the file does not exist.
    EXPECT_FALSE(recorder.start(dir.filePath(QStringLiteral("missing/x.m4a")), 900s).ok());
    EXPECT_FALSE(recorder.isRecording());

    // A source that fails without saying why has still failed.
    recorder.failNextStart(QString());
    // A fresh path is needed, since the directory now at the first one would make the start fail
    // for a reason of its own.
    EXPECT_FALSE(recorder.start(path + QStringLiteral(".second"), 900s).ok());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".second")));
}

TEST_F(RecorderTest, TheLimitCompletesTheFileOnce) {
    int limits = 0;
    // The checks run inside the signal's delivery, which fixes the order: recording has ended and
    // the file is complete before listeners hear of the limit.
    QObject::connect(&recorder, &AudioRecorder::limitReached, [&] {
        ++limits;
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(durationMs(path), 1000) << "complete when the signal comes";
    });
    ASSERT_TRUE(recorder.start(path, 1000ms).ok());
    // Goes 500 ms past the limit in one step; the file and the reported duration must still end at
    // 1000 ms.
    clock.advance(1500ms);
    clock.runUntilIdle();
    EXPECT_EQ(limits, 1);
    EXPECT_EQ(recorder.recordedDuration(), 1000ms);
    // The recording is already complete, so stop reports success and does not signal the limit
    // again.
    EXPECT_TRUE(recorder.stop()) << "a late stop finds nothing to do";
    EXPECT_EQ(limits, 1);
}

TEST_F(RecorderTest, ACaptureThatBreaksOffKeepsWhatWasRecorded) {
    QStringList failures;
    QObject::connect(&recorder, &AudioRecorder::failed, [&](const QString& why) { failures << why; });
    ASSERT_TRUE(recorder.start(path, 900s).ok());
    clock.advance(600ms);
    recorder.breakCapture();
    // Lets work still queued on the clock run before the failures are counted.
    clock.runUntilIdle();
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(recorder.isRecording());
    // The 600 ms heard before the break have to be a readable file, although stop was not called.
    EXPECT_EQ(durationMs(path), 600);
}

} // namespace
