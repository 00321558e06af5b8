#include "app/view/splash/splash_view.h"

#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/remote/supabase_client.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/async.h"

#include "engine/navigator.h"
#include "engine/scheduler.h"

#include <QCoroTask>
#include <QPainter>
#include <QPointer>

namespace vesk {

namespace {

bool backendEmailConfirmed() {
    const SupabaseService& service = SupabaseService::instance();
    if (!service.isInitialized()) return false;
    const auto user = service.client().auth().currentUser();
    return user && user->isEmailConfirmed();
}

SplashSession sessionOf(const SessionController& session, bool onboardingCompleted) {
    SplashSession s;
    s.isLoaded = session.isLoaded();
    s.hasProfile = session.hasSession();
    s.isEmailAccount = session.user().provider == QStringLiteral("email");
    s.profileVerified = session.user().verified.value_or(false);
    s.emailConfirmed = backendEmailConfirmed();
    s.onboardingCompleted = onboardingCompleted;
    return s;
}

QCoro::Task<void> routeWhenLoaded(QPointer<SplashView> view, QPointer<SessionController> session) {
    auto read = session->isOnboardingCompleted();
    const bool onboarded = co_await read;
    if (!view || !session) co_return;
    view->routeTo(SplashView::nextRoute(sessionOf(*session, onboarded)));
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
    if (_routed || _routing) return;
    MyApp* app = MyApp::of(this);
    SessionController* session = app ? app->sessionController() : nullptr;
    if (session == nullptr) {
        // Without the root view's session (a splash shown on its own) it is as without a backend.
        SplashSession none;
        none.isLoaded = true;
        routeTo(nextRoute(none));
        return;
    }
    if (!session->isLoaded()) {
        if (!_waiting) {
            _waiting = connect(session, &SessionController::changed, this, &SplashView::routeOnSession);
        }
        return;
    }
    disconnect(_waiting);
    if (!session->hasSession()) {
        routeTo(nextRoute(sessionOf(*session, false)));
        return;
    }
    _routing = true;
    engine::fireAndForget(routeWhenLoaded(QPointer<SplashView>(this), QPointer<SessionController>(session)),
                          "SplashView: routing on the session");
}

void SplashView::routeTo(const QString& next) {
    if (_routed || next.isEmpty()) return;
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
    QColor track = theme.colorScheme.primary;
    track.setAlphaF(0.15);
    p.setPen(QPen(track, 3));
    p.drawEllipse(ring);
    p.setPen(QPen(theme.colorScheme.primary, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, 90 * 16, -100 * 16);
}

} // namespace vesk
