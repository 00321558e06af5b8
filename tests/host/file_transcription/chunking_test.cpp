// The file chunker on files made here: the plan, real AAC chunks read back, the errors a bad
// or hostile file gives, oversized chunks halved, failures that leave nothing behind, and the
// clean-up that deletes only chunks.
#include "host/file_transcription/test_folders.h"
#include "host/file_transcription/crafted_files.h"
#include "host/file_transcription/file_size_limit.h"

#include "host/file_transcription_service.h"
#include "support/log_capture.h"
#include "platform/media/audio_decoder.h"
#include "platform/media/audio_track_reader.h"
#include "support/audio/audio_assertions.h"
#include "support/audio/audio_fixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vesk;
using host::FileTranscriptionService;
using Error = FileTranscriptionService::PrepareError;

namespace {

// Source files go in the runtime folder, outside the private folder, so the checks on what is left
// in the private folder see only what the service put there.
QString fixturePath(const char* name) { return test::runtimeFolder().filePath(QString::fromLatin1(name)); }

// A failed write is recorded but the path is still returned, so the test goes on and fails again
// at its own checks. The default is stereo, which the service has to mix down to one channel.
QString wav(const char* name, double seconds, int rate = 44100, int channels = 2) {
    const QString path = fixturePath(name);
    EXPECT_TRUE(test::writeToneWav(path, seconds, rate, channels));
    return path;
}

// Runs the request to its answer, which must come once and on this thread.
FileTranscriptionService::Outcome prepare(const FileTranscriptionService& service, const QString& path) {
    // Empty until the callback fills it, which is also what ends the wait below.
    std::optional<FileTranscriptionService::Outcome> outcome;
    int answers = 0;
    bool onMainThread = false;
    // The callback holds references to these locals, so this function must not return before the
    // answer has come; the loop below makes sure of that.
    service.prepareChunks(path, [&](FileTranscriptionService::Outcome o) {
        ++answers;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        outcome = std::move(o);
    });
    EXPECT_FALSE(outcome) << "the work runs on a worker, never inside the call";
    while (!outcome) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // One more round delivers a second answer that may already be queued, so that the count below
    // would show it.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(onMainThread);
    return std::move(*outcome);
}

// Only the length limit is changed, so chunks are really encoded unless a test also sets
// exportChunk.
FileTranscriptionService::Options withLimit(double seconds) {
    FileTranscriptionService::Options options;
    options.maxChunkSeconds = seconds;
    return options;
}

// Several tests compare the whole content of the private folder, so each must start with it empty.
// TearDown runs after a failed ASSERT too, which keeps one failure from spreading to the next
// test.
class ChunkingTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The listing holds bare names, so the folder is put back in front of each before removal.
        for (const QString& name : test::leftInPrivateFolder()) QFile::remove(test::privateFolder() + "/" + name);
    }
};

} // namespace

TEST(ChunkPlan, EqualSlicesUpToTheLimitWithTheLastEndingAtTheDuration) {
    struct Row {
        double duration, limit;
        std::size_t count;
        double slice;
    };
    // The count is the duration over the limit, rounded up: 10000 / 4800 is 2.08 and gives three
    // slices of 3333.3 s. Exactly 4800 s still fits in one, while half a second more gives two of
    // 2400.25 s, not a full slice and a tiny rest.
    const Row rows[] = {{1800, 4800, 1, 1800},         {4800, 4800, 1, 4800}, {4800.5, 4800, 2, 2400.25},
                        {10000, 4800, 3, 10000.0 / 3}, {3, 1, 3, 1},          {0.2, 4800, 1, 0.2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.duration);
        const auto ranges = FileTranscriptionService::planRanges(row.duration, row.limit);
        ASSERT_EQ(ranges.size(), row.count);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // A start may differ from this product in its last bits, so it is compared with a
            // small tolerance. The shared borders and the final end are compared exactly.
            EXPECT_DOUBLE_EQ(ranges[i].first, double(i) * row.slice);
            if (i > 0) EXPECT_EQ(ranges[i].first, ranges[i - 1].second) << "no gap, no overlap";
        }
        EXPECT_EQ(ranges.back().second, row.duration) << "exactly, not a sum of slices";
    }
}

