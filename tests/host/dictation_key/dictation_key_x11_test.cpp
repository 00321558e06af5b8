// The dictation key end to end on Xvfb: keys sent through XTest by keycode, seen by the X11
// key monitor, sent by the running host's modifier-key plug-in on its channel, turned into
// modes by the library's ModifierKeyService and HotKeyController, and into a scripted
// dictation's calls to a scripted pill by the bridge. Virtual time between the keys.
#include "app/models/hot_key_settings.h"
#include "app/view_model/controllers/dictation/dictation_hotkey_bridge.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/services/modifier_key_service.h"
#include "app/view_model/services/native_service.h"
#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "host/host_application.h"
#include "host/channels/modifier_key_plugin.h"
#include "platform/single_instance.h"
#include "platform/x11/x11_modifier_key_monitor.h"
#include "support/headless_desktop.h"
#include "support/log_capture.h"
#include "support/scripted_dictation.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include "support/x_keyboard.h"

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// The headless desktop, except that the modifier keys are watched on the X server.
class KeysOnX11 final : public test::HeadlessDesktop {
public:
    // Replaces only the source of modifier keys; the rest of the desktop stays headless.
    [[nodiscard]] platform::ModifierKeyMonitor& modifierKeys() override { return _keys; }

private:
    platform::X11ModifierKeyMonitor _keys;
};

// Members are destroyed in reverse order, so the scheduler and the desktop, declared first,
// outlive the host that was given them, and the host outlives the channel and the dictation built
// on its messengers.
class DictationKeyOnX11 : public ::testing::Test {
protected:
    engine::FakeScheduler scheduler;
    KeysOnX11 desktop;
    std::unique_ptr<host::HostApplication> host;
    std::unique_ptr<engine::MethodChannel> pill;
    std::vector<std::string> pillCalls;
    std::unique_ptr<test::ScriptedDictation> dictation;
    std::unique_ptr<HotKeyController> hotKeys;
    DictationHotkeyBridge bridge;
    test::XKeyboard keyboard;

    void SetUp() override {
        ASSERT_TRUE(keyboard.display());
        // Granted before the host starts, so the permission is already there when the start runs.
        desktop.permissions().setAccessibilityTrusted(true);
        host = std::make_unique<host::HostApplication>(desktop, scheduler, QStringLiteral("/nonexistent/assets"));
        // The path names no library file; the test plays the library's side itself through
        // libraryMessenger().
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
        // A scripted pill in place of the host's: records each call, recording always starts.
        pill = std::make_unique<engine::MethodChannel>(host->engine().messenger(), QStringLiteral("dictation_overlay"));
        pill->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
            std::string text = call.method;
            // A call that carries "enabled" is recorded with its value, as in "setHandsFree off".
            // The value must be a bool, since the pointer is dereferenced unchecked.
            if (const auto* enabled = engine::lookup(call.arguments, "enabled"))
                text += *enabled->getIf<bool>() ? " on" : " off";
            pillCalls.push_back(text);
            reply.success(call.method == "showRecording" ? EncodableValue(true) : EncodableValue());
        });

        engine::BinaryMessenger& library = host->engine().libraryMessenger();
        // The messenger is shared by the whole process, so it is set before the controllers are
        // built and taken back in TearDown, before the host goes away.
        NativeService::setMessenger(&library);
        dictation = std::make_unique<test::ScriptedDictation>(library);
        hotKeys = std::make_unique<HotKeyController>(host->engine().plugins().find<engine::HotKeys>(),
                                                     ModifierKeyService::instance(), scheduler);
        bridge.attach(dictation.get(), hotKeys.get(), [] { return QStringLiteral("ctrl_right"); });
        // Choosing the key and draining the scheduler is what should get the X11 monitor running,
        // which the assertion below confirms.
        hotKeys->updateHotKeys(HotKeySettings{QStringLiteral("ctrl_right")});
        scheduler.runUntilIdle();
        ASSERT_TRUE(desktop.modifierKeys().isRunning());
        // Moves past the pause that follows a change of key, so that the first press of a test
        // counts. The calls recorded up to here belong to the set-up and are dropped.
        scheduler.advance(HotKeyController::kKeyChangeCooldown);
        pillCalls.clear();
    }
    void TearDown() override {
        // The bridge holds plain pointers to the dictation and the controller, so it lets go
        // before the controller is destroyed. Tasks still queued then run while the messenger is
        // set.
        bridge.detach();
        hotKeys.reset();
        scheduler.runUntilIdle();
        NativeService::setMessenger(nullptr);
    }

    [[nodiscard]] const std::set<QString>& held() const {
        return host->delegate().modifierKeyPlugin()->pressedModifiers();
    }
    // The key's event has reached the host's plug-in; the library has handled it on return.
    void pressRightCtrl() {
        keyboard.press(XK_Control_R);
        // The X event arrives in real time, so this wait uses the real clock; what follows from it
        // runs on the virtual one.
        ASSERT_TRUE(test::waitFor([this] { return held().contains(QStringLiteral("ctrl_right")); }));
        scheduler.runUntilIdle();
    }
    void releaseRightCtrl() {
        keyboard.release(XK_Control_R);
        // Waits for an empty set, not just for this key to leave it, so a test cannot go on with
        // another modifier still held.
        ASSERT_TRUE(test::waitFor([this] { return held().empty(); }));
        scheduler.runUntilIdle();
    }
};

