#pragma once

#include "engine/plugins/url_launcher.h"

namespace vesk::host {

// Opens web links through the desktop's default browser. Only http and https are opened:
// the library has no business starting other handlers.
class UrlLauncherPlugin final : public engine::UrlLauncher {
public:
    bool openUrl(const QUrl& url) override;
    [[nodiscard]] static bool isWebLink(const QUrl& url);
};

} // namespace vesk::host
