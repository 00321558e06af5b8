/*
 * Checks that each cue of AudioService stops the player before it plays the cue's asset, and that
 * a failure leaves the task as an exception. The fake factory owns one call list that its players
 * write to, so the order can be read across cues. The factory joins the registry only after the
 * service was built, so the service has to find it when a cue is played.
 */
#include "app/view_model/services/audio_service.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/sound_player.h"
#include "support/run_task.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using vesk::AudioService;

namespace {

struct FakeSounds final : vesk::engine::SoundPlayers {
    struct Player final : vesk::engine::SoundPlayer {
        // Refers to the list inside FakeSounds, so the factory must outlive every player it made.
        std::vector<std::string>& calls;
        explicit Player(std::vector<std::string>& c) : calls(c) {}
        void stop() override { calls.push_back("stop"); }
        std::optional<QString> play(const QString& key, double) override {
            calls.push_back("play " + key.toStdString());
            // A returned text means failure and nullopt success. Here the end cue alone uses an
            // .mp3, so it fails while the start and error cues pass.
            if (key.endsWith(".mp3")) return QStringLiteral("cannot play %1: no such file").arg(key);
            return std::nullopt;
        }
        bool isPlaying() const override { return false; }
    };
    std::vector<std::string> calls;
    int created = 0;
    std::shared_ptr<vesk::engine::SoundPlayer> createPlayer() override {
        ++created;
        return std::make_shared<Player>(calls);
    }
};

// What the task gave, or what it threw.
template <class T>
T finish(QCoro::Task<T> task) {
    return vesk::test::runTask(std::move(task));
}

} // namespace

TEST(AudioServiceTest, EachCueStopsThePlayerThenPlaysItsAssetAndFailuresReachTheCaller) {
    vesk::engine::PluginRegistry plugins;
    auto sounds = std::make_shared<FakeSounds>();
    AudioService service(&plugins);
    // The same service plays once the factory is provided below, so this failure must not be
    // remembered.
    EXPECT_THROW(finish(service.playStart()), std::runtime_error) << "no sound playback yet";

    plugins.provide<vesk::engine::SoundPlayers>(sounds);
    finish(service.playStart());
    finish(service.playError());
    try {
        finish(service.playEnd());
        ADD_FAILURE() << "a player failure reaches the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot play audio/dictation_end.mp3: no such file");
    }
    // The failed end cue is listed too, because play() records the call before it reports the
    // failure.
    EXPECT_EQ(sounds->calls,
              (std::vector<std::string>{"stop", "play audio/dictation_start.wav", "stop",
                                        "play audio/dictation_error.wav", "stop", "play audio/dictation_end.mp3"}));
    EXPECT_EQ(sounds->created, 1) << "one player, made at the first cue";
}
