// A long chunk encoded in parts at once: the plan of the parts, the joined file against the
// same range encoded in one pass on a sweep made here, and a part's failure.
#include "host/file_transcription/file_size_limit.h"
#include "host/file_transcription/test_folders.h"

#include "host/chunk_parts.h"
#include "host/file_transcription_service.h"
#include "platform/media/audio_decoder.h"
#include "platform/media/audio_track_reader.h"
#include "platform/media/m4a_muxer.h"
#include "support/audio/audio_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vesk;
using host::FileTranscriptionService;
using platform::media::AudioTrackReader;

namespace {

constexpr int kRate = AudioTrackReader::kSampleRate;

// A tone gliding up from 200 Hz to 3.4 kHz and back every few seconds, in both channels: tonal
// sound is what AAC codes most faithfully, so a misplaced packet stands out of the codec's noise.
QString writeSweep(const QString& name, std::size_t frames, int rate) {
    std::vector<float> mono(frames);
    double phase = 0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const double t = double(i) / rate;
        const double frequency = 1800.0 - 1600.0 * std::cos(2 * std::numbers::pi * t / 3.7);
        phase += 2 * std::numbers::pi * frequency / rate;
        mono[i] = float(0.5 * std::sin(phase));
    }
    const QString path = test::runtimeFolder().filePath(name);
    EXPECT_TRUE(test::writeWav(path, rate, mono));
    return path;
}

std::vector<float> readSource(const QString& path, double start, double end) {
    AudioTrackReader reader;
    EXPECT_TRUE(reader.open(path).ok());
    std::vector<float> samples;
    EXPECT_TRUE(reader
                    .readRange(start, end,
                               [&](const std::int16_t* s, std::size_t n) {
                                   for (std::size_t i = 0; i < n; ++i) samples.push_back(float(s[i]) / 32768.0f);
                                   return platform::media::MediaStatus();
                               })
                    .ok());
    return samples;
}

// The last chunk the service makes of the file, decoded, and the range it covers.
struct LastChunk {
    std::vector<float> samples;
    double start = 0, end = 0;
};
LastChunk decodeLastChunk(const FileTranscriptionService::Options& options, const QString& source,
                          std::size_t chunks) {
    const auto outcome = FileTranscriptionService(options).prepareChunksSync(source);
    EXPECT_FALSE(outcome.error) << outcome.error->description().toStdString();
    if (outcome.chunks.size() != chunks) {
        ADD_FAILURE() << chunks << " chunks expected, got " << outcome.chunks.size();
        return {};
    }
    const auto decoded = platform::media::decodeAudioFile(outcome.chunks.back().filePath, kRate, 1);
    EXPECT_TRUE(decoded.pcm) << decoded.status.message().toStdString();
    for (const auto& chunk : outcome.chunks) QFile::remove(chunk.filePath);
    double start = 0;
    for (std::size_t i = 0; i + 1 < outcome.chunks.size(); ++i) start += outcome.chunks[i].durationSeconds;
    return {decoded.pcm ? decoded.pcm->samples : std::vector<float>(), start,
            start + outcome.chunks.back().durationSeconds};
}

double rms(const std::vector<float>& a, const std::vector<float>& b, std::size_t at, std::size_t n) {
    double sum = 0;
    for (std::size_t i = at; i < at + n; ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return std::sqrt(sum / double(n));
}

} // namespace

// Parts are cut at frame boundaries, warm up before their cut and look past their end; the
// packets kept add up to what one encoder gives for the chunk.
TEST(ChunkParts, PlanCutsAtFramesAndKeepsOnePassWorthOfPackets) {
    struct Row {
        qint64 frames, minPart;
        int maxParts;
        std::size_t parts;
    };
    const Row rows[] = {{100'000, 60'000, 4, 1},
                        {4800LL * kRate, 300LL * kRate, 4, 4},
                        {4800LL * kRate, 300LL * kRate, 2, 2},
                        {4800LL * kRate, 300LL * kRate, 1, 1},
                        {700LL * kRate, 300LL * kRate, 4, 2},
                        {599LL * kRate + 7, 300LL * kRate, 4, 1},
                        {20 * kRate + 123, 5 * kRate, 4, 4},
                        {20 * kRate, 1, 8, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frames);
        const auto parts = host::planChunkParts(row.frames, 1024, 1024, row.minPart, row.maxParts);
        ASSERT_EQ(parts.size(), row.parts);
        EXPECT_EQ(parts.front().readFrom, 0);
        EXPECT_EQ(parts.front().skipPackets, 0);
        EXPECT_EQ(parts.back().readTo, row.frames);
        EXPECT_EQ(parts.back().keepPackets, -1);
        qint64 kept = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const qint64 cut = parts[i + 1].readFrom + host::kWarmUpFrames;
            EXPECT_EQ(cut % 1024, 0);
            EXPECT_EQ(parts[i].readTo, cut + host::kLookAheadFrames);
            EXPECT_EQ(parts[i + 1].skipPackets, (host::kWarmUpFrames + 1024) / 1024);
            kept += parts[i].keepPackets;
            EXPECT_EQ(kept, cut / 1024 + 1) << "the priming packet and every frame before the cut";
        }
    }
    EXPECT_EQ(host::planChunkParts(20 * kRate, 1024, 1000, 5 * kRate, 4).size(), 1u) << "priming not a whole frame";
}

