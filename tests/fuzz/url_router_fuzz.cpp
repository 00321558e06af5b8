// libFuzzer target for the veskvoice:// link router: any text routes to one of the known kinds,
// each kind only for its own route names, a language code only for change-language; the route
// holds no control characters, and what the host logs about a link (its redacted form and route)
// never depends on its query or fragment.
#include "host/url_router.h"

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
    check(text.startsWith(logged) && !logged.contains(QLatin1Char('?')) && !logged.contains(QLatin1Char('#')));
    if (route.action == Action::Ignore) return 0;

    // The same link without its query and fragment must log the same route.
    const QString query = text.mid(logged.size());
    if (query.isEmpty()) return 0;
    check(redactedUrl(logged) == logged);
    const UrlRoute bare = routeUrl(logged);
    if (bare.action != Action::Ignore) check(bare.route == route.route);
    // And one with another query: a route read out of the query would change here.
    const UrlRoute other = routeUrl(logged + QLatin1String("?code=x#y"));
    if (other.action != Action::Ignore) check(other.route == route.route);
    return 0;
}
