/*
 * Stores each plug-in under its key, where providing null erases the entry and finding an absent
 * key gives null.
 */
#include "engine/plugin_registry.h"

namespace vesk::engine {

void PluginRegistry::provideRaw(const std::string& key, std::shared_ptr<void> plugin) {
    if (plugin) _plugins[key] = std::move(plugin);
    else _plugins.erase(key);
}

std::shared_ptr<void> PluginRegistry::findRaw(const std::string& key) const {
    auto it = _plugins.find(key);
    return it == _plugins.end() ? nullptr : it->second;
}

} // namespace vesk::engine
