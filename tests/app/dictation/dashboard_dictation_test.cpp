// The dashboard as the root view mounts it, the root shown offscreen so it paints: the session's
// key starts and stops dictations from the dashboard's first frame until it goes, the menu's
// language choice reaches the session only while a dashboard is there, and a finished file
// transcription brings Home back.
#include "dictation_fixture.h"
#include "root_provider.h"

#include "app/config/components/vesk_motion.h"
#include "app/config/routes/routes.h"
#include "app/main.h"
#include "app/repositories/auth_service.h"
#include "app/view/dashboard/dashboard_sidebar.h"
#include "app/view/dashboard/dashboard_view.h"
#include "app/view_model/controllers/config/config_controller.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/services/menu_bar_navigation_service.h"

#include "contract/voice_languages.h"
#include "engine/event_channel.h"
#include "engine/navigator.h"
#include "support/drain_events.h"

using namespace vesk;
using namespace vesk::test;

namespace {

class DashboardDictationTest : public DictationFixture {
protected:
    engine::EventChannel keyEvents{host, QStringLiteral("com.veskvoice/modifier_key_events")};
    engine::MethodChannel menu{host, QStringLiteral("menu_bar_navigation")};
    engine::MethodChannel files{host, QStringLiteral("file_transcription")};
    std::optional<engine::EventSink> keys;
    std::unique_ptr<MyApp> root;
    // What the host answers to prepareChunks.
    MethodResult chunkAnswer = MethodResult::success(engine::EncodableList{});

    void SetUp() override {
        DictationFixture::SetUp();
        keyEvents.setStreamHandler(
            [this](const EncodableValue&, engine::EventSink sink) -> std::optional<MethodResult> {
                keys = sink;
                return std::nullopt;
            });
        files.setMethodCallHandler([this](const MethodCall& call, engine::MethodResponder reply) {
            if (call.method == "prepareChunks") return reply.answer(chunkAnswer);
            reply.success();
        });
        MenuBarNavigationService::initialize(library);
    }
    void TearDown() override {
        root.reset();
        DictationFixture::TearDown();
    }

    // An account of its own, signed in, and the root view with its session loaded.
    void startRoot(const char* tag) {
        const AuthResponse account =
            finish(SupabaseService::instance().authService().createAccountWithEmail(tag, uniqueEmail(tag), kPassword));
        ASSERT_TRUE(account.session);
        uid = account.user->id();
        root = std::make_unique<MyApp>(nullptr);
        root->resize(1120, 760);
        ASSERT_TRUE(waitForService(
            [&] { return root->sessionController()->isLoaded() && root->sessionController()->hasSession(); }));
    }

    void settle() { vesk::test::drainEvents(&scheduler); }
    void show(const char* route) {
        root->navigator()->pushReplacement(
            Routes::generateInstantRoute(engine::RouteSettings{QString::fromLatin1(route), {}}));
        settle();
    }
    [[nodiscard]] DashboardView* dashboard() const {
        const engine::Route* route = root->navigator()->currentRoute();
        return route ? qobject_cast<DashboardView*>(route->page()) : nullptr;
    }
    // A new dashboard, past its first frame.
    DashboardView* showDashboard() {
        show("dashboard_view");
        EXPECT_TRUE(settleUntil([&] {
            scheduler.runUntilIdle();
            return dashboard() && dashboard()->isDictationConnected();
        }));
        scheduler.advance(HotKeyController::kKeyChangeCooldown);
        return dashboard();
    }

    // Presses and releases the key; how many recordings that asked the pill for.
    std::size_t pressAndRelease(const char* key = "ctrl_right") {
        if (!keys) return 0;
        const std::size_t before = pill.callsOf("showRecording").size();
        keys->success(EncodableMap{{"type", "down"}, {"key", key}});
        settleUntil([&] { return pill.callsOf("showRecording").size() > before; });
        scheduler.advance(HotKeyController::kTapLimit * 2);
        keys->success(EncodableMap{{"type", "up"}, {"key", key}});
        settle();
        // The host drops the recording; the next press starts from idle.
        pill.send("showIdle");
        settle();
        scheduler.advance(HotKeyController::kDoublePressWindow * 2);
        return pill.callsOf("showRecording").size() - before;
    }

