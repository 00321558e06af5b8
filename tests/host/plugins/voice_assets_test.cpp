// The voice folder that scripts/make-voice fills (scripts/setup runs it): a clip for every
// caption at the guide's loudness, and a music bed whose pieces join without a seam.
#include "platform/media/audio_decoder.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::platform::media;

namespace {

QString voiceDir() { return qEnvironmentVariable("VESK_SOURCE_DIR") + "/assets/voice"; }

// Everything is brought to 44100 Hz mono, so one sample is one frame and neighbouring samples can
// be compared directly. On failure the test is marked failed and an empty buffer returned, since
// ASSERT cannot be used in a function that returns a value.
PcmBuffer decoded(const QString& name) {
    const DecodeResult r = decodeAudioFile(voiceDir() + "/" + name, 44100, 1);
    EXPECT_TRUE(r.pcm) << name.toStdString() << ": " << r.status.message().toStdString() << " (run scripts/make-voice)";
    return r.pcm ? *r.pcm : PcmBuffer{};
}

double rmsDb(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? -160 : 10 * std::log10(sum / double(samples.size()));
}

} // namespace

TEST(VoiceAssetsTest, EveryCaptionHasItsClipAtAboutMinus14DbfsRms) {
    QFile file(voiceDir() + "/lines.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto lines = nlohmann::ordered_json::parse(file.readAll().toStdString());
    int clips = 0;
    for (const auto& [id, caption] : lines.items()) {
        // Ids with a leading underscore are not captions and need no clip.
        if (id.front() == '_') continue;
        SCOPED_TRACE(id);
        ASSERT_TRUE(caption.is_string());
        const PcmBuffer pcm = decoded(QString::fromStdString(id) + ".mp3");
        // Accepts -15.5 to -12.5 dB.
        EXPECT_NEAR(rmsDb(pcm.samples), -14.0, 1.5);
        ++clips;
    }
    // Keeps a nearly empty list from passing because the loop had little to check.
    EXPECT_GE(clips, 20);
}

TEST(VoiceAssetsTest, TheEffectsPlayAndTheMusicBedJoinsWithoutASeam) {
    for (const char* effect :
         {"intro_type_1.caf", "intro_type_2.caf", "intro_type_3.caf", "intro_type_4.caf", "intro_arrive.caf"}) {
        SCOPED_TRACE(effect);
        EXPECT_GT(rmsDb(decoded(effect).samples), -30.0) << "audible";
    }
    const PcmBuffer lead = decoded("intro_music_intro.caf");
    const PcmBuffer loop = decoded("intro_music_loop.caf");
    // More than one second each, which also makes sure that front() and back() below have samples
    // to read.
    ASSERT_GT(lead.frames(), 44100);
    ASSERT_GT(loop.frames(), 44100);
    // The largest step inside the loop bounds what its seams may take.
    float inside = 0;
    // For samples 0, 0.2, 0.1 the largest step is 0.2, and a seam could then be up to 0.21.
    for (size_t n = 1; n < loop.samples.size(); ++n)
        inside = std::max(inside, std::abs(loop.samples[n] - loop.samples[n - 1]));
    EXPECT_LE(std::abs(loop.samples.front() - loop.samples.back()), inside * 1.05f) << "loop to itself";
    EXPECT_LE(std::abs(loop.samples.front() - lead.samples.back()), inside * 1.05f) << "swell into the loop";
    EXPECT_LT(std::abs(lead.samples.front()), 0.001f) << "the swell starts from silence";
}
