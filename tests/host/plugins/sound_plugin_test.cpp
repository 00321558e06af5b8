/*
 * Checks how players built by one plug-in share a sound output that records plays and stops
 * instead of sounding. A player's request passes through the asset path check to the output, which
 * logs the path, volume, channel and voice, and ends the sound when the fake clock has covered its
 * duration. Tests therefore read the output's lists for what was asked and advance the clock for
 * what ends by itself. The decoder's handling of bad input is checked apart from this.
 */
#include "engine/fake_scheduler.h"
#include "host/plugins/sound_player_plugin.h"
#include "platform/media/audio_decoder.h"
#include "platform/media/capturing_sound_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vesk::host::SoundPlayerPlugin;
using namespace vesk::platform::media;

namespace {

QString assetDir() { return qEnvironmentVariable("VESK_SOURCE_DIR") + "/assets"; }

struct SoundPluginTest : testing::Test {
    vesk::engine::FakeScheduler clock;
    // Shared with the plug-in, so that a test can read the records of the very output the players
    // use. It is built on the clock and must be declared after it.
    std::shared_ptr<CapturingSoundOutput> output = std::make_shared<CapturingSoundOutput>(clock);
    SoundPlayerPlugin plugin{output, assetDir()};
};

} // namespace

TEST(AudioDecoderTest, MissingOrNonAudioFileIsAnError) {
    QTemporaryDir dir;
    QFile text(dir.filePath("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a sound");
    text.close();
    // Three different failures: no such file, a text file with a sound's extension, and a
    // directory. Each must give an error status and no samples. The text file is closed first, so
    // its bytes are on disk when it is decoded.
    for (const QString& path : {dir.filePath("missing.wav"), text.fileName(), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        const DecodeResult r = decodeAudioFile(path);
        EXPECT_FALSE(r.pcm);
        EXPECT_FALSE(r.status.ok());
    }
}

TEST_F(SoundPluginTest, APlayerCutsOffItsOwnSoundButNotAnotherPlayers) {
    auto cues = plugin.createPlayer();
    auto other = plugin.createPlayer();
    // Started first, so it is entry 0 of the record; the two sounds of the other player are
    // entries 1 and 2.
    ASSERT_EQ(other->play("audio/dictation_error.wav"), std::nullopt);
    ASSERT_EQ(cues->play("audio/dictation_start.wav"), std::nullopt);
    EXPECT_TRUE(cues->isPlaying());
    ASSERT_EQ(cues->play("audio/dictation_end.mp3", 0.5), std::nullopt);

    ASSERT_EQ(output->played().size(), 3u);
    EXPECT_EQ(output->played()[1].path, QDir(assetDir()).absoluteFilePath("audio/dictation_start.wav"));
    EXPECT_EQ(output->played()[2].path, QDir(assetDir()).absoluteFilePath("audio/dictation_end.mp3"));
    EXPECT_FLOAT_EQ(output->played()[2].volume, 0.5f);
    // Exactly one voice was cut, the same player's earlier sound. Entry 0 belongs to another
    // player and goes on.
    EXPECT_EQ(output->stopped(), std::vector<int>{output->played()[1].voice});
    EXPECT_TRUE(other->isPlaying());

    clock.advance(std::chrono::milliseconds(output->played()[2].durationMs));
    EXPECT_FALSE(cues->isPlaying()) << "ends with its duration";
    cues->stop();
    EXPECT_EQ(output->stopped().size(), 1u) << "stopping an ended sound cuts nothing";
}

TEST_F(SoundPluginTest, KeysOutsideTheAssetFolderOrMissingAssetsAreRefused) {
    auto player = plugin.createPlayer();
    // An empty key, an absolute path, two ways to climb out of the folder, and a well-formed key
    // without a file. "audio/../../CMakeLists.txt" starts inside the folder but resolves to the
    // same place as "../CMakeLists.txt", so looking at the first step alone would not do.
    for (const char* key :
         {"", "/etc/hostname", "../CMakeLists.txt", "audio/../../CMakeLists.txt", "audio/missing.wav"}) {
        SCOPED_TRACE(key);
        const auto error = player->play(key);
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(player->isPlaying());
    }
    EXPECT_TRUE(output->played().empty());
    // A "." step that stays inside the folder is folded away rather than refused.
    EXPECT_EQ(SoundPlayerPlugin::assetPath("/a", "audio/./x.wav"), "/a/audio/x.wav");
}

TEST_F(SoundPluginTest, VoicePlayersPlayOnTheVoiceBusAndTellOnlyTheirOwnEnd) {
    auto voice = plugin.createVoicePlayer();
    int finished = 0;
    voice->setOnFinished([&] { ++finished; });
    ASSERT_EQ(voice->play("audio/dictation_error.wav"), std::nullopt);
    ASSERT_EQ(voice->play("audio/dictation_start.wav"), std::nullopt) << "replaces the first";
    ASSERT_EQ(output->played().size(), 2u);
    EXPECT_EQ(output->played()[1].channel, AudioChannel::Voice);
    // The player is a temporary, gone at the end of this statement; the output's record of its
    // play remains for the next check.
    EXPECT_EQ(plugin.createPlayer()->play("audio/dictation_end.mp3"), std::nullopt);
    EXPECT_EQ(output->played()[2].channel, AudioChannel::Effect);

    clock.advance(std::chrono::milliseconds(output->played()[1].durationMs) + 40ms);
    EXPECT_EQ(finished, 1) << "the replaced sound was stopped, not finished";
    EXPECT_FALSE(voice->isPlaying());

    ASSERT_EQ(voice->play("audio/dictation_start.wav"), std::nullopt);
    // Stopped before the clock moves, so the sound cannot have ended by itself; the second that
    // follows gives a wrong report time to show.
    voice->stop();
    clock.advance(1s);
    EXPECT_EQ(finished, 1) << "a stopped sound does not tell";
}
