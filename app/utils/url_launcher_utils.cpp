#include "app/utils/url_launcher_utils.h"

#include "engine/plugin_registry.h"
#include "engine/plugins/url_launcher.h"

#include <QCoroTask>
#include <QUrl>

namespace vesk {

namespace {

engine::PluginRegistry*& registry() {
    static engine::PluginRegistry* plugins = nullptr;
    return plugins;
}

} // namespace

void UrlLauncherUtils::setPlugins(engine::PluginRegistry* plugins) { registry() = plugins; }

QCoro::Task<bool> UrlLauncherUtils::openUrl(QString link) {
    try {
        const QUrl url(link.trimmed(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) co_return false;
        auto launcher = registry() ? registry()->find<engine::UrlLauncher>() : nullptr;
        co_return launcher && launcher->openUrl(url);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> UrlLauncherUtils::openInBrowser(QString link) { return openUrl(std::move(link)); }

} // namespace vesk
