// The sounds of every dictation and the voice clips decode without libavformat ever being
// loaded: it and the libraries only it pulls in cost megabytes resident for the rest of the run.
#include "platform/media/audio_decoder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vesk::platform::media;

namespace {

bool libavformatMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libavformat");
}

} // namespace

TEST(SoundDecodeFootprintTest, TheCuesAndVoiceClipsDecodeWithoutLoadingLibavformat) {
    const QString assets = qEnvironmentVariable("VESK_SOURCE_DIR") + "/assets/";
    QStringList sounds{assets + "audio/dictation_start.wav", assets + "audio/dictation_end.mp3",
                       assets + "audio/dictation_error.wav"};
    for (const QString& clip : QDir(assets + "voice").entryList({QStringLiteral("*.mp3")}))
        sounds << assets + "voice/" + clip;
    ASSERT_GT(sounds.size(), 10);
    ASSERT_FALSE(libavformatMapped());
    for (const QString& sound : sounds) {
        SCOPED_TRACE(sound.toStdString());
        const DecodeResult r = decodeAudioFile(sound, 48000, 2);
        ASSERT_TRUE(r.pcm) << r.status.message().toStdString();
        EXPECT_GT(r.pcm->frames(), 0);
    }
    EXPECT_FALSE(libavformatMapped());
}
