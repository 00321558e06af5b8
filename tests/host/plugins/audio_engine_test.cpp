// The audio engine on the clock-driven headless sink: what it renders is read back sample by
// sample, so gains, loop seams, fades and meters are checked on the output itself.
#include "engine/fake_scheduler.h"
#include "platform/media/audio_decoder.h"
#include "platform/media/audio_engine.h"
#include "platform/media/ffmpeg_decoding.h"
#include "platform/media/headless_audio_sink.h"
#include "platform/media/mp3_frames.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using namespace vesk::platform::media;

namespace {

// A file made by the ffmpeg program from one of its generated sources.
QString makeAudio(const QTemporaryDir& dir, const QString& name, const QString& source,
                  const QStringList& output = {}) {
    const QString path = dir.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", source} + output
                     + QStringList{path});
    if (!ffmpeg.waitForFinished(30'000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << name.toStdString() << ": "
                      << ffmpeg.readAllStandardError().toStdString();
        return {};
    }
    return path;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What libavformat's path makes of the file, as decodeAudioFile took it for every .mp3: the
// demuxer its name tells (or the probe), the decoder, the resampler to 48 kHz stereo.
DecodeResult decodedByFfmpeg(const QString& path) {
    using namespace vesk::platform::media::ffmpeg;
    Input input;
    Codec decoder;
    Resampler swr;
    if (MediaStatus e = openSoundInput(path, input); !e) return {std::nullopt, e};
    const int stream = openedFormats().findBestStream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return {std::nullopt, MediaStatus::failure(QStringLiteral("no audio stream"))};
    if (MediaStatus e = openDecoder(*input->streams[stream], decoder); !e) return {std::nullopt, e};
    if (MediaStatus e = openResampler(*decoder, 48000, 2, AV_SAMPLE_FMT_FLT, swr); !e) return {std::nullopt, e};
    PcmBuffer pcm;
    const auto convert = [&](const uint8_t* const* in, int n) {
        std::vector<float> out(size_t(swr_get_out_samples(swr.get(), n) + 32) * 2);
        auto* dst = reinterpret_cast<uint8_t*>(out.data());
        const int got = swr_convert(swr.get(), &dst, int(out.size() / 2), const_cast<const uint8_t**>(in), n);
        pcm.samples.insert(pcm.samples.end(), out.begin(), out.begin() + std::max(got, 0) * 2);
        return got;
    };
    const MediaStatus decoded = decodeFrames(*input, stream, *decoder, false, [&](const AVFrame& frame, bool&) {
        convert(frame.extended_data, frame.nb_samples);
        return MediaStatus();
    });
    if (!decoded) return {std::nullopt, decoded};
    while (convert(nullptr, 0) > 0) {}
    return {std::move(pcm), {}};
}

// Frame for frame the same samples.
void expectSameSamples(const DecodeResult& ours, const DecodeResult& theirs) {
    ASSERT_TRUE(ours.pcm) << ours.status.message().toStdString();
    ASSERT_TRUE(theirs.pcm) << theirs.status.message().toStdString();
    ASSERT_EQ(ours.pcm->frames(), theirs.pcm->frames());
    ASSERT_EQ(ours.pcm->channels, theirs.pcm->channels);
    float largest = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < ours.pcm->samples.size(); ++i) {
        const float d = std::abs(ours.pcm->samples[i] - theirs.pcm->samples[i]);
        if (d > largest) largest = d, at = i;
    }
    EXPECT_LE(largest, 1e-6f) << "at frame " << at / 2;
}

// 120 whole periods of a 480 Hz cosine: it starts and ends at its peak, so a gap, a lost or a
// doubled sample at the seam shows as a jump.
constexpr double kAmplitude = 0.5;
constexpr double kFrequency = 480;
const QString kLoopSource = QStringLiteral("aevalsrc=0.5*cos(2*PI*480*t):s=48000:d=0.25");

// The largest step a cosine of this amplitude takes between two samples at 48 kHz.
constexpr double kMaxStep = kAmplitude * 2 * M_PI * kFrequency / 48000;

struct EngineTest : testing::Test {
    QTemporaryDir dir;
    vesk::engine::FakeScheduler clock;
    HeadlessAudioSink* sink = nullptr;
    std::unique_ptr<AudioEngine> audio;