TEST_F(DictationKeyOnX11, RightCtrlHeldThenReleasedIsOneHoldDictation) {
    pressRightCtrl();
    // Virtual time, so the long hold costs no real waiting. It is far above the 100 ms presses
    // that make a double press below.
    scheduler.advance(1500ms);
    releaseRightCtrl();
    scheduler.advance(1s);
    EXPECT_EQ(pillCalls, (std::vector<std::string>{"showRecording", "setHandsFree off", "showProcessing"}));
    EXPECT_EQ(hotKeys->mode(), RecordingMode::idle);
}

TEST_F(DictationKeyOnX11, ALetterKeyGivesNothingAndNoLogLine) {
    // A raw listener sees every event that reaches the library: the marker's, nothing else.
    std::vector<std::pair<QString, QString>> reached;
    int owner = 0;
    // The address of the local is only an identity, used again to clear the listener.
    ModifierKeyService::instance().setRawListener(
        &owner, [&](const QString& k, const QString& t) { reached.emplace_back(k, t); });
    LogCapture capture;
    keyboard.tap(XK_a);
    // The marker: the server delivers keys in order, so once Shift has arrived, an event for the
    // letter would have arrived before it.
    keyboard.tap(XK_Shift_R);
    const bool markerArrived = test::waitFor([&] {
        scheduler.runUntilIdle();
        return reached.size() >= 2;
    });
    const std::string log = capture.take();
    // Cleared before the assertion, which may leave the test early; the service outlives it, and
    // the listener refers to locals.
    ModifierKeyService::instance().clearRawListener(&owner);
    ASSERT_TRUE(markerArrived);
    EXPECT_EQ(reached, (std::vector<std::pair<QString, QString>>{{"shift_right", "down"}, {"shift_right", "up"}}));
    EXPECT_EQ(log, "[ModifierKeyPlugin] shift_right DOWN\n[ModifierKeyPlugin] shift_right UP\n");
    EXPECT_TRUE(pillCalls.empty());
}

TEST_F(DictationKeyOnX11, ADoublePressIsHandsFreeAndTheNextPressEndsIt) {
    pressRightCtrl();
    scheduler.advance(100ms);
    releaseRightCtrl();
    scheduler.advance(100ms);
    // The second press comes 100 ms after the first release and joins the recording already under
    // way: there is one showRecording, and hands-free is switched on. The five seconds after the
    // release show that letting go no longer ends it.
    pressRightCtrl();
    scheduler.advance(100ms);
    releaseRightCtrl();
    scheduler.advance(5s);
    EXPECT_EQ(hotKeys->mode(), RecordingMode::handsFree);
    EXPECT_EQ(pillCalls, (std::vector<std::string>{"showRecording", "setHandsFree off", "setHandsFree on"}));

    // In hands-free mode a short press is enough to end the recording, with no hold and no second
    // press.
    pressRightCtrl();
    releaseRightCtrl();
    scheduler.advance(1s);
    EXPECT_EQ(pillCalls,
              (std::vector<std::string>{"showRecording", "setHandsFree off", "setHandsFree on", "showProcessing"}));
    EXPECT_EQ(hotKeys->mode(), RecordingMode::idle);
}

} // namespace