TEST(ChunkPlan, NamesFollowThePatternAndCleanUpKnowsThem) {
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(FileTranscriptionService::chunkFileName(id, 12), "veskvoice_chunk_" + id + "_12.m4a");
    struct Row {
        QString name;
        bool chunk;
    };
    // Clean-up deletes by this pattern, so near misses must fail: an identifier in lower case, a
    // number with a leading zero or a minus sign, and anything after the extension.
    const Row rows[] = {
        {"veskvoice_chunk_" + id + "_0.m4a", true},
        {"veskvoice_chunk_" + id + "_12.m4a", true},
        {"veskvoice_chunk_" + id.toLower() + "_0.m4a", false},
        {"veskvoice_chunk_" + id + "_01.m4a", false},
        {"veskvoice_chunk_" + id + "_1.m4a.txt", false},
        {"veskvoice_chunk_" + id + "_-1.m4a", false},
        {"veskvoice_recording.m4a", false},
        {"store.json", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FileTranscriptionService::isChunkFileName(row.name), row.chunk) << row.name.toStdString();
}

TEST_F(ChunkingTest, StereoFileBecomesMonoAacChunksThatStartAtZeroAndAddUpToItsLength) {
    const QString source = wav("three_seconds.wav", 3.0);
    // Three seconds with a limit of one second plan the ranges 0 to 1, 1 to 2 and 2 to 3.
    const auto outcome = prepare(FileTranscriptionService(withLimit(1.0)), source);
    ASSERT_FALSE(outcome.error) << outcome.error->description().toStdString();
    ASSERT_EQ(outcome.chunks.size(), 3u);
    double probedTotal = 0;
    for (std::size_t i = 0; i < outcome.chunks.size(); ++i) {
        const auto& chunk = outcome.chunks[i];
        SCOPED_TRACE(chunk.seq);
        EXPECT_EQ(chunk.seq, int(i));
        EXPECT_DOUBLE_EQ(chunk.durationSeconds, 1.0);
        const QFileInfo info(chunk.filePath);
        EXPECT_EQ(info.absolutePath(), test::privateFolder());
        EXPECT_TRUE(FileTranscriptionService::isChunkFileName(info.fileName()));
        // The number in the name must agree with seq, since both come from the chunk's place in
        // the file.
        EXPECT_TRUE(info.fileName().endsWith(QStringLiteral("_%1.m4a").arg(i)));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(chunk.filePath).constData(), &st), 0);
        // The mask drops the file type bits. What remains must be read and write for the owner and
        // nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const test::AudioProbe probe = test::probeAudioFile(chunk.filePath);
        // Asserted rather than expected, because the stream and timing checks below mean nothing
        // for a file that could not be probed.
        ASSERT_TRUE(test::isSpeechM4a(probe));
        EXPECT_EQ(probe.audioStreams, 1);
        EXPECT_EQ(probe.otherStreams, 0);
        EXPECT_NEAR(probe.startSeconds, 0.0, 1e-9) << "every chunk's timeline starts at 0";
        const auto decoded = platform::media::decodeAudioFile(chunk.filePath, 16000, 1);
        ASSERT_TRUE(decoded.pcm) << decoded.status.message().toStdString();
        EXPECT_TRUE(test::soundSpan(*decoded.pcm)) << "the tone is in the chunk";
        // Decoding gives whole AAC frames of 1024 samples; the container states the length.
        EXPECT_GE(decoded.pcm->frames(), 16000);
        // One second is 16000 samples, or 15.6 frames, so 16 whole frames give 16384 samples,
        // which lies within both bounds.
        EXPECT_LT(decoded.pcm->frames(), 16000 + 1024);
        probedTotal += double(probe.durationMs) / 1000.0;
    }
    // The lengths stated by the containers are added, not the decoded ones, whose rounding up to
    // whole frames would grow with the number of chunks.
    EXPECT_NEAR(probedTotal, 3.0, 0.05);
    // All chunks of one request share its identifier.
    const QString first = QFileInfo(outcome.chunks[0].filePath).fileName();
    // The first name ends in "_0.m4a", which is six characters. Cutting them leaves the prefix
    // with the identifier, and the third chunk must differ from it only in its number.
    EXPECT_EQ(QFileInfo(outcome.chunks[2].filePath).fileName(), first.left(first.size() - 6) + "_2.m4a");
}

