// The key monitor and the hot keys against a real X server, with key events sent through
// XTest by keycode.
#include "platform/x11/x11_global_hot_keys.h"
#include "platform/x11/x11_modifier_key_monitor.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/x_keyboard.h"

using vesk::engine::HotKeyCode;
using vesk::platform::ModifierKey;
using vesk::test::waitFor;

namespace {

// Gives each key the text that the expected sequences are written in. There is no default case, so
// a compiler that checks switches can point out a new key that has no name here.
std::string name(ModifierKey key) {
    switch (key) {
    case ModifierKey::CmdLeft: return "cmd_left";
    case ModifierKey::CmdRight: return "cmd_right";
    case ModifierKey::ShiftLeft: return "shift_left";
    case ModifierKey::ShiftRight: return "shift_right";
    case ModifierKey::AltLeft: return "alt_left";
    case ModifierKey::AltRight: return "alt_right";
    case ModifierKey::CtrlLeft: return "ctrl_left";
    case ModifierKey::CtrlRight: return "ctrl_right";
    case ModifierKey::Fn: return "fn";
    }
    return {};
}

class X11KeyMonitorTest : public ::testing::Test {
protected:
    vesk::test::XKeyboard keyboard;
    vesk::platform::X11ModifierKeyMonitor monitor;
    std::vector<std::string> seen; // "ctrl_right+" per press, "ctrl_right-" per release

    void SetUp() override {
        ASSERT_TRUE(keyboard.display());
        ASSERT_TRUE(monitor.start(
            [this](ModifierKey key, bool pressed) { seen.push_back(name(key) + (pressed ? "+" : "-")); }));
    }
    // Every event sent before it has been seen once Right Shift's press and release have.
    std::vector<std::string> afterMarker() {
        // Events on one connection stay in order, so the marker's release comes after everything
        // the test sent through this keyboard. Right Shift is therefore not free for a test's own
        // use.
        keyboard.tap(XK_Shift_R);
        EXPECT_TRUE(waitFor([this] { return !seen.empty() && seen.back() == "shift_right-"; }));
        auto out = seen;
        // Cuts off the marker's two entries: "ctrl_left+", "shift_right+", "shift_right-" becomes
        // "ctrl_left+". If the wait ran out there may be fewer than two, and the subtraction would
        // wrap around.
        if (out.size() >= 2) out.resize(out.size() - 2);
        // Emptied here, so each call returns what happened since the one before.
        seen.clear();
        return out;
    }
};

TEST_F(X11KeyMonitorTest, ReportsEachModifierByItsSide) {
    keyboard.tap(XK_Control_R);
    keyboard.tap(XK_Alt_R);
    keyboard.tap(XK_Super_L);
    EXPECT_EQ(afterMarker(), (std::vector<std::string>{"ctrl_right+", "ctrl_right-", "alt_right+", "alt_right-",
                                                       "cmd_left+", "cmd_left-"}));
    EXPECT_FALSE(monitor.isAvailable(ModifierKey::Fn));
    EXPECT_TRUE(monitor.isAvailable(ModifierKey::CtrlRight));
}

TEST_F(X11KeyMonitorTest, OtherKeysAreNotReported) {
    // Caps Lock counts as a modifier for X but is not among the reported keys.
    for (const KeySym key : {XK_a, XK_F5, XK_Caps_Lock, XK_space}) keyboard.tap(key);
    keyboard.tap(XK_Caps_Lock); // back off
    EXPECT_TRUE(afterMarker().empty());
}

TEST_F(X11KeyMonitorTest, BothControlKeysTogetherEndWithTheirOwnReleases) {
    // Both keys stand for the same Control bit in the X modifier state, so that bit stays on after
    // the first release. The sequence comes out right only if each key is followed by itself.
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Control_R);
    keyboard.release(XK_Control_R);
    keyboard.release(XK_Control_L);
    EXPECT_EQ(afterMarker(), (std::vector<std::string>{"ctrl_left+", "ctrl_right+", "ctrl_right-", "ctrl_left-"}));
}

