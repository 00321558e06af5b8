// The pressed-key set of the X11 key monitor, from per-keycode presses and releases.
#include "platform/x11/modifier_key_tracker.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using vesk::platform::ModifierKey;
using vesk::platform::ModifierKeyTracker;

namespace {

// Two device ids that differ, for the rows where the same keycode is held on two keyboards at
// once.
constexpr int kKeyboard = 3, kSecondKeyboard = 9;
constexpr int kCtrlL = 37, kCtrlR = 105, kShiftL = 50, kShiftR = 62;

std::string text(ModifierKey key) {
    switch (key) {
    case ModifierKey::CtrlLeft: return "ctrl_left";
    case ModifierKey::CtrlRight: return "ctrl_right";
    case ModifierKey::ShiftLeft: return "shift_left";
    case ModifierKey::ShiftRight: return "shift_right";
    default: return "other";
    }
}

// One event fed to the tracker. A release carries no key: the tracker has to remember which key
// the keycode stood for when it was pressed. In 'R' and 'S' steps `key` is not looked at, and
// `down` matters only for 'S'.
struct Step {
    char what; // 'P' press, 'R' release, 'S' resync with the keycodes in `down` down
    int device;
    int keycode;
    ModifierKey key;
    std::set<int> down;
};

struct Row {
    const char* what;
    std::vector<Step> steps;
    // The expected changes in order, separated by spaces, with + for down and - for up.
    const char* changes;
};

// Every row ends with all keys up. The rows differ in how presses overlap, repeat or lose their
// release, and the tracker must still report downs and ups of a key in turn.
TEST(ModifierKeyTracker, EachKeyGoesDownAndUpOnceHoweverItsKeysOverlap) {
    using K = ModifierKey;
    const Row rows[] = {
        {"both Ctrl keys, the right one let go first",
         {{'P', kKeyboard, kCtrlL, K::CtrlLeft},
          {'P', kKeyboard, kCtrlR, K::CtrlRight},
          {'R', kKeyboard, kCtrlR},
          {'R', kKeyboard, kCtrlL}},
         "ctrl_left+ ctrl_right+ ctrl_right- ctrl_left-"},
        {"both Shift keys, the first one let go first",
         {{'P', kKeyboard, kShiftL, K::ShiftLeft},
          {'P', kKeyboard, kShiftR, K::ShiftRight},
          {'R', kKeyboard, kShiftL},
          {'R', kKeyboard, kShiftR}},
         "shift_left+ shift_right+ shift_left- shift_right-"},
        {"a second press of a held keycode means its release was missed",
         {{'P', kKeyboard, kCtrlR, K::CtrlRight}, {'P', kKeyboard, kCtrlR, K::CtrlRight}, {'R', kKeyboard, kCtrlR}},
         "ctrl_right+ ctrl_right- ctrl_right+ ctrl_right-"},
        {"a second press with the other Ctrl key held",
         {{'P', kKeyboard, kCtrlL, K::CtrlLeft},
          {'P', kKeyboard, kCtrlR, K::CtrlRight},
          {'P', kKeyboard, kCtrlR, K::CtrlRight},
          {'R', kKeyboard, kCtrlR},
          {'R', kKeyboard, kCtrlL}},
         "ctrl_left+ ctrl_right+ ctrl_right- ctrl_right+ ctrl_right- ctrl_left-"},
        {"a release of a key never seen down is nothing", {{'R', kKeyboard, kCtrlR}}, ""},
        {"one key held on two keyboards is up when both let go",
         {{'P', kKeyboard, kCtrlR, K::CtrlRight},
          {'P', kSecondKeyboard, kCtrlR, K::CtrlRight},
          {'R', kKeyboard, kCtrlR},
          {'R', kSecondKeyboard, kCtrlR}},
         "ctrl_right+ ctrl_right-"},
        {"a release that never came is found on the next look at the keyboard",
         {{'P', kKeyboard, kCtrlL, K::CtrlLeft},
          {'P', kKeyboard, kCtrlR, K::CtrlRight},
          {'S', 0, 0, K::Fn, {kCtrlR}},
          {'R', kKeyboard, kCtrlL},
          {'R', kKeyboard, kCtrlR}},
         "ctrl_left+ ctrl_right+ ctrl_left- ctrl_right-"},
        {"a look while both keys are down changes nothing",
         {{'P', kKeyboard, kCtrlL, K::CtrlLeft}, {'S', 0, 0, K::Fn, {kCtrlL}}, {'R', kKeyboard, kCtrlL}},
         "ctrl_left+ ctrl_left-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new tracker for each row, so no held key carries over.
        ModifierKeyTracker tracker;
        std::string changes;
        const auto note = [&changes](ModifierKey key, bool pressed) {
            if (!changes.empty()) changes += ' ';
            changes += text(key) + (pressed ? '+' : '-');
        };
        for (const Step& step : row.steps) {
            if (step.what == 'S') {
                // The tracker asks about keycodes through the callback and reports those it held
                // that are now up. In the row with only the right Ctrl down this gives
                // "ctrl_left-", and the left key's release that follows yields nothing.
                for (const auto& change : tracker.resync([&step](int keycode) { return step.down.contains(keycode); }))
                    note(change.key, change.pressed);
                continue;
            }
            if (step.what == 'P') {
                // A press can give no change, one or two. A second press of a held keycode gives
                // "ctrl_right- ctrl_right+", closing the missed release first; a press of the same
                // key on a second keyboard gives none.
                for (const auto& change : tracker.press(step.device, step.keycode, step.key))
                    note(change.key, change.pressed);
            } else if (const auto change = tracker.release(step.device, step.keycode)) {
                // A release gives at most one change. It is empty when the keycode was not held,
                // or when another keyboard still holds the key.
                note(change->key, change->pressed);
            }
        }
        EXPECT_EQ(changes, row.changes);
        // Checks the state as well as the reports: a keycode left behind would make a later press
        // look like a repeat.
        EXPECT_TRUE(tracker.empty());
    }
}

} // namespace