    std::optional<std::string> storedLanguage() const {
        return vesk::testing::BackendEnvironment::shared().cluster().query(
            "vesk", "SELECT preferred_language FROM public.users WHERE id = '" + uid.toStdString() + "'");
    }
    // The menu's command as the host sends it, answered once the library has handled it.
    void chooseFromMenu(const std::string& code) {
        const MethodResult answer = finish(menu.invoke("changeLanguage", EncodableValue(code)));
        EXPECT_TRUE(answer.ok());
        settle();
    }
};

} // namespace

TEST_F(DashboardDictationTest, TheKeyWorksFromTheFirstFrameUntilTheDashboardGoesOncePerPressAcrossSignIns) {
    startRoot("Dash");
    // Mounted but never drawn: the window is not shown.
    show("dashboard_view");
    ASSERT_NE(dashboard(), nullptr);
    EXPECT_FALSE(dashboard()->isDictationConnected());
    // Even with the key watched, a press reaches no dictation before the first frame.
    root->hotKeyController()->updateHotKeys(root->sessionController()->user().hotKeySettings);
    ASSERT_TRUE(waitForService([&] { return keys.has_value(); }));
    scheduler.advance(HotKeyController::kKeyChangeCooldown);
    EXPECT_EQ(pressAndRelease(), 0u);
    EXPECT_TRUE(pill.callsOf("showProcessing").empty());
    EXPECT_TRUE(pill.callsOf("setHotkeyLabel").empty());

    root->show();
    ASSERT_TRUE(settleUntil([&] {
        scheduler.runUntilIdle();
        return dashboard()->isDictationConnected();
    }));
    ASSERT_FALSE(pill.callsOf("setHotkeyLabel").empty()) << "the key's label goes to the pill at attach";
    EXPECT_EQ(PillPeer::arg(pill.callsOf("setHotkeyLabel").back(), "hotkeyLabel"), "Ctrl Right");
    scheduler.advance(HotKeyController::kKeyChangeCooldown);
    EXPECT_EQ(pressAndRelease(), 1u);
    EXPECT_EQ(pill.callsOf("showProcessing").size(), 1u);

    // Signing out shows the sign-in screen, where the key starts nothing; each later dashboard
    // wires one bridge of its own.
    for (int round = 0; round < 2; ++round) {
        show("auth_view");
        EXPECT_EQ(pressAndRelease(), 0u) << "round " << round;
        showDashboard();
        EXPECT_EQ(pressAndRelease(), 1u) << "round " << round;
    }
}

TEST_F(DashboardDictationTest, AChangedKeyIsAppliedAndAnUnchangedOneIsNot) {
    startRoot("Keys");
    root->show();
    showDashboard();
    SessionController* session = root->sessionController();

    finish(session->updateHotKeySettings(session->user().hotKeySettings.copyWith(QStringLiteral("alt_right"))));
    settle();
    scheduler.advance(HotKeyController::kKeyChangeCooldown);
    EXPECT_EQ(pressAndRelease("alt_right"), 1u);
    EXPECT_EQ(pressAndRelease("ctrl_right"), 0u);

    // Saving the same key again starts no new key change: a press right after it still records.
    finish(session->updateHotKeySettings(session->user().hotKeySettings));
    settle();
    EXPECT_EQ(pressAndRelease("alt_right"), 1u);
}