TEST_F(X11KeyMonitorTest, AReleaseDuringAnotherProgramsGrabStillEndsTheKey) {
    keyboard.press(XK_Control_R);
    // The press has to be reported before the grab begins, or the test would not show a release
    // that is missed.
    ASSERT_TRUE(waitFor([this] { return seen == std::vector<std::string>{"ctrl_right+"}; }));
    vesk::test::XKeyboard grabber;
    ASSERT_EQ(XGrabKeyboard(grabber.display(), DefaultRootWindow(grabber.display()), False, GrabModeAsync,
                            GrabModeAsync, CurrentTime),
              GrabSuccess);
    // Makes the server handle the grab before the release is sent over the other connection.
    XSync(grabber.display(), False);
    keyboard.release(XK_Control_R);
    XUngrabKeyboard(grabber.display(), CurrentTime);
    XSync(grabber.display(), False);
    // This key is not reported itself; it is ordinary typing after the grab has ended, and the
    // missed release has to be out before the marker.
    keyboard.tap(XK_a);
    EXPECT_EQ(afterMarker(), (std::vector<std::string>{"ctrl_right+", "ctrl_right-"}));
}

TEST_F(X11KeyMonitorTest, AKeyHeldAcrossAStopReportsNoRelease) {
    keyboard.press(XK_Control_L);
    ASSERT_TRUE(waitFor([this] { return seen == std::vector<std::string>{"ctrl_left+"}; }));
    monitor.stop();
    // Drops the press that was reported before the stop, so what is left afterwards belongs to the
    // second start alone.
    seen.clear();
    ASSERT_TRUE(
        monitor.start([this](ModifierKey key, bool pressed) { seen.push_back(name(key) + (pressed ? "+" : "-")); }));
    // The restarted monitor has reported no press for this key, so its release would have nothing
    // to end.
    keyboard.release(XK_Control_L);
    EXPECT_TRUE(afterMarker().empty());
}

// The paste keystroke's Ctrl and the user's next press of the dictation key a moment later,
// from another client while the monitor is busy with the first: whenever the press lands
// around the monitor's look at the keyboard state, it must stay down.
TEST_F(X11KeyMonitorTest, AKeyPressedJustAfterAnotherModifiersKeystrokeStaysDown) {
    const int control = keyboard.keycode(XK_Control_L), v = keyboard.keycode(XK_v);
    const int dictationKey = keyboard.keycode(XK_Control_R);
    // The delay is 10 * (round % 15) microseconds, from 0 to 140 in steps of 10. In 150 rounds
    // each delay is tried ten times.
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::thread user([&] {
            // The thread opens its own connection, which makes it another client to the server and
            // keeps the fixture's connection on its own thread.
            vesk::test::XKeyboard other;
            Display* d = other.display();
            for (const auto& [code, down] : {std::pair{control, true}, {v, true}, {v, false}, {control, false}})
                XTestFakeKeyEvent(d, unsigned(code), down ? True : False, CurrentTime);
            // Sends the four events without waiting for the server, so the delay below starts
            // right behind them.
            XFlush(d);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10 * (round % 15));
            // A busy wait, because a sleep is too coarse for tens of microseconds.
            while (std::chrono::steady_clock::now() < until) {}
            XTestFakeKeyEvent(d, unsigned(dictationKey), True, CurrentTime);
            // Returns once the server has taken the press, before this connection goes out of
            // scope.
            XSync(d, False);
        });
        EXPECT_TRUE(waitFor([this] { return !seen.empty() && seen.back() == "ctrl_right+"; }));
        user.join();
        // A release reported by mistake would stand here as "ctrl_right-" after the last press,
        // ahead of the marker.
        EXPECT_EQ(afterMarker(), (std::vector<std::string>{"ctrl_left+", "ctrl_left-", "ctrl_right+"}));
        // Brings the key up again so that the next round starts from the same state.
        keyboard.release(XK_Control_R);
        EXPECT_EQ(afterMarker(), std::vector<std::string>{"ctrl_right-"});
        // Ends at the first bad round, as the rest would repeat the same failure.
        if (HasFailure()) break;
    }
}

