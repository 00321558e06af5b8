#pragma once

#include "platform/global_hot_keys.h"

#include <map>
#include <set>
#include <vector>

namespace vesk::platform {

// Keeps the grabs in memory; the test presses the keys and scripts refusals.
class HeadlessGlobalHotKeys final : public GlobalHotKeys {
public:
    [[nodiscard]] Grab grab(engine::HotKeyCode key, Handler handler) override;
    void release(int id) override { _grabs.erase(id); }
    void releaseAll() override { _grabs.clear(); }

    // Each press or release reaches the handlers of the key as given.
    void press(engine::HotKeyCode key) { send(key, true); }
    void releaseKey(engine::HotKeyCode key) { send(key, false); }
    // The next grabs of the key fail with the text.
    void refuse(engine::HotKeyCode key, QString error) { _refused[key] = std::move(error); }
    [[nodiscard]] std::vector<engine::HotKeyCode> grabbedKeys() const;

private:
    void send(engine::HotKeyCode key, bool pressed);
    struct Entry {
        engine::HotKeyCode key;
        Handler handler;
    };
    std::map<int, Entry> _grabs;
    std::map<engine::HotKeyCode, QString> _refused;
    int _nextId = 1;
};

} // namespace vesk::platform
