#pragma once

#include "host/channels/menu_model.h"

#include <memory>
#include <optional>

namespace vesk::engine {
class BinaryMessenger;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
class KeyValueStore;
class Platform;
} // namespace vesk::platform

namespace vesk::host {

class HelperPanel;
class NativeStorageChannel;
class PermissionChannels;
class UpdateStatusChannel;
class UserSyncStore;

// The channels the main window opens for the library's storage, updater, permissions and
// launch at login, with the menu model and the user cache that follow the store.
class HostChannels {
public:
    HostChannels(engine::BinaryMessenger& messenger, platform::Platform& platform, platform::KeyValueStore& store,
                 engine::Scheduler& scheduler);
    ~HostChannels();

    [[nodiscard]] MenuModel& menu() { return _menu; }
    // Created on first use.
    [[nodiscard]] UserSyncStore& userSync();
    void setHelperPanel(std::shared_ptr<HelperPanel> helper);

private:
    platform::KeyValueStore& _store;
    MenuModel _menu;
    std::unique_ptr<UserSyncStore> _userSync;
    std::unique_ptr<PermissionChannels> _permissions;
    std::unique_ptr<NativeStorageChannel> _storage;
    std::unique_ptr<UpdateStatusChannel> _updateStatus;
};

} // namespace vesk::host
