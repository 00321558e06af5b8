/*
 * Picks the page that replaces the splash. The constructor shows the loading widget and posts
 * routeOnSession, which waits for the session's changed signal while loading is under way, then
 * decides. A session without a profile is routed at once; one with a profile goes through the
 * coroutine routeWhenLoaded, which may have to await the onboarding flag. The choice itself is
 * nextRoute, a function of plain values, and routeTo carries it out. _routing and _routed keep
 * repeated signals from starting a second read or navigation.
 */
#include "app/view/splash/splash_view.h"

#include "app/config/components/loading_widget.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/controllers/login/login_controller.h"

#include "engine/async.h"
#include "engine/log.h"

#include "engine/navigator.h"
#include "engine/scheduler.h"

#include <QCoroTask>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Copies both controllers' state into plain values for nextRoute. A missing verified flag counts
// as unverified and a null login as unconfirmed, so for an e-mail account either one leads to the
// sign-in page.
SplashSession sessionOf(const SessionController& session, const LoginController* login, bool onboardingCompleted) {
    SplashSession s;
    s.isLoaded = session.isLoaded();
    s.hasProfile = session.hasSession();
    s.isEmailAccount = session.user().provider == QStringLiteral("email");
    s.profileVerified = session.user().verified.value_or(false);
    s.emailConfirmed = login && login->backendEmailConfirmed();
    s.onboardingCompleted = onboardingCompleted;
    return s;
}

constexpr engine::LogArea logTo = engine::LogArea::plain();
QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A QCoro task starts at once, so everything before the co_await runs inside routeOnSession's
// call, where the view and session are known to exist. After it either may be gone.
QCoro::Task<void> routeWhenLoaded(QPointer<SplashView> view, QPointer<SessionController> session,
                                  QPointer<LoginController> login) {
    const SplashSession before = sessionOf(*session, login, false);
    logTo(QStringLiteral("SplashView: User ") + session->user().uid.value_or(QString()) + QStringLiteral(", provider ")
          + session->user().provider.value_or(QString()) + QStringLiteral(", profile verified: ")
          + yesNo(before.profileVerified) + QStringLiteral(", email confirmed: ") + yesNo(before.emailConfirmed));
    // Settled without the onboarding read, as its answer could not matter: provider "email",
    // verified true, address unconfirmed gives authView whichever way onboarding stands.
    if (before.isEmailAccount && (!before.profileVerified || !before.emailConfirmed)) {
        logTo(QStringLiteral("SplashView: User is unverified, redirecting to AuthView"));
        view->routeTo(SplashView::nextRoute(before));
        co_return;
    }
    auto read = session->isOnboardingCompleted();
    const bool onboarded = co_await read;
    if (!view || !session) co_return;
    logTo(QStringLiteral("SplashView: Onboarding completed: ") + yesNo(onboarded));
    logTo(onboarded ? QStringLiteral("SplashView: Redirecting to Dashboard")
                    : QStringLiteral("SplashView: Redirecting to AuthView (Onboarding)"));
    // The session is sampled again because it may have changed during the read: if its profile is
    // gone, the result is authView even with onboarded true.
    view->routeTo(SplashView::nextRoute(sessionOf(*session, login, onboarded)));
}

} // namespace

SplashView::SplashView(QWidget* parent) : QWidget(parent) {
    VeskTheme::lightTheme().applyTo(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _loading = new LoadingWidget(this);
    layout->addWidget(_loading);
    // Never navigate while the navigator is still pushing this page.
    engine::Scheduler::instance().post(this, [this] { routeOnSession(); });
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
        // The changed signal can arrive several times before loading ends; a second connection
        // would run the slot twice for each.
        if (!_waiting) {
            _waiting = connect(session, &SessionController::changed, this, &SplashView::routeOnSession);
        }
        return;
    }
    disconnect(_waiting);
    if (!session->hasSession()) {
        logTo(QStringLiteral("SplashView: No session, redirecting to AuthView"));
        routeTo(nextRoute(sessionOf(*session, app->loginController(), false)));
        return;
    }
    // Set before the coroutine starts, so a further call of routeOnSession returns early while the
    // onboarding read is pending.
    _routing = true;
    engine::fireAndForget(routeWhenLoaded(QPointer<SplashView>(this), QPointer<SessionController>(session),
                                          QPointer<LoginController>(app->loginController())),
                          "SplashView: routing on the session");
}

void SplashView::routeTo(const QString& next) {
    if (_routed || next.isEmpty()) return;
    auto* navigator = engine::Navigator::of(this);
    // Without a navigator _routed stays false, so a later call can still replace the page.
    if (navigator == nullptr) return;
    _routed = true;
    navigator->pushReplacement(Routes::generateInstantRoute(engine::RouteSettings{next, {}}));
}

QWidget* SplashView::loadingWidget() const { return _loading; }

void SplashView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFFFAF9F6));
}

} // namespace vesk
