#pragma once

// The setup pages in a real AuthView of the library's root view: the dictation fixture's pill on
// the host's end of the messenger, the real backend, whose AI configuration names the process's
// provider double (`rootProvider`); the host's modifier-key events and hot keys faked; the
// guide's voice lines recorded as they play.
#include "../dictation/dictation_fixture.h"
#include "../dictation/root_provider.h"

#include "support/drain_events.h"
#include "support/hot_keys_double.h"
#include "support/widget_events.h"

#include "app/config/routes/routes.h"
#include "app/main.h"
#include "app/view/auth/auth_view.h"
#include "app/view/auth/practice_composer.h"
#include "app/view/auth/setup_speed_page.h"
#include "app/view/auth/setup_try_dictating_page.h"
#include "app/view/auth/setup_key_test_page.h"
#include "app/view_model/controllers/config/config_controller.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/services/modifier_key_service.h"

#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/fonts.h"
#include "engine/navigator.h"

#include <QApplication>

namespace vesk::test {

// The host's voice playback: each line the guide plays becomes "voice:<id>".
class VoiceLines final : public engine::SoundPlayers {
public:
    explicit VoiceLines(std::vector<std::string>& said) : _player(std::make_shared<Player>(said)) {}
    std::shared_ptr<engine::SoundPlayer> createPlayer() override { return _player; }

private:
    struct Player final : engine::SoundPlayer {
        explicit Player(std::vector<std::string>& s) : said(s) {}
        void stop() override {}
        std::optional<QString> play(const QString& asset, double) override {
            said.push_back(QFileInfo(asset).completeBaseName().toStdString());
            return std::nullopt;
        }
        bool isPlaying() const override { return false; }
        std::vector<std::string>& said;
    };
    std::shared_ptr<Player> _player;
};

class SetupPagesFixture : public DictationFixture {
protected:
    static constexpr quint32 kControlL = 0xffe3, kControlR = 0xffe4, kF5 = 0xffc2;

    engine::EventChannel keyEvents{host, QStringLiteral("com.veskvoice/modifier_key_events")};
    std::optional<engine::EventSink> keys;
    std::shared_ptr<HotKeysDouble> hotKeys = std::make_shared<HotKeysDouble>();
    std::vector<std::string> said;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<engine::Engine> engineForContext;
    MyApp* root = nullptr;

    void SetUp() override {
        static const int fonts =
            engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        (void)fonts;
        DictationFixture::SetUp();
        provider.clearScripts();
        keyEvents.setStreamHandler(
            [this](const EncodableValue&, engine::EventSink sink) -> std::optional<MethodResult> {
                keys = sink;
                return std::nullopt;
            },
            [this](const EncodableValue&) { keys.reset(); });
    }
    void TearDown() override {
        root = nullptr;
        window.reset();
        engineForContext.reset();
        settle();
        ModifierKeyService::instance().dispose();
        DictationFixture::TearDown();
    }

    // A signed-up account with `name`, its setup on page 0 in a 1120 × 760 window.
    void openSetup(const char* name = "Ada Lovelace") {
        const AuthResponse account = finish(
            SupabaseService::instance().authService().createAccountWithEmail(name, uniqueEmail("setup"), kPassword));
        ASSERT_TRUE(account.session);
        uid = account.user->id();
        engine::EngineOptions options;
        options.assetDir = qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets");
        engineForContext = std::make_unique<engine::Engine>(nullptr, options);
        engineForContext->plugins().provide<engine::SoundPlayers>(std::make_shared<VoiceLines>(said));
        window = std::make_unique<QWidget>();
        window->resize(1120, 760);
        root = new MyApp(nullptr, window.get(), hotKeys, &engineForContext->context());
        root->resize(window->size());
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(settleUntil([&] {
            return root->sessionController()->isLoaded() && root->sessionController()->hasSession();
        }));
        // The root's dictation controller reads its chains from the backend's configuration.
        finish(ConfigController::instance().refreshAiConfig(true));
        root->navigator()->pushReplacement(
            Routes::generateInstantRoute(engine::RouteSettings{QString::fromLatin1(Routes::authView), {}}));
        ASSERT_TRUE(settleUntil([&] { return view() && view()->step() == AuthStep::permissions; }));
    }

    // Due tasks and events until none is left, and what the pages retired with deleteLater.
    void settle() {
        drainEvents(&scheduler);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainEvents(&scheduler);
    }
    template <class F>
    bool settleUntil(F done) {
        return waitForService([&] {
            scheduler.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        });
    }
    // Fake time in frames, the events between them delivered.
    void run(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(16)) {
        for (auto t = std::chrono::milliseconds(0); t < total; t += step) {
            scheduler.advance(std::min(step, total - t));
            QCoreApplication::processEvents();
        }
        settle();
    }

    AuthView* view() const {
        const engine::Route* route = root ? root->navigator()->currentRoute() : nullptr;
        return route ? qobject_cast<AuthView*>(route->page()) : nullptr;
    }
    // The page the view shows at `index` now.
    QWidget* pageAt(int index) const {
        if (!view()) return nullptr;
        for (QWidget* w : view()->pages())
            if (w->objectName() == QStringLiteral("setupPage%1").arg(index) && w->x() == 0) return w;
        return nullptr;
    }
    SetupTryDictatingPage* practice(int index) const { return qobject_cast<SetupTryDictatingPage*>(pageAt(index)); }
    SetupKeyTestPage* keyTest() const { return qobject_cast<SetupKeyTestPage*>(pageAt(1)); }

    void goTo(int index) {
        view()->goToPage(index);
        run(AuthView::kSlide + std::chrono::milliseconds(32));
        ASSERT_EQ(view()->currentPage(), index);
    }
    // On a practice page, past the key's cool-down, listening.
    void goToPractice(int index) {
        goTo(index);
        ASSERT_TRUE(settleUntil([&] { return keys.has_value(); })) << "the key is watched on a practice page";
        run(HotKeyController::kKeyChangeCooldown);
    }

    void hostKey(const char* type, const char* key = "ctrl_right") {
        ASSERT_TRUE(keys) << "the library listens to the host's keys";
        keys->success(EncodableMap{{"type", type}, {"key", key}});
        settle();
    }
    // Holds the key for `length`, the host recording meanwhile; the pill then has the file.
    void holdToDictate(std::chrono::milliseconds length, const QByteArray& audio = "host recording") {
        const std::size_t before = pill.callsOf("showRecording").size();
        hostKey("down");
        ASSERT_TRUE(settleUntil([&] { return pill.callsOf("showRecording").size() > before; }));
        writeRecording(audio);
        run(length);
        hostKey("up");
    }
    // The provider the root's dictation controller reaches.
    AiProviderDouble& provider = rootProvider();
    void scriptTranscript(const std::string& text) {
        provider.script("stt", Endpoint::Transcriptions, {Answer::transcript(text)});
        provider.script("llm", Endpoint::ChatCompletions, {Answer::completion(text)});
    }
    std::size_t saidCount(const std::string& line) const { return std::size_t(std::count(said.begin(), said.end(), line)); }
};

} // namespace vesk::test
