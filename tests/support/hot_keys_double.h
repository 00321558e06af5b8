/*
 * Keeps registrations in a map and runs their callbacks when a test calls press() or release().
 */
#pragma once

#include "engine/plugins/hot_keys.h"

#include <map>
#include <string>
#include <vector>

namespace vesk::test {

// The host's hot keys in memory: registrations by identifier, refusals the test scripts,
// presses the test makes.
struct HotKeysDouble : engine::HotKeys {
    std::map<std::string, engine::HotKeyRegistration> registered;
    // Error text by key, filled in by the test.
    std::map<engine::HotKeyCode, std::string> refusals;
    int clears = 0;

    std::optional<std::string> registerHotKey(engine::HotKeyRegistration registration) override {
        // A refused key changes nothing: an earlier registration under the same identifier stays.
        // Otherwise the new one replaces it.
        if (auto refused = refusals.find(registration.key); refused != refusals.end()) return refused->second;
        registered[registration.identifier] = std::move(registration);
        return std::nullopt;
    }
    void unregisterHotKey(const std::string& identifier) override { registered.erase(identifier); }
    void unregisterAll() override {
        ++clears;
        registered.clear();
    }

    // Ordered by identifier; a key registered under two identifiers appears twice.
    [[nodiscard]] std::vector<engine::HotKeyCode> keys() const {
        std::vector<engine::HotKeyCode> out;
        for (const auto& [id, r] : registered) out.push_back(r.key);
        return out;
    }
    void press(engine::HotKeyCode key) { each(key, true); }
    void release(engine::HotKeyCode key) { each(key, false); }

private:
    void each(engine::HotKeyCode key, bool down) {
        // Callbacks are copied out first, since one may register or unregister and so change the
        // map. One removed during the same press still runs.
        std::vector<std::function<void()>> calls;
        for (const auto& [id, r] : registered)
            if (r.key == key) calls.push_back(down ? r.onKeyDown : r.onKeyUp);
        for (const auto& call : calls)
            if (call) call();
    }
};

} // namespace vesk::test
