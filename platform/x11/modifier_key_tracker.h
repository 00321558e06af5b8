#pragma once

#include "platform/modifier_key_monitor.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::platform {

struct ModifierKeyChange {
    ModifierKey key;
    bool pressed;
    friend bool operator==(const ModifierKeyChange&, const ModifierKeyChange&) = default;
};

// Which modifier keys are held, from the presses and releases of each keycode on each
// keyboard: a key is down while any of its keycodes is, so two keys of one kind held together
// (or one key on two keyboards) end with their own releases, never stuck.
class ModifierKeyTracker {
public:
    // The key's changes: down, if the press made it go down. A press of a keycode already held
    // means its release never reached us (the server sends no repeats of a modifier): it goes
    // up and down again.
    [[nodiscard]] std::vector<ModifierKeyChange> press(int device, int keycode, ModifierKey key);
    [[nodiscard]] std::optional<ModifierKeyChange> release(int device, int keycode);
    // Releases every held keycode that the keyboard state no longer shows down: a release
    // that never reached us (another program's grab, a switch of virtual terminal).
    [[nodiscard]] std::vector<ModifierKeyChange> resync(const std::function<bool(int keycode)>& isDown);
    [[nodiscard]] bool empty() const { return _held.empty(); }
    void clear() { _held.clear(); }

private:
    [[nodiscard]] bool isHeld(ModifierKey key) const;
    std::map<std::pair<int, int>, ModifierKey> _held; // (device, keycode) → the key at its press
};

} // namespace vesk::platform
