/*
 * Builds the permission, storage and update-status channels. The last two write to the same
 * `_menu`, held by reference, so it is declared before them and destroyed after them. Permissions
 * begin with the settings-only panel until setHelperPanel replaces it.
 */
#include "host/channels/host_channels.h"

#include "host/channels/helper_panel.h"
#include "host/channels/permission_channels.h"
#include "host/channels/storage_channels.h"
#include "host/channels/user_sync_store.h"
#include "platform/platform.h"

namespace vesk::host {

HostChannels::HostChannels(engine::BinaryMessenger& messenger, platform::Platform& platform,
                           platform::KeyValueStore& store, engine::Scheduler& scheduler)
    : _store(store), _permissions(std::make_unique<PermissionChannels>(
                         messenger, platform.permissions(), platform.loginItems(),
                         std::make_shared<SettingsOnlyHelperPanel>(platform.permissions()))),
      _storage(std::make_unique<NativeStorageChannel>(messenger, store, _menu, scheduler)),
      _updateStatus(std::make_unique<UpdateStatusChannel>(messenger, _menu, scheduler)) {}

// The channel types are complete only here, and deleting the unique_ptr members needs that.
HostChannels::~HostChannels() = default;

UserSyncStore& HostChannels::userSync() {
    if (!_userSync) _userSync = std::make_unique<UserSyncStore>(_store);
    return *_userSync;
}

void HostChannels::setHelperPanel(std::shared_ptr<HelperPanel> helper) {
    _permissions->setHelperPanel(std::move(helper));
}

} // namespace vesk::host
