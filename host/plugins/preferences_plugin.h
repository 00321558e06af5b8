#pragma once

#include "engine/plugins/preferences.h"

namespace vesk::platform {
class KeyValueStore;
}

namespace vesk::host {

// The preferences plug-in over the shared store; every key is kept under `kPrefix`, so it
// never meets one of the library's own keys.
class PreferencesPlugin final : public engine::Preferences {
public:
    static constexpr const char* kPrefix = "preferences.";

    explicit PreferencesPlugin(platform::KeyValueStore& store) : _store(store) {}

    std::optional<QString> getString(const QString& key) override;
    bool setString(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

private:
    platform::KeyValueStore& _store;
};

} // namespace vesk::host
