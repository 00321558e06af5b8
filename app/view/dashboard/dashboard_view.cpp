#include "app/view/dashboard/dashboard_view.h"

#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/menu_bar_navigation_service.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "app/view_model/services/voice/voice_onboarding_service.h"

#include "engine/async.h"
#include "engine/log.h"
#include "engine/scheduler.h"

#include <QCoroTask>
#include <QPainter>

namespace vesk {

namespace {

void log(const QString& line) { engine::logLine(line); }

} // namespace

DashboardView::DashboardView(int initialIndex, QWidget* parent) : QWidget(parent), _initialIndex(initialIndex) {
    VeskTheme::lightTheme().applyTo(this);
    engine::fireAndForget(PosthogService::dashboardViewed(), "DashboardView: analytics");
    // The root view's controllers are reachable once the navigator has mounted this page.
    engine::Scheduler::instance().post([guard = QPointer<DashboardView>(this)] {
        if (guard) guard->mount();
    });
}

DashboardView::~DashboardView() {
    disconnect(_sessionListener);
    _hotkeyBridge.detach();
}

void DashboardView::mount() {
    MyApp* app = MyApp::of(this);
    if (app == nullptr) return;
    // The guide of the setup pages has nothing more to say here.
    if (VoiceGuide* guide = app->voiceGuide()) guide->retire();
    _session = app->sessionController();
    if (_session) _sessionListener = connect(_session, &SessionController::changed, this, &DashboardView::syncHotKeys);
    syncHotKeys();
    connectDictation(*app);
}

void DashboardView::syncHotKeys() {
    MyApp* app = MyApp::of(this);
    // Until the session has loaded there is no key to apply; its next change brings it.
    if (app == nullptr || !_session || !_session->isLoaded()) return;
    const HotKeySettings& settings = _session->user().hotKeySettings;
    log(QStringLiteral("DashboardView: Syncing hotkeys → Dictation: ") + settings.dictationShortcut);
    app->hotKeyController()->updateHotKeys(settings);
}

void DashboardView::connectDictation(MyApp& app) {
    DictationController* dictation = app.dictationController();
    dictation->onSynced = [](const QString&, int words, std::int64_t) {
        log(QStringLiteral("Dictation finished and synced: %1 words").arg(words));
    };
    QPointer<SessionController> session = _session;
    _hotkeyBridge.attach(dictation, app.hotKeyController(),
                         [session] { return session ? session->user().hotKeySettings.dictationShortcut : QString(); });
    VoiceOnboardingService::publishLanguages();
    // Stays set for the rest of the run, also while the sign-in screens are shown again.
    MenuBarNavigationService::onChangeLanguage = [session](const QString& code) {
        log(QStringLiteral("[DashboardView] Language selected from Native: ") + code);
        if (session) engine::fireAndForget(session->updateLanguage(code), "SessionController.updateLanguage");
    };
}

void DashboardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& theme = VeskTheme::lightTheme();
    p.setPen(theme.colorScheme.primary);
    p.setFont(theme.displayFont(24));
    p.drawText(rect(), Qt::AlignCenter, QString::fromLatin1(Routes::dashboardView));
}

} // namespace vesk
