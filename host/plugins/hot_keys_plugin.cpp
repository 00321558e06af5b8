/*
 * Ties the engine's hot-key identifiers to grabs taken from the desktop. `registerHotKey` stores
 * the id of a successful grab, and `unregisterHotKey` needs that id to release it again.
 */
#include "host/plugins/hot_keys_plugin.h"

#include "engine/log.h"
#include "platform/global_hot_keys.h"

namespace vesk::host {

std::optional<std::string> HotKeysPlugin::registerHotKey(engine::HotKeyRegistration registration) {
    // The old grab goes before the new one is tried, so a refusal leaves the identifier with no
    // key at all.
    unregisterHotKey(registration.identifier);
    auto down = std::move(registration.onKeyDown);
    auto up = std::move(registration.onKeyUp);
    // One callback serves press and release; either handler may be empty.
    const platform::GlobalHotKeys::Grab grab = _keys.grab(registration.key, [down, up](bool pressed) {
        if (pressed && down) down();
        if (!pressed && up) up();
    });
    if (!grab.ok()) {
        engine::logLine(QStringLiteral("[HotKeys] Could not register the hot key: ") + grab.error);
        return grab.error.toStdString();
    }
    _grabs[registration.identifier] = grab.id;
    return std::nullopt;
}

void HotKeysPlugin::unregisterHotKey(const std::string& identifier) {
    const auto it = _grabs.find(identifier);
    if (it == _grabs.end()) return;
    _keys.release(it->second);
    _grabs.erase(it);
}

void HotKeysPlugin::unregisterAll() {
    _keys.releaseAll();
    _grabs.clear();
}

} // namespace vesk::host
