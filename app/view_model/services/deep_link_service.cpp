/*
 * Feeds launch, plug-in and forwarded links into one signal: they all go through addUri(), which
 * emits at once and keeps nothing. Receivers must therefore be connected before a link arrives.
 * Links are logged through forLog(), and isAuthCallback() lets receivers pick out sign-in returns.
 */
#include "app/view_model/services/deep_link_service.h"

#include "engine/log.h"
#include "engine/plugins/deep_links.h"
#include "engine/scheduler.h"

#include <QPointer>

#include <exception>

namespace vesk {

DeepLinkService::DeepLinkService(std::shared_ptr<engine::DeepLinks> plugin, QObject* parent)
    : QObject(parent), _plugin(std::move(plugin)) {}

DeepLinkService::~DeepLinkService() = default;

void DeepLinkService::initialize() {
    // Deferred so that receivers connected right after this call still get the launch link.
    engine::Scheduler::instance().post(this, [this] { checkInitialLink(); });
    if (!_plugin) return;
    // The plug-in is shared and can outlive this service, so its handler checks a guarded pointer
    // instead of holding a bare one.
    QPointer<DeepLinkService> guard(this);
    _plugin->setLinkHandler(
        [guard](const QUrl& link) {
            if (!guard || link.isEmpty()) return;
            engine::logLine(QStringLiteral("Incoming deep link: ") + forLog(link));
            guard->addUri(link);
        },
        [](const QString& error) { engine::logLine(QStringLiteral("Deep link error: ") + error); });
}

void DeepLinkService::checkInitialLink() {
    if (!_plugin) return;
    try {
        const QUrl link = _plugin->initialLink();
        if (link.isEmpty()) return;
        engine::logLine(QStringLiteral("Initial deep link: ") + forLog(link));
        addUri(link);
    } catch (const std::exception& e) {
        engine::logLine(QStringLiteral("Failed to get initial deep link: ") + QString::fromUtf8(e.what()));
    }
}

void DeepLinkService::addUri(const QUrl& uri) { emit uriReceived(uri); }

QString DeepLinkService::forLog(const QUrl& uri) {
    // Scheme and host (the route) only: user information, path, query and fragment can each carry a secret.
    if (!uri.isValid() || uri.scheme().isEmpty()) return {};
    return uri.scheme() + QStringLiteral("://") + uri.host(QUrl::FullyEncoded);
}

QString DeepLinkService::forLog(const QString& text) {
    return forLog(QUrl(text, QUrl::StrictMode));
}

bool DeepLinkService::isAuthCallback(const QUrl& uri) {
    return uri.scheme() == QLatin1String("veskvoice")
           && (uri.host() == QLatin1String("callback") || uri.path() == QLatin1String("/callback"));
}

} // namespace vesk
