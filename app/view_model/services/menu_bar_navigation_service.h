#pragma once

#include <QString>

#include <functional>

namespace vesk {

namespace engine {
class BinaryMessenger;
}

// The library's handler of the host's menu channel. Calls for a callback that is not set do
// nothing; every call is answered with an empty success.
class MenuBarNavigationService {
public:
    static void initialize(engine::BinaryMessenger& messenger);

    static inline std::function<void(const QString& url)> onDeepLink;
    static inline std::function<void()> onCheckUpdates;
    // Set by the dashboard shown, cleared when it goes; without it the menu's language choice is ignored.
    static inline std::function<void(const QString& code)> onChangeLanguage;
};

} // namespace vesk