TEST_F(DashboardDictationTest, TheMenuSetsTheLanguageOnlyWhileADashboardIsThereAndOnlyToAKnownCode) {
    startRoot("Lang");
    root->show();
    std::vector<QString> seen;
    QObject::connect(root->sessionController(), &SessionController::changed, root.get(),
                     [&] { seen.push_back(root->sessionController()->user().preferredLanguage); });
    const std::optional<std::string> before = storedLanguage();

    chooseFromMenu("fr");
    EXPECT_EQ(storedLanguage(), before) << "before any dashboard the command is ignored";

    // Each dashboard publishes the list the host's menu and the intro read.
    store.erase("available_languages");
    showDashboard();
    ASSERT_TRUE(store.count("available_languages"));
    const auto list = nlohmann::ordered_json::parse(store["available_languages"], nullptr, false);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), contract::voiceLanguages().size());
    EXPECT_EQ(list.front().dump(), R"({"name":"English","code":"en","flag":"🇺🇸"})");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const contract::VoiceLanguage& l = contract::voiceLanguages()[i];
        EXPECT_EQ(list[i], nlohmann::ordered_json({{"name", l.name}, {"code", l.code}, {"flag", l.flag}})) << i;
        EXPECT_NE(list[i]["code"], "auto");
    }

    struct Case {
        const char* code;
        const char* stored; // what the profile holds afterwards
    };
    for (const Case& c : {Case{"de", "de"}, Case{"xx", "de"}, Case{"de;DROP", "de"}, Case{"auto", "auto"}}) {
        chooseFromMenu(c.code);
        EXPECT_TRUE(waitForService([&] { return storedLanguage() == std::optional<std::string>(c.stored); }))
            << c.code;
        EXPECT_EQ(root->sessionController()->user().preferredLanguage, QString::fromLatin1(c.stored)) << c.code;
    }

    // Signed out, the sign-in screen shows: the profile left behind stays as it is.
    show("auth_view");
    EXPECT_TRUE(settleUntil([] { return !MenuBarNavigationService::instance().takesLanguage(); }))
        << "the dashboard that went takes its receiver along";
    chooseFromMenu("es");
    for (const char* refused : {"fr", "xx", "de;DROP", "es"})
        EXPECT_EQ(std::count(seen.begin(), seen.end(), QString::fromLatin1(refused)), 0) << refused;
    EXPECT_EQ(storedLanguage(), std::optional<std::string>("auto"));
}

TEST_F(DashboardDictationTest, AFileTranscribedWhileSettingsShowsBringsHomeBack) {
    AiProviderDouble& ai = rootProvider();
    ai.clearScripts();
    ai.setDefault("stt", Endpoint::Transcriptions, Answer::transcript("the quarterly figures look good"));
    ai.setDefault("llm", Endpoint::ChatCompletions, Answer::completion("The quarterly figures look good."));
    startRoot("Files");
    // The root's controllers read their chains from the backend's configuration.
    finish(ConfigController::instance().refreshAiConfig(true));
    root->show();
    DashboardView* view = showDashboard();
    ASSERT_NE(view, nullptr);
    view->sidebar()->item(DashboardView::settings)->click();
    settle();
    ASSERT_EQ(view->selectedIndex(), DashboardView::settings);
    ASSERT_EQ(view->tabStack()->index(), DashboardView::settings);

    engine::EncodableList chunks;
    for (int i = 0; i < 2; ++i) {
        const QString path = folder.filePath(QStringLiteral("veskvoice_chunk_dash_%1.m4a").arg(i));
        QFile chunk(path);
        ASSERT_TRUE(chunk.open(QIODevice::WriteOnly));
        chunk.write("chunk"); // the provider double reads none of it
        chunks.emplace_back(EncodableMap{{"seq", std::int64_t(i)}, {"filePath", EncodableValue(path)},
                                         {"durationSeconds", 1.5}});
    }
    chunkAnswer = MethodResult::success(std::move(chunks));
    QFile talk(folder.filePath(QStringLiteral("talk.mp3")));
    ASSERT_TRUE(talk.open(QIODevice::WriteOnly));
    talk.write(QByteArray(4321, 'x'));
    talk.close();
    files.invokeWithoutReply("transcribeFile", EncodableMap{{"filePath", EncodableValue(talk.fileName())}});
    ASSERT_TRUE(waitForService([&] {
        scheduler.runUntilIdle();
        return view->selectedIndex() == DashboardView::home;
    }));
    EXPECT_EQ(ai.requests("stt", Endpoint::Transcriptions).size(), 2u);
    EXPECT_EQ(view->tabStack()->index(), DashboardView::home);
    EXPECT_TRUE(view->sidebar()->item(DashboardView::home)->isSelected());
    EXPECT_FALSE(view->sidebar()->item(DashboardView::settings)->isSelected());
}
