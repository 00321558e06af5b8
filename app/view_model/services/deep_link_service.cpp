#include "app/view_model/services/deep_link_service.h"

#include "engine/log.h"
#include "engine/plugins/deep_links.h"
#include "engine/scheduler.h"

#include <QPointer>
#include <QRegularExpression>

#include <exception>

namespace vesk {

DeepLinkService::DeepLinkService(std::shared_ptr<engine::DeepLinks> plugin, QObject* parent)
    : QObject(parent), _plugin(std::move(plugin)) {}

DeepLinkService::~DeepLinkService() = default;

void DeepLinkService::initialize() {
    engine::Scheduler::instance().post([guard = QPointer<DeepLinkService>(this)] {
        if (guard) guard->checkInitialLink();
    });
    if (!_plugin) return;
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
    return uri.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemovePassword);
}

QString DeepLinkService::forLog(const QString& text) {
    // Cut by hand: text that is no valid URL must not leak its query either.
    const qsizetype cut = text.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    const QString head = cut < 0 ? text : text.left(cut);
    const QUrl url(head, QUrl::StrictMode);
    return url.isValid() ? forLog(url) : head;
}

bool DeepLinkService::isAuthCallback(const QUrl& uri) {
    return uri.scheme() == QLatin1String("veskvoice")
           && (uri.host() == QLatin1String("callback") || uri.path() == QLatin1String("/callback"));
}

} // namespace vesk