    EngineTest() {
        auto headless = std::make_unique<HeadlessAudioSink>(clock);
        sink = headless.get();
        sink->setCapturing(true);
        audio = std::make_unique<AudioEngine>(clock, std::move(headless));
    }
    // Left channel of what was rendered up to now.
    std::vector<float> left() const {
        sink->pump();
        std::vector<float> out;
        const auto& all = sink->captured();
        for (size_t i = 0; i < all.size(); i += 2) out.push_back(all[i]);
        return out;
    }
};

} // namespace

TEST(AudioDecoderTest, DecodesWavMp3AndCafToFloatAtTheOutputRate) {
    QTemporaryDir dir;
    const QString assets = qEnvironmentVariable("VESK_SOURCE_DIR") + "/assets/";
    struct Row {
        QString path;
        qint64 minMs, maxMs;
        float minPeak, maxPeak;
    };
    // The mp3 files carry their encoder's padding, so they may run a little longer. Mono files
    // play at their own level on both channels: ffmpeg's sine is at an eighth of full scale,
    // the cues are soft but audible.
    const Row rows[] = {
        {makeAudio(dir, "tone.wav", "sine=frequency=440:sample_rate=48000:duration=0.25"), 249, 251, 0.12f, 0.13f},
        {makeAudio(dir, "tone.mp3", "sine=frequency=440:sample_rate=44100:duration=0.25", {"-c:a", "libmp3lame"}), 249,
         300, 0.11f, 0.14f},
        {makeAudio(dir, "tone.caf", "sine=frequency=440:sample_rate=22050:duration=0.25", {"-c:a", "pcm_s16le"}), 249,
         251, 0.12f, 0.13f},
        {assets + "audio/dictation_start.wav", 170, 190, 0.1f, 0.5f},
        {assets + "audio/dictation_end.mp3", 170, 240, 0.1f, 0.5f},
        {assets + "audio/dictation_error.wav", 250, 270, 0.1f, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const DecodeResult r = decodeAudioFile(row.path, 48000, 2);
        ASSERT_TRUE(r.pcm) << r.status.message().toStdString();
        EXPECT_EQ(r.pcm->sampleRate, 48000);
        EXPECT_EQ(r.pcm->channels, 2);
        EXPECT_GE(r.pcm->durationMs(), row.minMs);
        EXPECT_LE(r.pcm->durationMs(), row.maxMs);
        float peak = 0;
        for (float s : r.pcm->samples) peak = std::max(peak, std::abs(s));
        EXPECT_GE(peak, row.minPeak);
        EXPECT_LE(peak, row.maxPeak);
    }
}

// A plain PCM WAV is read without FFmpeg's demuxer; the samples are the ones FFmpeg gives for
// the same file under a name it must probe. Anything else in a .wav still goes to FFmpeg.
TEST(AudioDecoderTest, PlainPcmWavGivesWhatFfmpegGives) {
    QTemporaryDir dir;
    const QString assets = qEnvironmentVariable("VESK_SOURCE_DIR") + "/assets/";
    const QString sources[] = {
        makeAudio(dir, "mono.wav", "sine=frequency=440:sample_rate=44100:duration=0.3", {"-c:a", "pcm_s16le"}),
        makeAudio(dir, "stereo.wav", "sine=frequency=300:sample_rate=16000:duration=0.2",
                  {"-c:a", "pcm_s16le", "-ac", "2"}),
        makeAudio(dir, "float.wav", "sine=frequency=440:sample_rate=48000:duration=0.2", {"-c:a", "pcm_f32le"}),
        assets + "audio/dictation_start.wav",
    };
    int n = 0;
    for (const QString& source : sources) {
        SCOPED_TRACE(source.toStdString());
        const QString probed = dir.filePath(QStringLiteral("probed%1.bin").arg(n++));
        ASSERT_TRUE(QFile::copy(source, probed));
        const DecodeResult ours = decodeAudioFile(source, 48000, 2);
        const DecodeResult theirs = decodeAudioFile(probed, 48000, 2);
        ASSERT_TRUE(ours.pcm) << ours.status.message().toStdString();
        ASSERT_TRUE(theirs.pcm) << theirs.status.message().toStdString();
        ASSERT_EQ(ours.pcm->samples.size(), theirs.pcm->samples.size());
        float largest = 0;
        for (std::size_t i = 0; i < ours.pcm->samples.size(); ++i)
            largest = std::max(largest, std::abs(ours.pcm->samples[i] - theirs.pcm->samples[i]));
        EXPECT_LT(largest, 1e-6f);
    }
}

TEST_F(EngineTest, ALoopRepeatsSampleForSampleAtTheGainsAskedForAndNeverClicks) {
    const QString loop = makeAudio(dir, "loop.wav", kLoopSource);
    const auto source = decodeAudioFile(loop, 48000, 2).pcm;
    ASSERT_TRUE(source);
    ASSERT_EQ(source->frames(), 12000);

    audio->setChannelGain(AudioChannel::Music, 0.5f);
    const PlayResult played = audio->playLoop({}, loop, PlayOptions{0.8f, AudioChannel::Music});
    ASSERT_TRUE(played.ok()) << played.status.message().toStdString();
    // Uneven steps, so the device-sized pieces and the loop's seams fall anywhere.
    for (int i = 0; i < 150; ++i) clock.advance(std::chrono::milliseconds(7 + i % 5));
    std::vector<float> out = left();
    ASSERT_GE(out.size(), size_t(4 * 12000)) << "four seams at least";

    double worstStep = 0, worstError = 0;
    for (size_t n = 0; n < out.size(); ++n) {
        const double expected = 0.4 * source->samples[(n % 12000) * 2];
        worstError = std::max(worstError, std::abs(out[n] - expected));
        if (n > 0) worstStep = std::max(worstStep, double(std::abs(out[n] - out[n - 1])));
    }
    EXPECT_LT(worstError, 1e-6) << "0.5 on the bus times 0.8 on the sound, seams included";
    EXPECT_LE(worstStep, 0.4 * kMaxStep * 1.01);

    // A change of the bus gain glides; from then on the sound plays at the new product.
    sink->clearCaptured();
    const qint64 changedAt = audio->mixer().renderedFrames();
    audio->setChannelGain(AudioChannel::Music, 1.0f);
    clock.advance(100ms);
    out = left();
    worstStep = 0;
    for (size_t n = 1; n < out.size(); ++n) worstStep = std::max(worstStep, double(std::abs(out[n] - out[n - 1])));
    EXPECT_LE(worstStep, 0.8 * kMaxStep + 0.5 * 0.8 / AudioMixer::kGlideFrames + 1e-6)
        << "no step beyond the tone's own";
    for (size_t n = AudioMixer::kGlideFrames; n < out.size(); ++n) {
        const double expected = 0.8 * source->samples[((changedAt + qint64(n)) % 12000) * 2];
        ASSERT_NEAR(out[n], expected, 1e-6) << "frame " << n;
    }

    // Stopping fades out over a few milliseconds instead of cutting.
    sink->clearCaptured();
    audio->stop(played.voice);
    EXPECT_FALSE(audio->isPlaying(played.voice));
    clock.advance(50ms);
    out = left();
    ASSERT_GT(out.size(), size_t(AudioMixer::kReleaseFrames));
    for (size_t n = 1; n < out.size(); ++n)
        ASSERT_LE(std::abs(out[n] - out[n - 1]), 0.8 * kMaxStep + 0.4 / AudioMixer::kReleaseFrames + 1e-6);
    for (size_t n = AudioMixer::kReleaseFrames; n < out.size(); ++n) ASSERT_EQ(out[n], 0.0f) << "silent after the fade";
}

TEST_F(EngineTest, ALeadInIsFollowedByTheLoopWithoutAGap) {
    const QString leadIn = makeAudio(dir, "lead.wav", QStringLiteral("aevalsrc=0.5*cos(2*PI*480*t):s=48000:d=0.1"));
    const QString loop = makeAudio(dir, "loop.wav", kLoopSource);
    ASSERT_TRUE(audio->playLoop(leadIn, loop, PlayOptions{}).ok());
    clock.advance(600ms);
    const std::vector<float> out = left();
    ASSERT_GE(out.size(), size_t(4800 + 2 * 12000));
    for (size_t n = 0; n < out.size(); ++n)
        ASSERT_NEAR(out[n], kAmplitude * std::cos(2 * M_PI * kFrequency * double(n) / 48000), 1e-3) << "frame " << n;
}

TEST_F(EngineTest, MetersEachBusThirtyTimesASecondAndReportsTheEndOnTheClock) {
    const QString tone = makeAudio(dir, "tone.wav", QStringLiteral("aevalsrc=0.5*cos(2*PI*480*t):s=48000:d=0.5"));
    int periods = 0;
    double voiceRms = 0, effectRms = 1;
    QObject::connect(audio.get(), &AudioEngine::levelsMeasured, [&] {
        ++periods;
        if (periods == 10) {
            voiceRms = audio->rms(AudioChannel::Voice);
            effectRms = audio->rms(AudioChannel::Effect);
        }
    });
    int finished = 0;
    PlayOptions options{1.0f, AudioChannel::Voice, [&] { ++finished; }};
    const PlayResult played = audio->play(tone, options);
    ASSERT_TRUE(played.ok());
    EXPECT_EQ(played.durationMs, 500);

    clock.advance(499ms);
    EXPECT_TRUE(audio->isPlaying(played.voice));
    clock.advance(1ms);
    EXPECT_FALSE(audio->isPlaying(played.voice)) << "exactly its length on the fake clock";
    EXPECT_EQ(periods, 15);
    EXPECT_NEAR(voiceRms, kAmplitude / std::sqrt(2.0), 1e-3);
    EXPECT_EQ(effectRms, 0.0);
    EXPECT_NEAR(AudioEngine::decibels(voiceRms), -9.03, 0.05);

    clock.advance(34ms);
    EXPECT_EQ(finished, 1) << "reported by the next period";
    EXPECT_EQ(audio->rms(AudioChannel::Voice), 0.0) << "quiet once nothing plays";
    EXPECT_EQ(audio->averagePowerDb(AudioChannel::Voice), AudioEngine::kSilenceDb);
    const int afterEnd = periods;
    clock.advance(1s);
    EXPECT_EQ(periods, afterEnd) << "no metering while quiet";
    EXPECT_TRUE(sink->isRunning());
    clock.advance(AudioEngine::kIdleClose);
    EXPECT_FALSE(sink->isRunning()) << "closed once idle";

    // A stopped sound never reports an end; a missing file does not start.
    int stoppedFinished = 0;
    const PlayResult again = audio->play(tone, PlayOptions{1.0f, AudioChannel::Effect, [&] { ++stoppedFinished; }});
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(sink->isRunning()) << "reopened for the next sound";
    clock.advance(100ms);
    audio->stop(again.voice);
    clock.advance(1s);
    EXPECT_EQ(stoppedFinished, 0);
    EXPECT_FALSE(audio->play(dir.filePath("missing.wav")).ok());
}

// The sounds played in every dictation and the voice clips are read by our own frame reader;
// what comes out is sample for sample what FFmpeg's demuxer and decoder give, encoder delay and
// padding dropped alike.
TEST(AudioDecoderTest, Mp3FramesGiveWhatFfmpegsDemuxerGives) {
    QTemporaryDir dir;
    const QString assets = qEnvironmentVariable("VESK_SOURCE_DIR") + "/assets/";
    const QString tone = QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2");
    const QString chirp = QStringLiteral("aevalsrc=0.4*sin(2*PI*(300+2000*t)*t)|0.3*sin(2*PI*500*t):s=%1:d=%2");
    QStringList files{assets + "audio/dictation_end.mp3"};
    for (const QString& clip : QDir(assets + "voice").entryList({QStringLiteral("*.mp3")}))
        files << assets + "voice/" + clip;
    ASSERT_GT(files.size(), 10);
    files << makeAudio(dir, "cbr44_stereo.mp3", chirp.arg(44100).arg(0.31), {"-c:a", "libmp3lame", "-b:a", "128k"})
          << makeAudio(dir, "vbr48_mono.mp3", tone.arg(48000).arg(0.27), {"-c:a", "libmp3lame", "-q:a", "5"})
          << makeAudio(dir, "vbr44_stereo.mp3", chirp.arg(44100).arg(0.4), {"-c:a", "libmp3lame", "-q:a", "2"})
          << makeAudio(dir, "cbr22_mono.mp3", chirp.arg(22050).arg(0.5),
                       {"-c:a", "libmp3lame", "-b:a", "48k", "-ac", "1"})
          << makeAudio(dir, "cbr16_stereo.mp3", chirp.arg(16000).arg(0.3), {"-c:a", "libmp3lame", "-b:a", "32k"})
          << makeAudio(dir, "cbr11_mono.mp3", tone.arg(11025).arg(0.4), {"-c:a", "libmp3lame", "-b:a", "16k"})
          << makeAudio(dir, "untagged.mp3", chirp.arg(44100).arg(0.3), {"-c:a", "libmp3lame", "-write_xing", "0"})
          << makeAudio(dir, "id3_tags.mp3", tone.arg(44100).arg(0.2),
                       {"-c:a", "libmp3lame", "-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Cue"})
          << makeAudio(dir, "shine.mp3", chirp.arg(48000).arg(0.3), {"-c:a", "libshine", "-b:a", "96k"});
    // A VBRI tag (no encoder writes one here): a silent frame like the first, naming the frames
    // and bytes that follow it.
    const QString untagged = makeAudio(dir, "plain.mp3", chirp.arg(44100).arg(0.3),
                                       {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"});
    const QByteArray plain = readAll(untagged);
    const std::optional<Mp3Stream> plainStream = readMp3Frames(plain);
    ASSERT_TRUE(plainStream);
    QByteArray vbri = plain.left(4) + QByteArray(plainStream->frames[0].size - 4, '\0');
    const auto be32 = [](quint32 v) {
        const char b[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    vbri.replace(36, 18,
                 "VBRI" + QByteArray("\0\1\0\0\0\0", 6) + be32(quint32(plain.size()))
                     + be32(quint32(plainStream->frames.size())));
    files << dir.filePath("vbri.mp3");
    ASSERT_TRUE(writeAll(files.back(), vbri + plain));
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        // Read by the frame reader, not handed on to FFmpeg's demuxer.
        const std::optional<Mp3Stream> stream = readMp3Frames(readAll(file));
        ASSERT_TRUE(stream);
        EXPECT_FALSE(stream->frames.empty());
        expectSameSamples(decodeAudioFile(file, 48000, 2), decodedByFfmpeg(file));
    }
}

// Damaged or odd files named .mp3: what the reader cannot follow goes to FFmpeg, what it can
// gives the sound of the clean file, also where FFmpeg's path refused the whole file (bytes
// between frames that are no frame, an APE tag without its header at the end).
TEST(AudioDecoderTest, DamagedOrOddMp3StillGivesItsSound) {
    QTemporaryDir dir;
    const QString chirp = QStringLiteral("aevalsrc=0.4*sin(2*PI*(300+2000*t)*t)|0.3*sin(2*PI*500*t):s=44100:d=0.5");
    const QString clean = makeAudio(dir, "clean.mp3", chirp, {"-c:a", "libmp3lame", "-b:a", "128k"});
    const QByteArray bytes = readAll(clean);
    const std::optional<Mp3Stream> stream = readMp3Frames(bytes);
    ASSERT_TRUE(stream);
    ASSERT_GT(stream->frames.size(), 10u);
    const qsizetype fifth = stream->frames[5].offset;

    const QByteArray id3Body = QByteArray("TIT2\0\0\0\4\0\0\0Cue", 14) + QByteArray(6, '\0');
    const QByteArray id3WithFooter =
        QByteArray("ID3\4\0\x10\0\0\0\x14", 10) + id3Body + QByteArray("3DI\4\0\x10\0\0\0\x14", 10);
    const QByteArray id3Padded = QByteArray("ID3\3\0\0\0\0\0\x14", 10) + id3Body + QByteArray(300, '\0');
    QByteArray ape = QByteArray("\3\0\0\0\0\0\0\0Title\0Cue", 17);
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    ape += "APETAGEX" + le32(2000) + le32(quint32(ape.size() + 32)) + le32(1) + le32(0) + QByteArray(8, '\0');
    const QByteArray id3v1 = "TAG" + QByteArray(125, 'x');

    // Another stream where the next frame was due goes to FFmpeg whole.
    const QStringList plain{"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"};
    const QByteArray stereo = readAll(makeAudio(dir, "stereo.mp3", chirp, plain));
    const QByteArray mono = readAll(makeAudio(dir, "mono.mp3", chirp, plain + QStringList{"-ac", "1"}));
    const QByteArray at48k = readAll(makeAudio(dir, "48k.mp3", chirp, plain + QStringList{"-ar", "48000"}));
    const QString wav = makeAudio(dir, "pcm.wav", chirp, {"-c:a", "pcm_s16le"});
    const QString layer2 = makeAudio(dir, "layer2.mp3", chirp, {"-c:a", "mp2", "-f", "mp2"});
    const DecodeResult cleanSound = decodeAudioFile(clean, 48000, 2);
    const DecodeResult wavSound = decodeAudioFile(wav, 48000, 2);
    const DecodeResult likeFfmpeg; // what FFmpeg's path makes of the same file
    struct Row {
        const char* name;
        QByteArray file;
        bool followed; // by the frame reader
        const DecodeResult& expected;
    };
    const Row rows[] = {
        // FFmpeg decodes what there is of a cut-off frame; so does the reader.
        {"cut-off last frame", bytes.chopped(stream->frames.back().size / 2), true, likeFfmpeg},
        {"garbage between frames", bytes.left(fifth) + QByteArray(200, '\x55') + bytes.mid(fifth), true, cleanSound},
        {"zeros between frames", bytes.left(fifth) + QByteArray(300, '\0') + bytes.mid(fifth), true, cleanSound},
        {"ID3v2 tag with a footer", id3WithFooter + bytes, true, cleanSound},
        {"ID3v2 tag and padding before the tag frame", id3Padded + bytes, true, cleanSound},
        {"APE and ID3v1 tags at the end", bytes + ape + id3v1, true, cleanSound},
        {"channels changing", mono + stereo, false, likeFfmpeg},
        {"rate changing", stereo + at48k, false, likeFfmpeg},
        {"a WAV file", readAll(wav), false, wavSound},
        {"Layer II", readAll(layer2), false, likeFfmpeg},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QStringLiteral("odd%1.mp3").arg(n++));
        ASSERT_TRUE(writeAll(path, row.file));
        EXPECT_EQ(readMp3Frames(row.file).has_value(), row.followed);
        expectSameSamples(decodeAudioFile(path, 48000, 2),
                          &row.expected == &likeFfmpeg ? decodedByFfmpeg(path) : row.expected);
    }
}
