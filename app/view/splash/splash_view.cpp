#include "app/view/splash/splash_view.h"

#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"

#include "engine/navigator.h"
#include "engine/scheduler.h"

#include <QPainter>
#include <QPointer>

namespace vesk {

namespace {

// Until the session controller exists the session load ends as it does without a backend:
// loaded, with no profile.
SplashSession currentSession() {
    SplashSession s;
    s.isLoaded = true;
    return s;
}

} // namespace

SplashView::SplashView(QWidget* parent) : QWidget(parent) {
    VeskTheme::lightTheme().applyTo(this);
    // Never navigate while the navigator is still pushing this page.
    engine::Scheduler::instance().post([guard = QPointer<SplashView>(this)] {
        if (guard) guard->routeOnSession();
    });
}

QString SplashView::nextRoute(const SplashSession& s) {
    if (!s.isLoaded) return {};
    if (!s.hasProfile) return QString::fromLatin1(Routes::authView);
    if (s.isEmailAccount && (!s.profileVerified || !s.emailConfirmed)) return QString::fromLatin1(Routes::authView);
    return QString::fromLatin1(s.onboardingCompleted ? Routes::dashboardView : Routes::authView);
}

void SplashView::routeOnSession() {
    if (_routed) return;
    const QString next = nextRoute(currentSession());
    if (next.isEmpty()) return;
    auto* navigator = engine::Navigator::of(this);
    if (navigator == nullptr) return;
    _routed = true;
    navigator->pushReplacement(Routes::generateInstantRoute(engine::RouteSettings{next, {}}));
}

void SplashView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = VeskTheme::lightTheme();
    const QRectF ring(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
    QColor track = theme.primary;
    track.setAlphaF(0.15);
    p.setPen(QPen(track, 3));
    p.drawEllipse(ring);
    p.setPen(QPen(theme.primary, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, 90 * 16, -100 * 16);
}

} // namespace vesk