TEST_F(ChunkingTest, FilesWithoutUsableSoundGiveTheirErrorAndLeaveNothing) {
    const QString videoOnly = fixturePath("video_only.mp4");
    // A sound length of 0 makes a video with no audio track at all, unlike the later test where
    // the track exists but ends early.
    ASSERT_EQ(test::writeVideo(videoOnly, 2.0, 0), QString());
    const QString garbage = fixturePath("garbage.mp3");
    {
        // The inner scope closes the file, so all its bytes are on disk before the service opens
        // it.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // This makes 6400 bytes of plain text under an .mp3 name, so the answer has to come from
        // the content and not from the extension.
        for (int i = 0; i < 200; ++i) f.write("this is not a sound file at all ");
    }
    const QString empty = fixturePath("empty.wav");
    // The temporary object creates the file and closes it at the end of the statement, leaving it
    // with zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    struct Row {
        QString path;
        Error::Kind kind;
        const char* text;
    };
    // Content that cannot be read as sound is answered like an empty file, as zero duration. Only
    // a path that does not exist gives FileNotFound.
    const Row rows[] = {
        {fixturePath("missing.wav"), Error::Kind::FileNotFound, "File not found."},
        {videoOnly, Error::Kind::NoAudioTrack, "The selected file does not contain an audio track."},
        {garbage, Error::Kind::ZeroDuration, "The selected file has zero duration."},
        {empty, Error::Kind::ZeroDuration, "The selected file has zero duration."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const auto outcome = prepare(FileTranscriptionService(), row.path);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), row.kind);
        EXPECT_EQ(outcome.error->description(), QString::fromLatin1(row.text));
        EXPECT_TRUE(outcome.chunks.empty());
        EXPECT_EQ(test::leftInPrivateFolder(), QStringList());
    }
}

TEST_F(ChunkingTest, TimeWithoutSoundBecomesSilentChunks) {
    // A video whose sound track ends after one of its four seconds.
    const QString video = fixturePath("short_sound.mp4");
    ASSERT_EQ(test::writeVideo(video, 4.0, 1.0), QString());
    // The synchronous form returns the outcome directly, so no event loop is needed here. The plan
    // follows the four seconds of the video, not the one second of sound.
    const auto outcome = FileTranscriptionService(withLimit(1.0)).prepareChunksSync(video);
    ASSERT_FALSE(outcome.error) << outcome.error->description().toStdString();
    ASSERT_EQ(outcome.chunks.size(), 4u);
    for (const auto& chunk : outcome.chunks) {
        SCOPED_TRACE(chunk.seq);
        const test::AudioProbe probe = test::probeAudioFile(chunk.filePath);
        ASSERT_EQ(probe.error, QString());
        EXPECT_EQ(probe.codec, "aac");
        // A silent chunk must still last as long as planned; if it were shorter, the times of all
        // later chunks would shift against the source.
        EXPECT_NEAR(double(probe.durationMs) / 1000.0, chunk.durationSeconds, 0.01);
        const auto decoded = platform::media::decodeAudioFile(chunk.filePath, 16000, 1);
        ASSERT_TRUE(decoded.pcm) << decoded.status.message().toStdString();
        // Chunk 1 starts just where the sound ends and may still hold a trace of it from the last
        // AAC frame, so neither sound nor silence is demanded of it.
        if (chunk.seq == 0) EXPECT_TRUE(test::soundSpan(*decoded.pcm));
        if (chunk.seq >= 2) EXPECT_FALSE(test::soundSpan(*decoded.pcm)) << "past the sound track";
    }
}

