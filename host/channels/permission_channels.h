#pragma once

#include <memory>

namespace vesk::engine {
class BinaryMessenger;
class MethodChannel;
} // namespace vesk::engine
namespace vesk::platform {
class LoginItems;
class Permissions;
} // namespace vesk::platform

namespace vesk::host {

class HelperPanel;

// `accessibility_settings`, `microphone_settings` and `login_items`. They keep no state
// and take no arguments.
class PermissionChannels {
public:
    PermissionChannels(engine::BinaryMessenger& messenger, platform::Permissions& permissions,
                       platform::LoginItems& loginItems, std::shared_ptr<HelperPanel> helper);
    ~PermissionChannels();

    // The card that the show and hide methods reach from now on.
    void setHelperPanel(std::shared_ptr<HelperPanel> helper);

private:
    std::shared_ptr<std::shared_ptr<HelperPanel>> _helper;
    std::unique_ptr<engine::MethodChannel> _accessibility;
    std::unique_ptr<engine::MethodChannel> _microphone;
    std::unique_ptr<engine::MethodChannel> _loginItems;
};

} // namespace vesk::host
