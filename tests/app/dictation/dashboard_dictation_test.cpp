// The dashboard as the root view mounts it: the session's key starts and stops dictations
// while a dashboard is shown and not after, and the menu's language choice reaches the session.
#include "dictation_fixture.h"

#include "app/config/routes/routes.h"
#include "app/main.h"
#include "app/repositories/auth_service.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/services/menu_bar_navigation_service.h"

#include "engine/event_channel.h"
#include "engine/navigator.h"

using namespace vesk;
using namespace vesk::test;

namespace {

class DashboardDictationTest : public DictationFixture {
protected:
    engine::EventChannel keyEvents{host, QStringLiteral("com.veskvoice/modifier_key_events")};
    std::optional<engine::EventSink> keys;
    std::unique_ptr<MyApp> root;

    void SetUp() override {
        DictationFixture::SetUp();
        keyEvents.setStreamHandler(
            [this](const EncodableValue&, engine::EventSink sink) -> std::optional<MethodResult> {
                keys = sink;
                return std::nullopt;
            });
    }
    void TearDown() override {
        root.reset();
        DictationFixture::TearDown();
    }

    void settle() {
        for (int i = 0; i < 20; ++i) {
            scheduler.runUntilIdle();
            QCoreApplication::processEvents();
        }
    }
    void show(const char* route) {
        root->navigator()->pushReplacement(
            Routes::generateInstantRoute(engine::RouteSettings{QString::fromLatin1(route), {}}));
        settle();
    }
    std::size_t pressAndRelease() {
        const std::size_t before = pill.callsOf("showRecording").size();
        keys->success(EncodableMap{{"type", "down"}, {"key", "ctrl_right"}});
        settleUntil([&] { return pill.callsOf("showRecording").size() > before; });
        scheduler.advance(HotKeyController::kTapLimit * 2);
        keys->success(EncodableMap{{"type", "up"}, {"key", "ctrl_right"}});
        settle();
        // The host drops the recording; the next press starts from idle.
        pill.send("showIdle");
        settle();
        scheduler.advance(HotKeyController::kDoublePressWindow * 2);
        return pill.callsOf("showRecording").size() - before;
    }
};

} // namespace

TEST_F(DashboardDictationTest, TheSessionsKeyDrivesDictationWhileADashboardIsShownAndTheMenuSetsTheLanguage) {
    const AuthResponse account = finish(AuthService().createAccountWithEmail("Dash", uniqueEmail("Dash"), kPassword));
    ASSERT_TRUE(account.session);
    uid = account.user->id();
    root = std::make_unique<MyApp>(nullptr);
    ASSERT_TRUE(waitForService(
        [&] { return root->sessionController()->isLoaded() && root->sessionController()->hasSession(); }));

    show("dashboard_view");
    ASSERT_TRUE(waitForService([&] { return keys.has_value(); })) << "the dashboard watches the session's key";
    scheduler.advance(HotKeyController::kKeyChangeCooldown);
    EXPECT_EQ(pressAndRelease(), 1u);
    EXPECT_EQ(PillPeer::arg(pill.callsOf("setHotkeyLabel").back(), "hotkeyLabel"), "Ctrl Right");
    EXPECT_EQ(pill.callsOf("showProcessing").size(), 1u);

    // Signing out shows the sign-in screen: the key starts nothing there.
    show("auth_view");
    EXPECT_EQ(pressAndRelease(), 0u);

    // A later dashboard wires its own bridge, once.
    show("dashboard_view");
    EXPECT_EQ(pressAndRelease(), 1u);

    ASSERT_TRUE(MenuBarNavigationService::onChangeLanguage);
    MenuBarNavigationService::onChangeLanguage(QStringLiteral("de"));
    EXPECT_TRUE(waitForService([&] {
        return vesk::testing::BackendEnvironment::shared().cluster().query(
                   "vesk", "SELECT preferred_language FROM public.users WHERE id = '" + uid.toStdString() + "'")
               == std::optional<std::string>("de");
    }));
    EXPECT_EQ(root->sessionController()->user().preferredLanguage, QStringLiteral("de"));
}