TEST_F(ChunkingTest, OversizedChunksAreHalvedUnderTheSameNumber) {
    const QString source = wav("thirty_seconds.wav", 30.0, 8000, 1);
    struct Export {
        QString name;
        double start, end;
    };
    // Filled in the order of the calls and read by index below, so these checks rely on the chunks
    // being exported one after another.
    std::vector<Export> exports;
    FileTranscriptionService::Options options;
    options.maxChunkSeconds = 10;
    options.maxChunkBytes = 100;
    options.exportChunk = [&](const QString&, const QString& folder, const QString& name, double start,
                              double end) -> std::optional<Error> {
        exports.push_back({name, start, end});
        QFile f(folder + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Only the second planned range comes out too large.
        f.write(QByteArray(start == 10 && end == 20 ? 101 : 100, 'a'));
        return std::nullopt;
    };
    const auto outcome = FileTranscriptionService(options).prepareChunksSync(source);
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.chunks.size(), 4u);
    // The range 10 to 20 is rejected and split at 15. Its first half keeps number 1, its second
    // half takes 2, and the range 20 to 30 moves from number 2 to 3.
    const double expected[][2] = {{0, 10}, {10, 15}, {15, 20}, {20, 30}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(outcome.chunks[i].seq, i);
        EXPECT_DOUBLE_EQ(outcome.chunks[i].durationSeconds, expected[i][1] - expected[i][0]);
        EXPECT_TRUE(outcome.chunks[i].filePath.endsWith(QStringLiteral("_%1.m4a").arg(i)));
        EXPECT_EQ(QFileInfo(outcome.chunks[i].filePath).size(), 100) << "the rejected file was replaced";
    }
    // Four exports that were kept plus the rejected one, which comes second. The two halves follow
    // at once, before the range 20 to 30.
    ASSERT_EQ(exports.size(), 5u);
    EXPECT_EQ(exports[1].name, exports[2].name) << "the first half takes the rejected chunk's number";
    EXPECT_EQ(exports[2].end, 15);
    EXPECT_EQ(test::leftInPrivateFolder().size(), 4);

    // A range of a second or less is kept whatever its size, so halving always ends.
    options.maxChunkSeconds = 3;
    options.exportChunk = [](const QString&, const QString& folder, const QString& name, double,
                             double) -> std::optional<Error> {
        QFile f(folder + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'a'));
        return std::nullopt;
    };
    const auto small = FileTranscriptionService(options).prepareChunksSync(wav("three_mono.wav", 3.0, 8000, 1));
    ASSERT_FALSE(small.error);
    // At 5000 bytes each range is over the limit of 100, so 3 s is halved to 1.5 s and then to
    // 0.75 s. That is under a second and is kept, which gives four chunks.
    ASSERT_EQ(small.chunks.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(small.chunks[i].seq, i);
        EXPECT_DOUBLE_EQ(small.chunks[i].durationSeconds, 0.75);
    }
}

