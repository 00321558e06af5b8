/*
 * Opens a link through the host's launcher and turns a bad link, a missing launcher or an
 * exception into false.
 */
#include "app/utils/url_launcher_utils.h"

#include "engine/plugins/url_launcher.h"

#include <QCoroTask>
#include <QUrl>

namespace vesk {

namespace {

QCoro::Task<bool> open(std::shared_ptr<engine::UrlLauncher> launcher, QString link) {
    try {
        const QUrl url(link.trimmed(), QUrl::StrictMode);
        // Strict parsing does not repair malformed text, and a bare host name without a scheme is
        // refused.
        if (!url.isValid() || url.scheme().isEmpty()) co_return false;
        co_return launcher && launcher->openUrl(url);
    } catch (...) {
        co_return false;
    }
}

} // namespace

UrlLauncherUtils::UrlLauncherUtils(std::shared_ptr<engine::UrlLauncher> launcher) : _launcher(std::move(launcher)) {}

// Passes a copy of the shared pointer into the coroutine.
QCoro::Task<bool> UrlLauncherUtils::openUrl(QString link) const { return open(_launcher, std::move(link)); }

QCoro::Task<bool> UrlLauncherUtils::openInBrowser(QString link) const { return open(_launcher, std::move(link)); }

} // namespace vesk