class X11HotKeysTest : public ::testing::Test {
protected:
    vesk::test::XKeyboard keyboard;
    vesk::platform::X11GlobalHotKeys hotKeys;
    // True for a press and false for a release, in the order they came.
    std::vector<bool> seen;

    void TearDown() override {
        // Lock states live in the server and outlast the test's client, so they are switched off
        // before the next test.
        keyboard.lock(LockMask | keyboard.numLockMask(), false);
        hotKeys.releaseAll();
    }
    // Another client's grab of the key under the modifiers: whether the server let it have it.
    static bool othersCanGrab(int keycode, unsigned modifiers) {
        // The probe has to be a different client, because the server refuses a key grab when
        // someone else holds the same combination.
        vesk::test::XKeyboard other;
        // Static because an Xlib error handler is a plain function pointer and cannot capture. It
        // keeps its value between calls and is reset for each one.
        static bool refused;
        refused = false;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            refused = true;
            return 0;
        });
        XGrabKey(other.display(), keycode, modifiers, DefaultRootWindow(other.display()), False, GrabModeAsync,
                 GrabModeAsync);
        // XGrabKey has no reply and its error comes later. The sync brings it in while this
        // handler is still set; restoring the old one first would send the error there.
        XSync(other.display(), False);
        XSetErrorHandler(previous);
        return !refused;
    }
};

TEST_F(X11HotKeysTest, TheKeyIsTakenInEveryLockStateAndFiresInEach) {
    const auto grab = hotKeys.grab(HotKeyCode::F5, [this](bool pressed) { seen.push_back(pressed); });
    ASSERT_TRUE(grab.ok()) << grab.error.toStdString();
    const unsigned numLock = keyboard.numLockMask();
    // Without a Num Lock modifier the four variants would collapse into two.
    ASSERT_NE(numLock, 0u);
    const int f5 = keyboard.keycode(XK_F5);
    // X matches a grab's modifiers exactly, so a grab for no modifiers is silent while Caps Lock
    // is on. Each combination of the two locks needs its own.
    for (const unsigned variant : {0u, unsigned(LockMask), numLock, LockMask | numLock}) {
        SCOPED_TRACE(variant);
        EXPECT_FALSE(othersCanGrab(f5, variant));
        // Both locks are cleared before the wanted ones are set, so no variant inherits the state
        // of the one before.
        keyboard.lock(LockMask | numLock, false);
        keyboard.lock(variant, true);
        seen.clear();
        keyboard.tap(XK_F5);
        EXPECT_TRUE(waitFor([this] { return seen.size() == 2; }));
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    }
    EXPECT_EQ(vesk::platform::X11GlobalHotKeys::lockVariants(numLock),
              (std::vector<unsigned>{0u, unsigned(LockMask), numLock, LockMask | numLock}));
}