// Chunks written at once come out as one after the other would: the same bytes, numbers and
// lengths; a chunk that must be halved still gives its number to its first half, and a failure
// anywhere still takes every file of the request with it.
TEST_F(ChunkingTest, ChunksWrittenAtOnceKeepTheirOrderNumbersAndBytes) {
    const QString source = wav("three_at_once.wav", 3.0);
    // Reads the files in the order of the outcome, so comparing two results checks both the bytes
    // and the sequence.
    const auto contents = [](const FileTranscriptionService::Outcome& outcome) {
        std::vector<QByteArray> bytes;
        for (const auto& chunk : outcome.chunks) {
            QFile f(chunk.filePath);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            bytes.push_back(f.readAll());
        }
        return bytes;
    };
    FileTranscriptionService::Options oneByOne = withLimit(1.0);
    oneByOne.parallelChunks = 1;
    // These chunks stay on disk while the second request runs, because the bytes of both are read
    // only afterwards.
    const auto serial = prepare(FileTranscriptionService(oneByOne), source);
    FileTranscriptionService::Options atOnce = withLimit(1.0);
    atOnce.parallelChunks = 3;
    const auto parallel = prepare(FileTranscriptionService(atOnce), source);
    ASSERT_FALSE(serial.error);
    ASSERT_FALSE(parallel.error);
    ASSERT_EQ(parallel.chunks.size(), 3u);
    // Equal bytes also mean that nothing in a chunk may depend on the thread that encoded it or on
    // the time it was written.
    EXPECT_EQ(contents(parallel), contents(serial));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(parallel.chunks[i].seq, i);
        EXPECT_TRUE(parallel.chunks[i].filePath.endsWith(QStringLiteral("_%1.m4a").arg(i)));
    }
    // Removed here because the cases below count every file in the private folder.
    FileTranscriptionService().cleanup({serial.chunks[0].filePath, serial.chunks[1].filePath,
                                        serial.chunks[2].filePath, parallel.chunks[0].filePath,
                                        parallel.chunks[1].filePath, parallel.chunks[2].filePath});

    // Starts are 0, 10 or 20 for the planned ranges, so -1 matches none of them and switches that
    // behaviour off.
    struct Case {
        const char* what;
        double oversizedStart; // the range written too large, or -1
        double failingStart;   // the range whose export fails, or -1
    };
    for (const Case& c : {Case{"the middle range halved", 10, -1}, Case{"the first range halved", 0, -1},
                          Case{"the last range fails", -1, 20}}) {
        SCOPED_TRACE(c.what);
        // Up to three exports run at the same time on different threads, and each of them appends
        // to the vector.
        std::mutex lock;
        std::vector<std::pair<double, double>> exported;
        FileTranscriptionService::Options options;
        options.maxChunkSeconds = 10;
        options.maxChunkBytes = 100;
        options.parallelChunks = 3;
        options.exportChunk = [&](const QString&, const QString& folder, const QString& name, double start,
                                  double end) -> std::optional<Error> {
            {
                const std::lock_guard guard(lock);
                exported.emplace_back(start, end);
            }
            QFile f(folder + "/" + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            // The first half starts where the rejected range did, so the length is tested too: 10
            // to 20 gets 101 bytes, but 10 to 15 gets 100. Without that the half would be rejected
            // as well.
            f.write(QByteArray(start == c.oversizedStart && end - start == 10 ? 101 : 100, 'a'));
            // The failure is reported after the file was written, so the service has this file to
            // remove as well as those of the other two ranges.
            if (start == c.failingStart) return Error::platform(QStringLiteral("No space left on device"));
            return std::nullopt;
        };
        const auto outcome = prepare(FileTranscriptionService(options), wav("thirty_at_once.wav", 30.0, 8000, 1));
        if (c.failingStart >= 0) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->description(), QStringLiteral("No space left on device"));
            EXPECT_TRUE(outcome.chunks.empty());
            EXPECT_EQ(test::leftInPrivateFolder(), QStringList());
            continue;
        }
        ASSERT_FALSE(outcome.error);
        std::vector<std::pair<double, double>> expected;
        // Builds the final ranges from the plan. With 10 as the oversized start they are 0 to 10,
        // 10 to 15, 15 to 20 and 20 to 30.
        for (double start = 0; start < 30; start += 10) {
            if (start == c.oversizedStart) {
                expected.emplace_back(start, start + 5);
                expected.emplace_back(start + 5, start + 10);
            } else {
                expected.emplace_back(start, start + 10);
            }
        }
        ASSERT_EQ(outcome.chunks.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Numbers follow the final order, not the planned one: when the first range is halved,
            // 10 to 20 and 20 to 30 end up as 2 and 3 although they were planned as 1 and 2.
            EXPECT_EQ(outcome.chunks[i].seq, int(i));
            EXPECT_DOUBLE_EQ(outcome.chunks[i].durationSeconds, expected[i].second - expected[i].first);
            EXPECT_TRUE(outcome.chunks[i].filePath.endsWith(QStringLiteral("_%1.m4a").arg(i)));
            EXPECT_EQ(QFileInfo(outcome.chunks[i].filePath).size(), 100);
        }
        EXPECT_EQ(test::leftInPrivateFolder().size(), int(expected.size()));
        const std::lock_guard guard(lock);
        // Each 10 s before the oversized range is one chunk, so its start divided by 10 is the
        // index of the first half, and the next index is the second half. A start of 10 gives
        // index 2, the range 15 to 20.
        EXPECT_NE(std::find(exported.begin(), exported.end(), expected[std::size_t(c.oversizedStart / 10) + 1]), exported.end())
            << "the second half was written";
        // TearDown runs only after the last case, and the next one needs an empty folder for its
        // count.
        for (const QString& name : test::leftInPrivateFolder()) QFile::remove(test::privateFolder() + "/" + name);
    }
}

