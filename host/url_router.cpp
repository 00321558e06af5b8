#include "host/url_router.h"

#include <QUrl>
#include <QUrlQuery>

namespace vesk::host {

namespace {

// QUrl folds the scheme and host to lower case; routes are matched case-sensitively,
// so the host part is read from the text itself.
QString hostPart(const QString& text, qsizetype afterScheme) {
    if (text.mid(afterScheme, 2) != QLatin1String("//")) return {};
    const qsizetype start = afterScheme + 2;
    qsizetype end = start;
    while (end < text.size() && text[end] != QLatin1Char('/') && text[end] != QLatin1Char('?')
           && text[end] != QLatin1Char('#'))
        ++end;
    QString authority = text.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) authority = authority.mid(at + 1);
    if (!authority.startsWith(QLatin1Char('['))) {
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        if (colon >= 0) authority.truncate(colon);
    }
    return QUrl::fromPercentEncoding(authority.toUtf8());
}

} // namespace

QString redactedUrl(const QString& text) {
    // Only the scheme and host (the route): user information, path, query and fragment can each
    // carry a secret, and the host is percent-encoded so no line break reaches a log.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0) return {};
    const QString scheme = text.left(colon);
    if (text.mid(colon + 1, 2) != QLatin1String("//")) return scheme + QLatin1Char(':');
    return scheme + QLatin1String("://") + QString::fromLatin1(QUrl::toPercentEncoding(hostPart(text, colon + 1)));
}

UrlRoute routeUrl(const QString& text) {
    UrlRoute result;
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) return result;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0 || text.left(colon) != QLatin1String("veskvoice")) return result;

    result.route = hostPart(text, colon + 1);
    if (result.route == QLatin1String("dashboard") || result.route == QLatin1String("callback")
        || result.route == QLatin1String("reset-password")) {
        result.action = UrlRoute::Action::BringForward;
    } else if (result.route == QLatin1String("change-language")) {
        result.action = UrlRoute::Action::ChangeLanguage;
        const QUrlQuery query(url);
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (name != QLatin1String("code")) continue;
            result.code = value;
            break;
        }
    } else if (result.route == QLatin1String("check-updates")) {
        result.action = UrlRoute::Action::CheckUpdates;
    } else {
        result.action = UrlRoute::Action::Unknown;
    }
    return result;
}

} // namespace vesk::host