TEST_F(X11HotKeysTest, AHeldKeyGivesOnePressAndOneRelease) {
    ASSERT_TRUE(hotKeys.grab(HotKeyCode::F8, [this](bool pressed) { seen.push_back(pressed); }).ok());
    // A press of a key already down is the server's auto-repeat.
    for (int i = 0; i < 4; ++i) keyboard.press(XK_F8);
    keyboard.release(XK_F8);
    keyboard.tap(XK_F8);
    EXPECT_TRUE(waitFor([this] { return seen.size() >= 4; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

TEST_F(X11HotKeysTest, AKeyAnotherProgramHoldsIsRefusedAndLeftAlone) {
    vesk::test::XKeyboard other;
    const int f6 = keyboard.keycode(XK_F6);
    // The other client takes F6 without modifiers and leaves the lock variants free, so a grab of
    // all variants can succeed in part.
    XGrabKey(other.display(), f6, 0, DefaultRootWindow(other.display()), False, GrabModeAsync, GrabModeAsync);
    XSync(other.display(), False);

    const auto refused = hotKeys.grab(HotKeyCode::F6, [](bool) {});
    EXPECT_FALSE(refused.ok());
    // BadAccess is the X error for a combination that another client has grabbed.
    EXPECT_NE(refused.error.indexOf(QStringLiteral("BadAccess")), -1) << refused.error.toStdString();

    // The other client lets go first, so a refusal in the loop below would point to a variant the
    // failed grab had kept.
    XUngrabKey(other.display(), f6, 0, DefaultRootWindow(other.display()));
    XSync(other.display(), False);
    for (const unsigned variant : vesk::platform::X11GlobalHotKeys::lockVariants(keyboard.numLockMask()))
        EXPECT_TRUE(othersCanGrab(f6, variant)) << "a refusal keeps no variant: " << variant;
}

// xmodmap moves F7 to another key: the grab follows the symbol, and the old key is free.
TEST_F(X11HotKeysTest, AKeyboardMappingChangeMovesTheGrabToTheKeyWithTheSymbol) {
    if (QStandardPaths::findExecutable(QStringLiteral("xmodmap")).isEmpty()) GTEST_SKIP() << "no xmodmap";
    ASSERT_TRUE(hotKeys.grab(HotKeyCode::F7, [this](bool pressed) { seen.push_back(pressed); }).ok());
    const int f7 = keyboard.keycode(XK_F7);
    int spare = 0;
    int min = 0, max = 0;
    XDisplayKeycodes(keyboard.display(), &min, &max);
    // Searches from the highest keycode down for one without a symbol. Zero can stand for none
    // found, because X keycodes start at 8.
    for (int code = max; code >= min && !spare; --code)
        if (XkbKeycodeToKeysym(keyboard.display(), KeyCode(code), 0, 0) == NoSymbol) spare = code;
    ASSERT_NE(spare, 0) << "a keycode without a symbol";
    // Empties the first keycode and gives F7 to the second in one run. The result is the exit code
    // of xmodmap, 0 on success.
    const auto xmodmap = [](int from, int to) {
        return QProcess::execute(QStringLiteral("xmodmap"),
                                 {QStringLiteral("-e"), QStringLiteral("keycode %1 =").arg(from), QStringLiteral("-e"),
                                  QStringLiteral("keycode %1 = F7").arg(to)});
    };
    ASSERT_EQ(xmodmap(f7, spare), 0);
    // The hot keys have to hear of the new mapping first, so this waits until the spare key is
    // taken. The result is kept and not asserted at once, because leaving here would skip the step
    // that restores the mapping.
    const bool moved = waitFor([&] { return !othersCanGrab(spare, 0); });
    // Taps by keycode, since the point is which physical key fires and not which symbol it has.
    const auto tapCode = [this](int code) {
        XTestFakeKeyEvent(keyboard.display(), unsigned(code), True, CurrentTime);
        XTestFakeKeyEvent(keyboard.display(), unsigned(code), False, CurrentTime);
        XSync(keyboard.display(), False);
    };
    if (moved) {
        EXPECT_TRUE(othersCanGrab(f7, 0)) << "the old key is free";
        tapCode(spare);
        EXPECT_TRUE(waitFor([this] { return seen.size() == 2; }));
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    }
    ASSERT_EQ(xmodmap(spare, f7), 0) << "the keyboard as it was";
    EXPECT_TRUE(moved) << "the grab moved to the key with the symbol";
    // The grab has to follow the symbol back before the tap, or the key would be pressed while
    // nobody holds it.
    ASSERT_TRUE(waitFor([&] { return !othersCanGrab(f7, 0); })) << "and back";
    seen.clear();
    tapCode(f7);
    EXPECT_TRUE(waitFor([this] { return seen.size() == 2; }));
}

TEST_F(X11HotKeysTest, ReleasedKeysAreFreeAndKeysX11LacksAreRefused) {
    const auto grab = hotKeys.grab(HotKeyCode::KeyQ, [](bool) {});
    ASSERT_TRUE(grab.ok());
    // Releasing goes by the id from the grab and not by the key.
    hotKeys.release(grab.id);
    EXPECT_TRUE(othersCanGrab(keyboard.keycode(XK_q), 0));
    // Fn and Unidentified are refused through the result, in the same way as a key that another
    // program holds.
    EXPECT_FALSE(hotKeys.grab(HotKeyCode::Fn, [](bool) {}).ok());
    EXPECT_FALSE(hotKeys.grab(HotKeyCode::Unidentified, [](bool) {}).ok());
}

} // namespace
