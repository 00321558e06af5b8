/*
 * Builds the page for a route name, wraps it in a route that is animated or instant, and remembers
 * the root navigator. Both generate functions get their page from pageFor(), so a name leads to
 * the same kind of page either way.
 */
#include "app/config/routes/routes.h"

#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/auth_view.h"
#include "app/view/dashboard/dashboard_view.h"
#include "app/view/splash/splash_view.h"

#include "engine/navigator.h"

#include <QPainter>
#include <QPointer>

namespace vesk {

namespace {

class NoRoutePage : public QWidget {
public:
    NoRoutePage() {
        VeskTheme::lightTheme().applyTo(this);
        setAccessibleName(QString::fromLatin1(Routes::kNoRouteText));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(VeskTheme::lightTheme().bodyFont(14));
        p.drawText(rect(), Qt::AlignCenter, QString::fromLatin1(Routes::kNoRouteText));
    }
};

// Names must match exactly, including case. Each call makes a new page without a parent, which the
// caller passes on to the route.
QWidget* pageFor(const QString& name) {
    if (name == QLatin1String(Routes::splashView)) return new SplashView();
    if (name == QLatin1String(Routes::authView)) return new AuthView();
    if (name == QLatin1String(Routes::dashboardView)) return new DashboardView(0);
    return new NoRoutePage();
}

// Becomes null by itself when the navigator is destroyed, so currentState() returns null then and
// before attach(). NavigatorKey has no members; every instance shares this pointer.
QPointer<engine::Navigator> rootNavigator;

} // namespace

engine::Route* Routes::generateRoute(const engine::RouteSettings& settings) {
    return new engine::Route(settings, pageFor(settings.name), engine::RouteTransition::Animated);
}

engine::Route* Routes::generateInstantRoute(const engine::RouteSettings& settings) {
    return new engine::Route(settings, pageFor(settings.name), engine::RouteTransition::Instant);
}

engine::Navigator* NavigatorKey::currentState() const { return rootNavigator; }

void NavigatorKey::attach(engine::Navigator* navigator) { rootNavigator = navigator; }

NavigatorKey& navigatorKey() {
    static NavigatorKey key;
    return key;
}

} // namespace vesk
