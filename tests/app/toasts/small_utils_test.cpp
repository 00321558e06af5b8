/*
 * Runs small asynchronous helpers to their end without an event loop and checks what they ask of
 * the sound and link plug-ins, which are replaced by recording doubles. The finish functions turn
 * a task into a plain call that returns its value or throws its error. The audio and link helpers
 * find their plug-ins through a registry pointer set for the whole process, so their tests set it
 * first and reset it before the local registry is destroyed.
 */
#include "app/utils/onboarding_debug.h"
#include "app/utils/url_launcher_utils.h"
#include "app/view_model/services/audio_service.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/sound_player.h"
#include "engine/plugins/url_launcher.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using vesk::AudioService;

namespace {

struct FakeSounds final : vesk::engine::SoundPlayers {
    struct Player final : vesk::engine::SoundPlayer {
        // Players write into the list of the FakeSounds that made them, so that object must
        // outlive any use of its players.
        std::vector<std::string>& calls;
        explicit Player(std::vector<std::string>& c) : calls(c) {}
        void stop() override { calls.push_back("stop"); }
        std::optional<QString> play(const QString& key, double) override {
            calls.push_back("play " + key.toStdString());
            // A returned text means failure and nullopt means success. Refusing .mp3 files makes
            // exactly one of the three cues fail.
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

struct FakeLauncher final : vesk::engine::UrlLauncher {
    std::vector<QUrl> opened;
    bool answer = true;
    bool openUrl(const QUrl& url) override {
        // Thrown before the link is recorded, so such a link never counts as opened.
        if (url.host() == "throws.example") throw std::runtime_error("desktop gone");
        opened.push_back(url);
        return answer;
    }
};

// Runs a task that completes without the event loop and passes on what it throws.
template <class T>
T finish(QCoro::Task<T> task) {
    // Stays empty until the task delivers, which tells an unfinished task from one that returned a
    // value.
    std::optional<T> out;
    std::exception_ptr error;
    // The lambda takes everything as parameters because a coroutine copies those into its own
    // frame, while captures would stay in the lambda object.
    auto wrap = [](QCoro::Task<T> t, std::optional<T>* o, std::exception_ptr* e) -> QCoro::Task<void> {
        try {
            o->emplace(co_await std::move(t));
        } catch (...) {
            *e = std::current_exception();
        }
    };
    // A QCoro task starts at once and runs to its first real suspension, so one that never waits
    // is finished when this line returns.
    auto running = wrap(std::move(task), &out, &error);
    // Checked before the missing value: a task that threw has none either and would be reported as
    // incomplete.
    if (error) std::rethrow_exception(error);
    if (!out) throw std::logic_error("the task did not complete");
    return *out;
}

void finish(QCoro::Task<void> task) {
    std::exception_ptr error;
    // There is no value to look for here, so a flag marks the end. It is set after an exception
    // too, and the error is therefore looked at first.
    bool done = false;
    auto wrap = [](QCoro::Task<void> t, std::exception_ptr* e, bool* d) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    };
    auto running = wrap(std::move(task), &error, &done);
    if (error) std::rethrow_exception(error);
    if (!done) throw std::logic_error("the task did not complete");
}

} // namespace

TEST(AudioServiceTest, EachCueStopsThePlayerThenPlaysItsAssetAndFailuresReachTheCaller) {
    vesk::engine::PluginRegistry plugins;
    auto sounds = std::make_shared<FakeSounds>();
    AudioService::setPlugins(&plugins);
    // The registry is still empty, so the cue throws. That failure is not remembered: the same cue
    // works once the plug-in is provided.
    EXPECT_THROW(finish(AudioService::playStart()), std::runtime_error) << "no sound playback yet";

    plugins.provide<vesk::engine::SoundPlayers>(sounds);
    finish(AudioService::playStart());
    finish(AudioService::playError());
    try {
        // This cue asks for an .mp3, which the double refuses, and the returned text becomes the
        // message of the exception.
        finish(AudioService::playEnd());
        ADD_FAILURE() << "a player failure reaches the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot play audio/dictation_end.mp3: no such file");
    }
    EXPECT_EQ(sounds->calls,
              (std::vector<std::string>{"stop", "play audio/dictation_start.wav", "stop",
                                        "play audio/dictation_error.wav", "stop", "play audio/dictation_end.mp3"}));
    EXPECT_EQ(sounds->created, 1) << "one player for the process";
    AudioService::setPlugins(nullptr);
}

// Every kind of failure ends as false: no launcher, a link that does not parse, a launcher that
// throws and one that declines. Spaces around a link are removed before it is parsed.
TEST(UrlLauncherUtilsTest, OpensOnlyLinksThatParseAndNeverFails) {
    vesk::engine::PluginRegistry plugins;
    auto launcher = std::make_shared<FakeLauncher>();
    vesk::UrlLauncherUtils::setPlugins(&plugins);
    EXPECT_FALSE(finish(vesk::UrlLauncherUtils::openUrl("https://veskvoice.com/terms"))) << "no launcher";
    plugins.provide<vesk::engine::UrlLauncher>(launcher);

    struct Row {
        const char* link;
        bool opened;
    };
    const Row rows[] = {{"https://veskvoice.com/terms", true},
                        {"  https://veskvoice.com/learn?topic=keys  ", true},
                        {"not a link", false},
                        {"", false},
                        {"http://exa mple.com", false},
                        {"https://throws.example/", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        EXPECT_EQ(finish(vesk::UrlLauncherUtils::openUrl(row.link)), row.opened);
        EXPECT_EQ(finish(vesk::UrlLauncherUtils::openInBrowser(row.link)), row.opened);
    }
    // Two rows open, each through both functions, which makes four. Entry 2 is thus the first
    // opening of the second link, with its query intact.
    EXPECT_EQ(launcher->opened.size(), 4u);
    EXPECT_EQ(launcher->opened[2].query(), "topic=keys");
    launcher->answer = false;
    EXPECT_FALSE(finish(vesk::UrlLauncherUtils::openUrl("https://veskvoice.com/")));
    // The registry is local to this test, so the pointer to it must not outlive it.
    vesk::UrlLauncherUtils::setPlugins(nullptr);
}

TEST(OnboardingDebugTest, NeverGivesAStartStep) {
    EXPECT_EQ(finish(vesk::OnboardingDebug::consumeStartStep()), std::nullopt);
}
