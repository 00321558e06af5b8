#pragma once

#include "platform/status_area.h"

namespace vesk::platform {

// QSystemTrayIcon, which reaches a StatusNotifierItem host over the session bus or the X11
// system tray (_NET_SYSTEM_TRAY_S<n>), whichever the desktop runs.
class X11StatusArea final : public StatusArea {
public:
    [[nodiscard]] std::unique_ptr<StatusItem> createItem() override;
};

} // namespace vesk::platform
