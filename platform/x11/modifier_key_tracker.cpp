/*
 * Turns presses and releases of single keycodes into changes of whole modifier keys. press and
 * resync both go through release, which reports a key up only when its last held keycode goes.
 */
#include "platform/x11/modifier_key_tracker.h"

namespace vesk::platform {

bool ModifierKeyTracker::isHeld(ModifierKey key) const {
    for (const auto& [where, held] : _held)
        if (held == key) return true;
    return false;
}

std::vector<ModifierKeyChange> ModifierKeyTracker::press(int device, int keycode, ModifierKey key) {
    std::vector<ModifierKeyChange> changes;
    // Must come before isHeld: with the old entry still there the key would count as held and its
    // new press would go unreported.
    if (auto missed = release(device, keycode)) changes.push_back(*missed);
    const bool wasHeld = isHeld(key);
    _held[{device, keycode}] = key;
    if (!wasHeld) changes.push_back(ModifierKeyChange{key, true});
    return changes;
}

std::optional<ModifierKeyChange> ModifierKeyTracker::release(int device, int keycode) {
    const auto it = _held.find({device, keycode});
    if (it == _held.end()) return std::nullopt;
    const ModifierKey key = it->second;
    _held.erase(it);
    // With keycodes 50 and 62 held for one key, releasing 50 reports nothing and releasing 62
    // reports it up.
    if (isHeld(key)) return std::nullopt;
    return ModifierKeyChange{key, false};
}

std::vector<ModifierKeyChange> ModifierKeyTracker::resync(const std::function<bool(int keycode)>& isDown) {
    // Collected first, since release erases from the map being walked.
    std::vector<std::pair<int, int>> gone;
    for (const auto& [where, key] : _held)
        if (!isDown(where.second)) gone.push_back(where);
    std::vector<ModifierKeyChange> changes;
    for (const auto& [device, keycode] : gone)
        if (auto change = release(device, keycode)) changes.push_back(*change);
    return changes;
}

} // namespace vesk::platform