// The third chunk fails, half written: by an error it reports, or by one it throws on the pool
// thread, which still ends in the one answer.
TEST_F(ChunkingTest, AFailedChunkTakesTheRequestsFilesWithIt) {
    const QString source = wav("failing.wav", 3.0, 8000, 1);
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "reports");
        int calls = 0;
        FileTranscriptionService::Options options = withLimit(1.0);
        options.exportChunk = [&](const QString& from, const QString& folder, const QString& name, double start,
                                  double end) -> std::optional<Error> {
            // The first two chunks are really encoded, so at the failure there are finished files
            // to remove besides the partial one.
            if (++calls < 3) return FileTranscriptionService::exportWithFfmpeg(from, folder, name, start, end);
            // Half written, then the disk is full; the service removes what the export left.
            QFile f(folder + "/" + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("partial");
            // An exception that escaped from a pool thread would end the process, so the service
            // has to catch it there and turn it into an outcome.
            if (throws) throw std::bad_alloc();
            return Error::platform(QStringLiteral("No space left on device"));
        };
        const auto outcome = prepare(FileTranscriptionService(options), source);
        ASSERT_TRUE(outcome.error);
        // A reported error reaches the caller with its own text, while an exception of any content
        // is answered with a fixed one.
        EXPECT_EQ(outcome.error->description(), throws ? QStringLiteral("Audio export failed: unexpected error")
                                                        : QStringLiteral("No space left on device"));
        EXPECT_TRUE(outcome.chunks.empty());
        // The failing chunk is tried once and not repeated.
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(test::leftInPrivateFolder(), QStringList());
    }
}

TEST_F(ChunkingTest, AnEncoderThatCannotWriteLeavesNoPartialChunk) {
    // About 80 KiB for 20 s is 4 KiB a second, so the limit is hit after some four seconds of
    // sound, when the file already exists. The synchronous call does its writing inside the
    // lambda, while the limit is in force.
    const QString source = wav("twenty_seconds.wav", 20.0, 16000, 1);
    // Writes past 16 KiB fail, well inside the first chunk of about 80 KiB.
    const auto outcome =
        test::withFileSizeLimit(16 * 1024, [&] { return FileTranscriptionService().prepareChunksSync(source); });
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), Error::Kind::Platform) << "the writer's own error";
    EXPECT_FALSE(outcome.error->description().isEmpty());
    EXPECT_EQ(test::leftInPrivateFolder(), QStringList());
}

