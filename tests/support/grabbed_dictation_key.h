#pragma once

// The dictation key as the application holds it on a real X display: the library's key logic
// over the host's hot-key plug-in, the key grabbed on the root window and past its cool-down.
#include "app/models/hot_key_settings.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/services/modifier_key_service.h"
#include "engine/fake_scheduler.h"
#include "host/plugins/hot_keys_plugin.h"
#include "platform/x11/x11_global_hot_keys.h"

#include <memory>

namespace vesk::test {

struct GrabbedDictationKey {
    explicit GrabbedDictationKey(const QString& name) {
        settings.dictationShortcut = name;
        controller.updateHotKeys(settings);
        scheduler.advance(HotKeyController::kKeyChangeCooldown);
    }
    ~GrabbedDictationKey() { controller.dispose(); }

    engine::FakeScheduler scheduler;
    platform::X11GlobalHotKeys desktopKeys;
    std::shared_ptr<host::HotKeysPlugin> plugin = std::make_shared<host::HotKeysPlugin>(desktopKeys);
    HotKeyController controller{plugin, ModifierKeyService::instance(), scheduler};
    HotKeySettings settings;
};

} // namespace vesk::test
