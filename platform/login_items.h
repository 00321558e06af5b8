#pragma once

#include <QString>

#include <optional>

namespace vesk::platform {

// Why registering or unregistering failed, in the desktop's words.
struct LoginItemError {
    QString description;
};

// Starting the application when the user logs in.
class LoginItems {
public:
    virtual ~LoginItems() = default;
    [[nodiscard]] virtual bool isEnabled() = 0;
    // Nothing on success; the state is unchanged on failure.
    [[nodiscard]] virtual std::optional<LoginItemError> enable() = 0;
    [[nodiscard]] virtual std::optional<LoginItemError> disable() = 0;
};

} // namespace vesk::platform
