#pragma once

#include <memory>

namespace vesk::engine {
class BinaryMessenger;
class MethodChannel;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
class KeyValueStore;
}

namespace vesk::host {

class MenuModel;

// `native_storage`: the library's text values in the shared store. Storing the user or the
// language list also updates the menu, on the scheduler after the answer.
class NativeStorageChannel {
public:
    NativeStorageChannel(engine::BinaryMessenger& messenger, platform::KeyValueStore& store, MenuModel& menu,
                         engine::Scheduler& scheduler);
    ~NativeStorageChannel();

private:
    std::unique_ptr<engine::MethodChannel> _channel;
};

// `update_status`: the library's updater retitles the menu's update item.
class UpdateStatusChannel {
public:
    UpdateStatusChannel(engine::BinaryMessenger& messenger, MenuModel& menu, engine::Scheduler& scheduler);
    ~UpdateStatusChannel();

private:
    std::unique_ptr<engine::MethodChannel> _channel;
};

} // namespace vesk::host
