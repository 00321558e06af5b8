#pragma once

#include "engine/plugins/hot_keys.h"

#include <map>

namespace vesk::platform {
class GlobalHotKeys;
}

namespace vesk::host {

// The library's system-wide hot keys, each taken through the desktop under its identifier.
class HotKeysPlugin final : public engine::HotKeys {
public:
    explicit HotKeysPlugin(platform::GlobalHotKeys& keys) : _keys(keys) {}

    // A refusal is logged and handed back; an identifier registered again replaces its key.
    [[nodiscard]] std::optional<std::string> registerHotKey(engine::HotKeyRegistration registration) override;
    void unregisterHotKey(const std::string& identifier) override;
    void unregisterAll() override;

private:
    platform::GlobalHotKeys& _keys;
    std::map<std::string, int> _grabs; // identifier → the desktop's grab
};

} // namespace vesk::host