TEST_F(ChunkingTest, CleanUpDeletesOnlyChunksDirectlyInThePrivateFolder) {
    const auto made = FileTranscriptionService(withLimit(1.0)).prepareChunksSync(wav("two.wav", 2.0, 8000, 1));
    ASSERT_EQ(made.chunks.size(), 2u);
    const QString chunk = made.chunks[0].filePath;
    const QString name = QFileInfo(chunk).fileName();
    // In the right folder but without a chunk's name; the next file is the reverse, with the right
    // name in the wrong folder.
    const QString notes = test::privateFolder() + "/notes.txt";
    QFile(notes).open(QIODevice::WriteOnly);
    // A chunk's name in a folder that is not ours, reached directly and through "..".
    const QString elsewhere = test::runtimeFolder().filePath(name);
    QFile(elsewhere).open(QIODevice::WriteOnly);
    // This path begins with the private folder and ends in a valid chunk name, so a check of the
    // prefix and the name alone would let it through.
    const QString climbing = test::privateFolder() + "/../" + name;

    // Capture starts only now, so the lines searched below come from the clean-up and not from
    // making the chunks.
    LogCapture log;
    const QString missing = test::privateFolder() + "/"
                            + FileTranscriptionService::chunkFileName("0F8FAD5B-D9CB-469F-A165-70867728950E", 7);
    // The chunk is listed twice, so its second turn finds it already deleted. The bare name has no
    // folder and would be taken relative to the working directory, so it is refused too.
    FileTranscriptionService().cleanup({chunk, chunk, missing, notes, elsewhere, climbing, name, QString()});
    const std::string lines = log.take();
    EXPECT_FALSE(QFile::exists(chunk));
    EXPECT_TRUE(QFile::exists(made.chunks[1].filePath)) << "only what is listed";
    EXPECT_TRUE(QFile::exists(notes));
    EXPECT_TRUE(QFile::exists(elsewhere));
    for (const QString& refused : {notes, elsewhere, climbing, name})
        EXPECT_NE(
            lines.find("[FileTranscription] Refusing to delete a file that is not a chunk: " + refused.toStdString()),
            std::string::npos)
            << lines;
    for (const QString& gone : {chunk, missing})
        EXPECT_EQ(lines.find(gone.toStdString()), std::string::npos) << "a chunk already gone is no refusal";
}

namespace {

// On Linux ru_maxrss is in KiB and is the highest value since the process began. It never falls,
// so a difference of two readings is the growth beyond the earlier peak.
long peakMemoryKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Files made to hurt. Each is answered at once, the plan holds only what the file really has,
// memory stays bounded and nothing of a refused file is left in the private folder.
TEST_F(ChunkingTest, HostileFilesEndInTheirAnswerWithinWhatTheyReallyHold) {
    // The arguments are the claimed data size, the sample rate and the bytes really written. At
    // two bytes a sample, 8192 bytes at 16000 Hz last 0.256 s, the length expected below.
    const QString rf64 = fixturePath("claims_2e62_bytes.wav");
    ASSERT_TRUE(test::writeCraftedWav(rf64, 1ull << 62, 16000, 8192));
    const QString rf64Hollow = fixturePath("claims_2e62_bytes_holds_none.wav");
    ASSERT_TRUE(test::writeCraftedWav(rf64Hollow, 1ull << 62, 16000, 0));
    const QString fourGiB = fixturePath("claims_4_gib.wav");
    // A size of 16 bytes under 4 GiB still fits the 32-bit field of a plain WAV header. The 32000
    // bytes present last one second.
    ASSERT_TRUE(test::writeCraftedWav(fourGiB, 0xFFFFFFF0ull, 16000, 32000));
    const QString endless = fixturePath("claims_forever.mp4");
    ASSERT_EQ(test::writeMp4ClaimingForever(endless, 1.0), QString());
    const QString oneHertz = fixturePath("one_hertz.wav");
    // At 1 Hz these 8192 bytes are 4096 samples and claim over an hour, well under 48 hours, so
    // the file is refused for its rate and not for its length.
    ASSERT_TRUE(test::writeCraftedWav(oneHertz, 8192, 1, 8192));
    const QString fifo = fixturePath("never_ends.wav");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
    // kind of file has to be checked before it is opened.
    ASSERT_TRUE(test::makeFifo(fifo));
    const QString folder = fixturePath("a_folder.wav");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString days = fixturePath("claims_days.m4a");
    ASSERT_EQ(test::writeM4aClaimingDays(days), QString());

    struct Row {
        QString path;
        const char* error; // nullptr: chunks covering `seconds`
        double seconds;
    };
    const Row rows[] = {
        {rf64, nullptr, 0.256},
        {rf64Hollow, "The selected file has zero duration.", 0},
        {fourGiB, nullptr, 1.0},
        {endless, nullptr, 1.0},
        {oneHertz, "Audio reader failed to start: a sample rate of 1 Hz is too low", 0},
        {fifo, "The selected item is not a regular file.", 0},
        {folder, "The selected item is not a regular file.", 0},
        {days, "The selected file is longer than 48 hours and cannot be transcribed.", 0},
    };
    // Taken after the files are made, so the memory used to write them does not count against the
    // service.
    const long before = peakMemoryKiB();
    // One service answers all rows in turn, so a refused file must not affect the request after
    // it.
    const FileTranscriptionService service;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const auto outcome = prepare(service, row.path);
        if (row.error) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->description(), QString::fromLatin1(row.error));
            EXPECT_TRUE(outcome.chunks.empty());
        } else {
            ASSERT_FALSE(outcome.error) << outcome.error->description().toStdString();
            // At 32000 bytes a second a claim of 2^62 bytes would be about 1.4e14 seconds. A
            // single chunk shows that the plan was made from the data present.
            ASSERT_EQ(outcome.chunks.size(), 1u);
            EXPECT_NEAR(outcome.chunks[0].durationSeconds, row.seconds, 0.05);
            QStringList paths;
            for (const auto& chunk : outcome.chunks) paths << chunk.filePath;
            // Good chunks belong to the caller once they are handed over, so they are cleaned up
            // here before the folder is checked for leftovers.
            service.cleanup(paths);
        }
        EXPECT_EQ(test::leftInPrivateFolder(), QStringList());
    }
    EXPECT_LT(peakMemoryKiB() - before, 100 * 1024) << "KiB more at the peak";
}

