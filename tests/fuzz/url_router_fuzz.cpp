// libFuzzer target for the veskvoice:// link router: any text routes to one of the known kinds,
// each kind only for its own route names, a language code only for change-language; the route
// holds no control characters, and what the host logs about a link (its scheme and route) never
// depends on its user information, path, query or fragment.
#include "host/url_router.h"

#include <QUrl>

#include <cstdlib>

using vesk::host::redactedUrl;
using vesk::host::routeUrl;
using vesk::host::UrlRoute;
using Action = UrlRoute::Action;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool isAny(const QString& route, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (route == QLatin1String(n)) return true;
    return false;
}

void checkRoute(const QString& text, const UrlRoute& r) {
    switch (r.action) {
    case Action::Ignore: check(r.route.isEmpty()); break;
    case Action::BringForward: check(isAny(r.route, {"dashboard", "callback", "reset-password"})); break;
    case Action::ChangeLanguage: check(r.route == QLatin1String("change-language")); break;
    case Action::CheckUpdates: check(r.route == QLatin1String("check-updates")); break;
    case Action::Unknown:
        check(!isAny(r.route, {"dashboard", "callback", "reset-password", "change-language", "check-updates"}));
        break;
    default: check(false);
    }
    // The route goes into log lines as it is: no line breaks or other control characters.
    for (const QChar c : r.route) check(c.category() != QChar::Other_Control);
    if (r.action != Action::ChangeLanguage) check(r.code.isEmpty());
    if (r.action != Action::Ignore) check(text.startsWith(QLatin1String("veskvoice:")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const UrlRoute route = routeUrl(text);
    checkRoute(text, route);

    const QString logged = redactedUrl(text);
    if (route.action == Action::Ignore) return 0;
    // Nothing but the scheme and the route, encoded: no user information, path, query or control character.
    const bool withHost = text.mid(text.indexOf(QLatin1Char(':')) + 1, 2) == QLatin1String("//");
    check(logged
          == (withHost ? QLatin1String("veskvoice://") + QString::fromLatin1(QUrl::toPercentEncoding(route.route))
                       : QStringLiteral("veskvoice:")));

    // The logged form is a link of the same route, and logs as itself.
    check(redactedUrl(logged) == logged);
    const UrlRoute bare = routeUrl(logged);
    if (bare.action != Action::Ignore) check(bare.route == route.route);
    // And one with another query: a route read out of the query would change here.
    const UrlRoute other = routeUrl(logged + QLatin1String("?code=x#y"));
    if (other.action != Action::Ignore) check(other.route == route.route);
    return 0;
}
