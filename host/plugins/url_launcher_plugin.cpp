/*
 * Hands a link to the desktop only after `isWebLink` accepts it; a refusal is logged without the
 * address and returns false.
 */
#include "host/plugins/url_launcher_plugin.h"

#include "engine/log.h"

#include <QDesktopServices>

namespace vesk::host {

bool UrlLauncherPlugin::isWebLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The host is needed too: "https:page" has a fitting scheme but is refused.
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool UrlLauncherPlugin::openUrl(const QUrl& url) {
    if (!isWebLink(url)) {
        engine::logLine(QStringLiteral("[UrlLauncher] refused a link that is not a web address"));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace vesk::host