// Packets of later parts wait for the parts before them, in whatever order the parts finish,
// and come out whole however many blocks they were held in.
TEST(ChunkParts, TheJoinerWritesEveryPartsPacketsInOrder) {
    QFile file(test::runtimeFolder().filePath(QStringLiteral("joined.m4a")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    platform::media::AacTrack track;
    track.format = {16000, 1, 32000};
    track.priming = 1024;
    track.decoderConfig = QByteArray::fromHex("1408");
    auto muxer = platform::media::M4aMuxer::open(file, track);
    ASSERT_TRUE(muxer.ok());
    const qint64 head = file.pos();
    host::PacketJoiner joiner(*muxer.value(), 3);
    QByteArray expected[3];
    // Packets of 300 KiB fill a held block after three; each byte tells its part and packet.
    const auto add = [&](std::size_t part, int packet) {
        const QByteArray data(300 * 1024, char('a' + part * 16 + packet));
        expected[part] += data;
        ASSERT_TRUE(joiner.add(part, platform::media::AacPacket{data, 1024}).ok());
    };
    for (int i = 0; i < 7; ++i) add(2, i);
    for (int i = 0; i < 5; ++i) add(1, i);
    add(0, 0);
    ASSERT_TRUE(joiner.finishPart(2).ok());
    add(0, 1);
    ASSERT_TRUE(joiner.finishPart(0).ok());
    add(1, 5);
    ASSERT_TRUE(joiner.finishPart(1).ok());
    ASSERT_TRUE(muxer.value()->finish().ok());
    ASSERT_TRUE(file.seek(head));
    const QByteArray all = expected[0] + expected[1] + expected[2];
    EXPECT_TRUE(file.read(all.size()) == all);
}

// The joined chunk decodes to as many samples as the one-pass chunk and, around every cut,
// stays about as close to the source as the one-pass chunk does (its error there is 0.003 to
// 0.01). A packet too many or too few leaves the sweep a frame out of place (0.3 to 0.5), an
// encoder that sees nothing past its part clicks (0.3), and parts whose resampler began half a
// 44.1 kHz sample apart differ by 0.02 to 0.09.
TEST(ChunkParts, AJoinedChunkDecodesLikeOnePass) {
    struct Row {
        int rate;
        std::size_t frames;
        std::size_t chunks; // the last is compared
        bool aac = false;   // a video's AAC sound (a tone) instead of a WAV sweep
    };
    const Row rows[] = {
        {16000, 23'300 * 16, 1},
        {44100, 23'300 * 441 / 10, 1},
        // The second chunk begins 200 samples past a multiple of 441, between two 16 kHz samples.
        {44100, 2 * 1'027'730 + 1, 2},
        // Seeking lands on a packet before the warm-up, whose decoder starts cold.
        {44100, 23'300 * 441 / 10, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz, " << row.chunks << " chunks" << (row.aac ? ", AAC" : ""));
        QString source;
        if (row.aac) {
            source = test::runtimeFolder().filePath(QStringLiteral("tone.mp4"));
            ASSERT_EQ(test::writeVideo(source, 23.3, 23.3), QString());
        } else {
            source = writeSweep(QStringLiteral("sweep_%1_%2.wav").arg(row.rate).arg(row.chunks), row.frames, row.rate);
        }
        FileTranscriptionService::Options inParts;
        inParts.maxChunkSeconds = double(row.frames) / row.rate / double(row.chunks) + 0.01;
        inParts.minPartSeconds = 5;
        // Each chunk gets its share of the threads, enough for four parts whatever the machine.
        inParts.parallelChunks = 4 * int(row.chunks);
        FileTranscriptionService::Options onePass = inParts;
        onePass.minPartSeconds = 1000;
        const LastChunk joined = decodeLastChunk(inParts, source, row.chunks);
        const LastChunk whole = decodeLastChunk(onePass, source, row.chunks);
        const std::vector<float> original = readSource(source, joined.start, joined.end);
        ASSERT_EQ(joined.samples.size(), whole.samples.size());
        ASSERT_GE(joined.samples.size(), original.size());

        const auto parts = host::planChunkParts(qint64(original.size()), 1024, 1024, 5 * kRate, 4);
        ASSERT_EQ(parts.size(), 4u);
        constexpr std::size_t kWindow = 256;
        for (std::size_t p = 1; p < parts.size(); ++p) {
            const auto cut = std::size_t(parts[p].readFrom + host::kWarmUpFrames);
            SCOPED_TRACE(cut);
            for (std::size_t at = cut - 4096; at < cut + 4096; at += kWindow) {
                const double codec = rms(whole.samples, original, at, kWindow);
                const double ours = rms(joined.samples, original, at, kWindow);
                EXPECT_LE(ours, 2 * codec + 0.01) << "at " << int(at) - int(cut) << " from the cut";
            }
        }
    }
}

// A part that cannot write fails its chunk: the parts still at work stop, and nothing of the
// request is left.
TEST(ChunkParts, AFailingPartTakesTheChunkWithIt) {
    const QString source = writeSweep(QStringLiteral("sweep_failing.wav"), 23 * kRate, kRate);
    FileTranscriptionService::Options options;
    options.minPartSeconds = 5;
    options.parallelChunks = 4;
    // Writes past 16 KiB fail, inside the first part's packets, while the others hold theirs.
    const auto outcome =
        test::withFileSizeLimit(16 * 1024, [&] { return FileTranscriptionService(options).prepareChunksSync(source); });
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), FileTranscriptionService::PrepareError::Kind::Platform);
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(test::leftInPrivateFolder(), QStringList());
}
