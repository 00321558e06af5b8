#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk::platform {
class KeyValueStore;
}

namespace vesk::host {

// The host's reader of the signed-in user that the library keeps in the shared store.
class UserSyncStore {
public:
    // Logs whether a user was there when it was created.
    explicit UserSyncStore(platform::KeyValueStore& defaults);

    static constexpr const char* userKey = "user_data";

    [[nodiscard]] platform::KeyValueStore& defaults() const { return _defaults; }
    // Parsed from the store at every call, so a sign-in or sign-out shows at the next read;
    // nothing unless the stored text is a JSON object.
    [[nodiscard]] std::optional<nlohmann::ordered_json> cachedUser() const;

private:
    platform::KeyValueStore& _defaults;
    std::optional<nlohmann::ordered_json> _cachedUser; // as found at creation
};

} // namespace vesk::host
