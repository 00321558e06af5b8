#pragma once

// The library's voice services with the host's side faked: `voice_onboarding` answered and
// recorded, the shared store in memory, the sound playback scripted.
#include "app/auth/auth_test_harness.h"

#include "engine/plugins/sound_player.h"
#include "support/drain_events.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vesk::test {

// The host's sound playback: one voice player whose sound ends when the test says so.
struct ScriptedSounds final : engine::SoundPlayers {
    struct Player final : engine::SoundPlayer {
        explicit Player(ScriptedSounds& sounds) : owner(sounds) {}
        void stop() override {
            owner.calls.push_back("stop");
            playing = false;
        }
        std::optional<QString> play(const QString& key, double) override {
            owner.calls.push_back("play " + key.toStdString());
            if (owner.broken.count(key.toStdString())) return QStringLiteral("cannot play %1: damaged").arg(key);
            playing = true;
            return std::nullopt;
        }
        bool isPlaying() const override { return playing; }
        void setOnFinished(std::function<void()> callback) override { onFinished = std::move(callback); }

        ScriptedSounds& owner;
        bool playing = false;
        std::function<void()> onFinished;
    };

    std::shared_ptr<engine::SoundPlayer> createPlayer() override {
        ADD_FAILURE() << "the guide speaks on the voice bus";
        return nullptr;
    }
    std::shared_ptr<engine::SoundPlayer> createVoicePlayer() override {
        player = std::make_shared<Player>(*this);
        return player;
    }
    // The clip in progress plays to its end.
    void finishClip() {
        ASSERT_TRUE(player && player->playing);
        player->playing = false;
        if (player->onFinished) player->onFinished();
    }

    std::vector<std::string> calls;
    std::set<std::string> broken;
    std::shared_ptr<Player> player;
};

class VoiceFixture : public LibraryFixture {
protected:
    struct Sent {
        std::string method;
        engine::EncodableValue arguments;
    };

    VoiceFixture() {
        introChannel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
            sent.push_back({call.method, call.arguments});
            if (call.method == "getIntroResult")
                return introResult ? reply.success(*introResult) : reply.notImplemented();
            if (call.method == "isIntroActive") return reply.success(introActive);
            reply.success();
        });
    }

    // A voice folder with these captions and clip files.
    QString voiceAssets(const std::string& linesJson, const QStringList& clips) {
        const QString root = assetRoot.filePath(QString::number(++_folders));
        QDir().mkpath(root + "/voice");
        QFile lines(root + "/voice/lines.json");
        EXPECT_TRUE(lines.open(QIODevice::WriteOnly));
        lines.write(QByteArray::fromStdString(linesJson));
        lines.close();
        for (const QString& clip : clips) {
            QFile file(root + "/voice/" + clip + ".mp3");
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        return root;
    }
    // The methods the library sent to the host so far, in order, with their arguments shown.
    [[nodiscard]] std::vector<std::string> sentMethods() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) {
            std::string line = s.method;
            if (const auto ducked = engine::boolArg(s.arguments, "ducked")) line += *ducked ? " ducked" : " unducked";
            if (const auto muted = engine::boolArg(s.arguments, "muted")) line += *muted ? " muted" : " unmuted";
            out.push_back(line);
        }
        return out;
    }
    // Lets the messages in flight arrive.
    void settle() { test::drainEvents(&scheduler); }

    engine::MethodChannel introChannel{host, QStringLiteral("voice_onboarding")};
    std::optional<engine::EncodableValue> introResult;
    bool introActive = false;
    std::vector<Sent> sent;
    QTemporaryDir assetRoot;

private:
    int _folders = 0;
};

} // namespace vesk::test