// However many samples one frame at a tiny rate turns into, the resampler hands them on in
// bounded blocks, so reading such a file never holds it all at once.
TEST_F(ChunkingTest, TheResamplersOutputComesInBoundedBlocks) {
    const QString oneHertz = fixturePath("one_hertz_long.wav");
    // 2048 bytes are 1024 samples, each lasting a second. The service refuses a rate of 1 Hz, so
    // the reader is used directly to reach the resampler with it.
    ASSERT_TRUE(test::writeCraftedWav(oneHertz, 2048, 1, 2048));
    platform::media::AudioTrackReader reader;
    ASSERT_TRUE(reader.open(oneHertz).ok());
    std::size_t largest = 0;
    std::int64_t total = 0;
    // The callback gets one block at a time and returns a default status, which lets the reading
    // go on. Only the sizes are kept, not the samples.
    const platform::media::MediaStatus read = reader.readRange(0, 1024, [&](const std::int16_t*, std::size_t count) {
        largest = std::max(largest, count);
        total += std::int64_t(count);
        return platform::media::MediaStatus();
    });
    ASSERT_TRUE(read.ok()) << read.message().toStdString();
    // The total must match exactly, so cutting the output into blocks may neither drop nor repeat
    // a sample.
    EXPECT_EQ(total, platform::media::AudioTrackReader::sampleCount(0, 1024));
    // 65536 samples of 16 bits are 128 KiB a block, whatever the length of the range.
    EXPECT_LE(largest, 65536u);
}

// A small temporary folder fills up: the chunk that would not fit is never begun, and the ones
// before it go too.
TEST_F(ChunkingTest, FreeSpaceIsCheckedBeforeEachChunk) {
    const QString source = wav("three_for_space.wav", 3.0, 8000, 1);
    int asked = 0;
    FileTranscriptionService::Options options = withLimit(1.0);
    options.freeBytes = [&](const QString& folder) -> qint64 {
        EXPECT_EQ(folder, test::privateFolder());
        // The first question is answered with 1 GiB, so chunk 0 is written. The second gets 1024
        // bytes, too little for a chunk of one second.
        return ++asked < 2 ? qint64(1) << 30 : 1024;
    };
    const auto outcome = prepare(FileTranscriptionService(options), source);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description(),
              QStringLiteral("There is not enough free disk space to prepare the file for transcription."));
    // The second answer ends the request, so the third chunk is never asked about, and chunk 0,
    // already written, is removed again.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(test::leftInPrivateFolder(), QStringList());
}
