#include "app/view/dashboard/dashboard_view.h"

#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/view_model/services/supabase_service.h"
#include "app/view/dashboard/dashboard_sidebar.h"
#include "app/view/dashboard/dictionary_view.h"
#include "app/view/dashboard/home_view.h"
#include "app/view/dashboard/snippets_view.h"
#include "app/view/dashboard/style_matching_view.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view/dashboard/tabs/settings/settings_view.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/file_transcription/file_transcription_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/menu_bar_navigation_service.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "app/view_model/services/voice/voice_onboarding_service.h"

#include "contract/voice_languages.h"
#include "engine/async.h"
#include "engine/log.h"
#include "engine/navigator.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

constexpr engine::LogArea dashboardViewLog = engine::LogArea::plain();

// The dashboard whose language receiver the menu holds, so a dashboard that goes drops only its own.
const DashboardView* languageOwner = nullptr;
QMetaObject::Connection languageConnection;
QMetaObject::Connection syncedConnection;
QMetaObject::Connection completedConnection;

// The tab area: opaque, in the page colour, whatever the tab paints.
class TabArea : public QWidget {
public:
    explicit TabArea(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent); // so what lies beneath is not painted
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), tabLook().page);
    }
};

} // namespace

DashboardView::DashboardView(int initialIndex, QWidget* parent)
    : QWidget(parent), _initialIndex(initialIndex), _selectedIndex(std::clamp(initialIndex, 0, kTabCount - 1)) {
    setObjectName(QStringLiteral("DashboardView"));
    VeskTheme::lightTheme().applyTo(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _sidebar = new DashboardSidebar(_selectedIndex, this);
    connect(_sidebar, &DashboardSidebar::itemSelected, this, &DashboardView::select);
    row->addWidget(_sidebar);
    _tabArea = new TabArea(this);
    auto* area = new QVBoxLayout(_tabArea);
    area->setContentsMargins(0, 0, 0, 0);
    row->addWidget(_tabArea, 1);
    engine::fireAndForget(PosthogService::dashboardViewed(), "DashboardView: analytics");
    // The key starts working only once the dashboard has been drawn.
    engine::afterFirstFrame(this, [guard = QPointer<DashboardView>(this)] {
        if (guard) guard->mount();
    });
}

DashboardView::~DashboardView() { unmount(); }

void DashboardView::unmount() {
    disconnect(_sessionListener);
    _hotkeyBridge.detach();
    // Signed out, the menu's language choice must not rewrite the profile left behind.
    if (languageOwner == this) {
        QObject::disconnect(languageConnection);
        languageOwner = nullptr;
    }
}

bool DashboardView::isKnownLanguage(const QString& code) {
    if (code == QLatin1String("auto")) return true;
    for (const contract::VoiceLanguage& l : contract::voiceLanguages())
        if (code == QLatin1String(l.code)) return true;
    return false;
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_stack != nullptr) return;
    // The root's controllers are reachable once the navigator holds the page.
    if (MyApp* app = MyApp::of(this)) buildTabs(*app);
    // Arriving, the keyboard starts on the page's first control.
    focusFirstControlSoon(this, Qt::OtherFocusReason);
}

void DashboardView::buildTabs(MyApp& app) {
    SessionController* session = app.sessionController();
    HomeView::Deps homeDeps;
    homeDeps.session = session;
    homeDeps.transcriptions = app.transcriptionController();
    homeDeps.dictation = app.dictationController();
    homeDeps.fileDialogs = app.fileDialogs();
    homeDeps.urls = app.urls();
    homeDeps.links = LearningLinks{app.productSettings().siteUrl, app.productSettings().demoVideoUrl};
    _tabs[home] = new HomeView(std::move(homeDeps));
    _tabs[styleMatching] = new StyleMatchingView(app.styleMatchingController(), session);
    _tabs[dictionary] = new DictionaryView(app.dictionaryController(), session);
    _tabs[snippets] = new SnippetsView(app.snippetsController(), session);
    _tabs[settings] = new SettingsView(SettingsServices::of(app));
    _stack = new FadeIndexedStack(_selectedIndex, {_tabs.begin(), _tabs.end()}, _tabArea);
    _tabArea->layout()->addWidget(_stack);
}

void DashboardView::select(int index) {
    if (index < 0 || index >= kTabCount) return;
    _selectedIndex = index;
    _sidebar->setSelectedIndex(index);
    if (_stack) _stack->setIndex(index);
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
    // The page itself lingers until its deferred deletion; the dashboard ends with its route.
    const engine::Navigator* navigator = engine::Navigator::of(this);
    const engine::Route* route = navigator ? navigator->currentRoute() : nullptr;
    if (route && route->page() == this)
        route->result().then([self = QPointer<DashboardView>(this)](const engine::RouteResult&) {
            if (self) self->unmount();
        });
}

void DashboardView::syncHotKeys() {
    MyApp* app = MyApp::of(this);
    // Until the session has loaded there is no key to apply; its next change brings it.
    if (app == nullptr || !_session || !_session->isLoaded()) return;
    const HotKeySettings& settings = _session->user().hotKeySettings;
    dashboardViewLog(QStringLiteral("DashboardView: Syncing hotkeys → Dictation: ") + settings.dictationShortcut);
    app->hotKeyController()->updateHotKeys(settings);
}

void DashboardView::connectDictation(MyApp& app) {
    if (_dictationConnected) return;
    _dictationConnected = true;
    DictationController* dictation = app.dictationController();
    // The newest dashboard's receivers replace the last one's and stay for the run.
    QObject::disconnect(syncedConnection);
    syncedConnection = connect(dictation, &DictationController::onSynced, dictation, [](const QString&, int words) {
        dashboardViewLog(QStringLiteral("Dictation finished and synced: %1 words").arg(words));
    });
    QPointer<SessionController> session = _session;
    _hotkeyBridge.attach(dictation, app.hotKeyController(),
                         [session] { return session ? session->user().hotKeySettings.dictationShortcut : QString(); });
    VoiceOnboardingService::publishLanguages();
    // Any web page can open a change-language link: only a code of the list reaches the profile.
    QObject::disconnect(languageConnection);
    languageConnection =
        connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onChangeLanguage, this,
                [session](const QString& code) {
                    if (!isKnownLanguage(code)) {
                        dashboardViewLog(
                            QStringLiteral("[DashboardView] Language from Native ignored: not a dictation language"));
                        return;
                    }
                    dashboardViewLog(QStringLiteral("[DashboardView] Language selected from Native: ") + code);
                    if (session)
                        engine::fireAndForget(session->updateLanguage(code), "SessionController.updateLanguage");
                });
    languageOwner = this;
    if (FileTranscriptionController* files = app.fileTranscriptionController()) {
        // Home lists the new history item; a dashboard that went does nothing.
        QObject::disconnect(completedConnection);
        completedConnection =
            connect(files, &FileTranscriptionController::onCompleted, files, [self = QPointer<DashboardView>(this)] {
                if (self) self->select(home);
            });
    }
}

} // namespace vesk
