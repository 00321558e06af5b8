// The modifier-key plug-in in the running host (headless platform) on the fake clock: the
// library's end of its channels, the keys the platform reports, the log; the hot-key plug-in.
#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/hot_keys.h"
#include "host/host_application.h"
#include "host/channels/modifier_key_plugin.h"
#include "platform/headless/headless_platform.h"
#include "platform/single_instance.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QCoroTask>

#include <gtest/gtest.h>

using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using platform::ModifierKey;

namespace {

// Nothing in the host moves until the fake clock runs, so each helper that acts on it ends with
// runUntilIdle() and a test can check results straight after. The members are destroyed in reverse
// order: the subscription goes before the host, and the host before the platform and the scheduler
// it was built on.
class ModifierKeyPluginTest : public ::testing::Test {
protected:
    engine::FakeScheduler scheduler;
    platform::HeadlessPlatform platform;
    std::unique_ptr<host::HostApplication> host;
    std::optional<engine::EventSubscription> subscription;
    std::vector<std::string> events; // "down alt_right"

    void SetUp() override {
        host = std::make_unique<host::HostApplication>(platform, scheduler, QStringLiteral("/nonexistent/assets"));
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
    }
    platform::HeadlessModifierKeyMonitor& keys() { return platform.modifierKeys(); }
    void listen() {
        engine::EventChannel channel(host->engine().libraryMessenger(),
                                     QStringLiteral("com.veskvoice/modifier_key_events"));
        // An event is a map whose "type" and "key" are both read as strings and joined by a space.
        // The callback appends to the fixture's list, which is not cleared on a second listen(),
        // so a test sees the events of all its listening periods in one sequence.
        subscription = channel.listen({}, [this](const EncodableValue& event) {
            const auto& map = std::get<EncodableMap>(event.variant());
            events.push_back(std::get<std::string>(engine::lookup(map, "type")->variant()) + ' '
                             + std::get<std::string>(engine::lookup(map, "key")->variant()));
        });
        scheduler.runUntilIdle();
    }
    void cancel() {
        // Needs an earlier listen(), since the optional is dereferenced unchecked.
        subscription->cancel();
        scheduler.runUntilIdle();
    }
    void key(ModifierKey k, bool pressed) {
        pressed ? keys().press(k) : keys().release(k);
        scheduler.runUntilIdle();
    }
};

TEST_F(ModifierKeyPluginTest, ListeningStartsTheMonitorAndEachSideReportsItsPressAndRelease) {
    // Both conditions are set before listening because their warnings are part of the start: in
    // the expected log they stand ahead of the "Started" line. Neither one keeps the monitor from
    // starting.
    platform.permissions().setAccessibilityTrusted(false);
    keys().setAvailable(ModifierKey::Fn, false);
    // Opened before listen(), so that the start's own lines are captured too.
    LogCapture capture;
    listen();
    key(ModifierKey::AltRight, true);
    // A second press of a key already held is dropped: the log and the events both show a single
    // DOWN for the two presses.
    key(ModifierKey::AltRight, true);
    key(ModifierKey::AltRight, false);
    // This key was never pressed, so its release leaves no trace in the log or in the events.
    key(ModifierKey::ShiftLeft, false);
    EXPECT_EQ(capture.take(), "[ModifierKeyPlugin] ⚠️ Accessibility permissions are required for global hotkeys.\n"
                              "[ModifierKeyPlugin] fn cannot be seen on this desktop; it sends no events\n"
                              "[ModifierKeyPlugin] ✅ Started listening for modifier keys (global and local)\n"
                              "[ModifierKeyPlugin] alt_right DOWN\n"
                              "[ModifierKeyPlugin] alt_right UP\n");
    EXPECT_EQ(events, (std::vector<std::string>{"down alt_right", "up alt_right"}));
    EXPECT_EQ(keys().startCount(), 1);
}

TEST_F(ModifierKeyPluginTest, CancellingForgetsTheHeldKeys) {
    listen();
    // Left held on purpose when listening ends, to see whether the plug-in still remembers it
    // afterwards.
    key(ModifierKey::CtrlRight, true);
    cancel();
    EXPECT_FALSE(keys().isRunning());
    EXPECT_TRUE(host->delegate().modifierKeyPlugin()->pressedModifiers().empty());
    listen();
    // The new listening period never saw this key go down, so its release is dropped. Had the held
    // set survived the cancel, "up ctrl_right" would stand between the two expected events. The
    // press after it shows that events flow again.
    key(ModifierKey::CtrlRight, false);
    key(ModifierKey::CmdLeft, true);
    EXPECT_EQ(events, (std::vector<std::string>{"down ctrl_right", "down cmd_left"}));
    EXPECT_EQ(keys().startCount(), 2);
}

TEST_F(ModifierKeyPluginTest, TheControlChannelStartsAndStopsTheMonitorWithoutAListener) {
    engine::MethodChannel control(host->engine().libraryMessenger(), QStringLiteral("com.veskvoice/modifier_key"));
    const auto call = [&](const char* method) {
        // The task is a coroutine; waitFor() runs an event loop until the reply is there, which
        // lets the test read the result as a plain value.
        auto task = control.invoke(method);
        return QCoro::waitFor(task);
    };
    EXPECT_EQ(call("startListening").value, EncodableValue(true));
    EXPECT_TRUE(keys().isRunning());
    key(ModifierKey::Fn, true);
    // The held set is kept by the monitor's reports alone: with no event listener the press is
    // still remembered, while the fixture's event list stays empty.
    EXPECT_EQ(host->delegate().modifierKeyPlugin()->pressedModifiers(), std::set<QString>{QStringLiteral("fn")});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(call("stopListening").value, EncodableValue(true));
    EXPECT_FALSE(keys().isRunning());
    // An unknown method name is answered as not implemented, which is distinct from a reply
    // carrying false.
    EXPECT_TRUE(call("restart").isNotImplemented());
}

TEST_F(ModifierKeyPluginTest, TheHotKeyPluginReportsARefusalAndReplacesAnIdentifiersKey) {
    const auto hotKeys = host->engine().plugins().find<engine::HotKeys>();
    ASSERT_TRUE(hotKeys);
    int downs = 0, ups = 0;
    // The callbacks count through references to the locals above, and the same registration object
    // is used twice, so both calls carry the identifier "id-1".
    engine::HotKeyRegistration f5{"id-1", engine::HotKeyCode::F5, [&] { ++downs; }, [&] { ++ups; }};
    EXPECT_EQ(hotKeys->registerHotKey(f5), std::nullopt);
    // Only the key changes. Registering "id-1" again must let go of F5 before or after taking F6:
    // the grabbed list holds F6 alone, not both.
    f5.key = engine::HotKeyCode::F6;
    EXPECT_EQ(hotKeys->registerHotKey(f5), std::nullopt);
    EXPECT_EQ(platform.hotKeys().grabbedKeys(), std::vector<engine::HotKeyCode>{engine::HotKeyCode::F6});
    platform.hotKeys().press(engine::HotKeyCode::F6);
    platform.hotKeys().releaseKey(engine::HotKeyCode::F6);
    EXPECT_EQ(std::pair(downs, ups), std::pair(1, 1));

    // From here the platform turns down F7 with this text. The same text must come back as the
    // error of registerHotKey(), where std::nullopt stands for success, and also appear in the log
    // behind its prefix.
    platform.hotKeys().refuse(engine::HotKeyCode::F7, QStringLiteral("another program holds the key (BadAccess)"));
    LogCapture capture;
    EXPECT_EQ(hotKeys->registerHotKey({"id-2", engine::HotKeyCode::F7, {}, {}}),
              std::optional<std::string>("another program holds the key (BadAccess)"));
    EXPECT_EQ(capture.take(), "[HotKeys] Could not register the hot key: another program holds the key (BadAccess)\n");
    hotKeys->unregisterAll();
    EXPECT_TRUE(platform.hotKeys().grabbedKeys().empty());
}

} // namespace
