/*
 * Hosts the whole sign-in and setup screen, showing either the sign-in body or the stage of setup
 * pages. Decisions rest with AuthFlowController: buttons call into it, and its signals come back
 * here to change the step, slide to a page, fill or clear fields, show a toast or leave for the
 * dashboard. The flow is made at the first show event, so code that can run earlier checks for
 * null. Text controllers belong to the view and outlast the panels that edit them. Replaced
 * widgets are retired, not deleted on the spot, as one of them may be sending the current signal.
 */
#include "app/view/auth/auth_view.h"

#include "app/config/components/glass_dialog.h"
#include "app/config/components/help_dialog.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/utils/snackbar_utils.h"
#include "app/view/auth/setup_page_stage.h"
#include "app/view/auth/sign_in_body.h"
#include "app/view/auth/setup_permissions_page.h"
#include "app/view/auth/practice_composer.h"
#include "app/view/auth/setup_speed_page.h"
#include "app/view/auth/setup_try_dictating_page.h"
#include "app/view/auth/setup_key_test_page.h"
#include "app/view/auth/widgets/left_panel/create_account_content.h"
#include "app/view/auth/widgets/left_panel/email_verification_content.h"
#include "app/view/auth/widgets/left_panel/login_content.h"
#include "app/view/auth/widgets/left_panel/sign_in_content.h"
#include "app/view/auth/widgets/title_bar_widget.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/login/auth_flow_controller.h"
#include "app/view_model/controllers/login/login_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/app_window.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "app/view_model/services/voice/voice_onboarding_service.h"

#include "engine/async.h"
#include "engine/curves.h"
#include "engine/log.h"
#include "engine/navigator.h"
#include "engine/subtree_fade.h"
#include "engine/subtree_picture.h"

#include <QCoroTask>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk {

namespace {

// Gone from the screen now, deleted once the event that may have come from it is handled.
void retire(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    // Without a parent the widget is no longer found among the old parent's children and leaves
    // its layout, so a replacement can be built at once.
    widget->setParent(nullptr);
    widget->deleteLater();
}

SnackbarType snackbarOf(AuthFlowController::Toast kind) {
    switch (kind) {
    case AuthFlowController::Toast::info: return SnackbarType::info;
    case AuthFlowController::Toast::success: return SnackbarType::success;
    // Falls to the return below, so a value outside the enum also shows as an error.
    case AuthFlowController::Toast::error: break;
    }
    return SnackbarType::error;
}

} // namespace

// --- AuthView

AuthView::AuthView(QWidget* parent)
    : QWidget(parent), _emailController(new TextController(this)), _passwordController(new TextController(this)),
      _nameController(new TextController(this)), _setupStats(std::make_shared<SetupStats>()) {
    setObjectName(QStringLiteral("AuthView"));
    VeskTheme::lightTheme().applyTo(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    engine::fireAndForget(PosthogService::authViewed(), "PosthogService.authViewed");
    // The flow does not exist yet in the constructor. It is made in showEvent, so the callback
    // looks it up when it runs and does nothing if the view or the flow is missing.
    engine::afterFirstFrame(this, [guard = QPointer<AuthView>(this)] {
        if (guard && guard->_flow && guard->_flow->services().voiceGuide) guard->_flow->services().voiceGuide->activate();
    });
    engine::afterFirstFrame(this, [guard = QPointer<AuthView>(this)] {
        if (guard && guard->_flow) guard->run(guard->_flow->runSessionCheck(), "AuthView: session check");
    });
}

AuthView::~AuthView() = default;

AuthPanel* AuthView::leftPanel() const { return _panel; }
// Null during setup, when the sign-in body is gone.
TitleBarWidget* AuthView::titleBar() const { return _signInBody ? _signInBody->titleBar() : nullptr; }
QWidget* AuthView::marketingSlot() const { return _signInBody ? _signInBody->marketingSlot() : nullptr; }
HelpButton* AuthView::helpButton() const { return _helpSlot; }

void AuthView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the view is shown again, but the flow and its connections
    // must be made once.
    if (_started) return;
    // The root's services are reachable once the navigator holds the page.
    _started = true;
    attachFlow();
    if (_voiceIntro) connect(_voiceIntro, &VoiceOnboardingService::changed, this, &AuthView::_syncIntroName);
    _syncIntroName();
    // The first body is set up here because connecting to the flow does not replay its current
    // step.
    if (AuthFlowController::isSignInStep(step())) showSignInBody();
}

void AuthView::attachFlow() {
    AuthFlowController::Services services;
    // Outside a MyApp the services keep their defaults, and the panels below are built with a null
    // login controller.
    if (MyApp* app = MyApp::of(this)) {
        services.login = app->loginController();
        services.session = app->sessionController();
        services.voiceIntro = app->voiceOnboarding();
        services.voiceGuide = app->voiceGuide();
        // The dictation controller is looked up at each call, not stored, and the lookup gives
        // null once the root is gone.
        services.dictation = [root = QPointer<MyApp>(app)]() -> DictationController* {
            return root ? root->dictationController() : nullptr;
        };
    }
    services.screen = this;
    // Taken before services is moved into the flow on the next line.
    _voiceIntro = services.voiceIntro;
    _flow = new AuthFlowController(std::move(services), this);
    // Replaces the object made in the constructor. This must come before a setup page is built,
    // because the pages are given this pointer.
    _setupStats = _flow->setupStats();
    connect(_flow, &AuthFlowController::stepChanged, this, &AuthView::onStepChanged);
    // An ordinary change updates the current panel in place. Only a change of step builds a new
    // one, so typing and focus survive a busy state.
    connect(_flow, &engine::ChangeNotifier::changed, this, &AuthView::refreshPanel);
    connect(_flow, &AuthFlowController::setupEntered, this, &AuthView::showSetupBody);
    connect(_flow, &AuthFlowController::pageRequested, this, &AuthView::slideTo);
    connect(_flow, &AuthFlowController::dashboardRequested, this, &AuthView::_navigateToDashboardView);
    connect(_flow, &AuthFlowController::fieldsCleared, this, &AuthView::clearFields);
    connect(_flow, &AuthFlowController::emailFieldRequested, this,
            [this](const QString& email) { _emailController->setText(email); });
    connect(_flow, &AuthFlowController::toastRequested, this, [](const QString& message, AuthFlowController::Toast kind) {
        SnackbarUtils::showResponsiveSnackBar(message, snackbarOf(kind));
    });
    // The final sign-in takes the password as the field holds it then.
    connect(_passwordController, &TextController::textChanged, this,
            [this] { if (_flow) _flow->setPassword(_passwordController->text()); });
}

// Starts a task that nobody waits for, under a label that names it.
void AuthView::run(QCoro::Task<void> task, const char* what) { engine::fireAndForget(std::move(task), what); }

void AuthView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The setup stage's ground colour is painted behind both bodies.
    p.fillRect(rect(), QColor::fromRgb(SetupPageStage::kGround));
}

void AuthView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPages();
}

std::vector<QWidget*> AuthView::pages() const {
    std::vector<QWidget*> shown;
    // An entry can be null, so callers get only pages that exist.
    for (const auto& [index, page] : _pages)
        if (page) shown.push_back(page);
    return shown;
}

void AuthView::_syncIntroName() {
    // Fills the name only while the field is blank, counting spaces alone as blank, so a name the
    // user typed is not overwritten.
    if (_voiceIntro && _voiceIntro->hasName() && _nameController->text().trimmed().isEmpty())
        _nameController->setText(_voiceIntro->name());
    refreshPanel();
}

// --- Steps and bodies

void AuthView::onStepChanged(AuthStep step) {
    if (AuthFlowController::isSignInStep(step)) {
        // Returns early when the body already stands, so the panel for the new step has to be
        // built separately on the next line.
        showSignInBody();
        buildLeftPanel();
        // Speaking is posted to a later turn, and the step is read again then, as the user may
        // have moved on to setup meanwhile.
        engine::Scheduler::instance().post(this, [this] {
            if (_flow && AuthFlowController::isSignInStep(_flow->step())) _flow->speakForStep();
        });
    }
    emit stepChanged(step);
}

void AuthView::showSignInBody() {
    if (_pageView) {
        // The pages are children of the stage and go with it. The map is cleared and the slide
        // stopped so that no later tick lays out pages that are gone.
        retire(_pageView);
        _pageView = nullptr;
        _pages.clear();
        _slide.stop();
    }
    if (_signInBody) return;
    _signInBody = new SignInBody(this);
    layout()->addWidget(_signInBody);
    _signInBody->show();
    buildLeftPanel();
}

// Builds the left column afresh for the current step: logo, panel, help button. Since the text
// controllers outlive the panels, an address typed at the first step is still there at the login
// step.
void AuthView::buildLeftPanel() {
    QWidget* content = _signInBody ? _signInBody->leftContent() : nullptr;
    if (!content) return;
    // A widget holds one layout at a time, so the old one must go before the new column can be
    // installed. Deleting a layout leaves its widgets alone, and these are retired next.
    delete content->layout();
    // The old panel may be the sender of the signal that brought us here.
    for (QWidget* child : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) retire(child);
    const double s = responsiveScale(this);
    auto* column = new QVBoxLayout(content);
    // Margins shrink with the scale within limits: 0.5 gives 16 and 10 px, 0.3 stops at 12 and 10,
    // and anything from 1 up stays at 32 and 20.
    const int side = static_cast<int>(std::round(std::clamp(32 * s, 12.0, 32.0)));
    const int vertical = static_cast<int>(std::round(std::clamp(20 * s, 10.0, 20.0)));
    column->setContentsMargins(side, vertical, side, vertical);
    column->setSpacing(0);
    column->addWidget(new LogoWidget(s, content));
    column->addSpacing(28);
    MyApp* app = MyApp::of(this);
    LoginController* controller = app ? app->loginController() : nullptr;
    AuthFlowController* flow = _flow;
    const QString site = app ? app->productSettings().siteUrl : QString();
    // Without a flow the first sign-in step is shown.
    switch (flow ? flow->step() : AuthStep::signIn) {
    case AuthStep::signIn: {
        SignInContent::Params params{_emailController, flow && flow->isContinuing(),
                                     _voiceIntro ? _voiceIntro->firstName() : QString(), s, site};
        auto* panel = new SignInContent(params, controller, content);
        // The handler reads the controllers when the button is pressed, after the panel has
        // validated its fields. It goes through _flow and _panel again because either may have
        // changed since the panel was built.
        connect(panel, &SignInContent::continueRequested, this, [this] {
            if (_flow && _panel && _panel->validate())
                run(_flow->continueWithEmail(_emailController->text()), "AuthView: e-mail check");
        });
        connect(panel, &SignInContent::socialLoginRequested, this, [this](const QString& provider) {
            if (_flow) run(_flow->socialLogin(provider), "AuthView: browser sign-in");
        });
        _panel = panel;
        break;
    }
    case AuthStep::login: {
        auto* panel = new LoginContent({_emailController, _passwordController, s, site}, controller, content);
        connect(panel, &LoginContent::signInRequested, this, [this] {
            if (_flow && _panel && _panel->validate())
                run(_flow->signIn(_emailController->text(), _passwordController->text()), "AuthView: sign-in");
        });
        connect(panel, &LoginContent::backRequested, this, [this] {
            if (_flow) _flow->backToSignIn();
        });
        _panel = panel;
        break;
    }
    case AuthStep::createAccount: {
        CreateAccountContent::Params params{_nameController, _emailController, _passwordController,
                                            _voiceIntro && _voiceIntro->hasName(), site};
        auto* panel = new CreateAccountContent(params, controller, content);
        connect(panel, &CreateAccountContent::createAccountRequested, this, [this] {
            if (_flow && _panel && _panel->validate())
                run(_flow->createAccount(_nameController->text(), _emailController->text(), _passwordController->text()),
                    "AuthView: account creation");
        });
        connect(panel, &CreateAccountContent::backRequested, this, [this] {
            if (_flow) _flow->backToSignIn();
        });
        _panel = panel;
        break;
    }
    // Steps other than the three above get the verification panel. Its address, unlike the busy
    // flags, is fixed when the panel is built.
    default: {
        auto* panel = new EmailVerificationContent(
            {flow ? flow->verificationEmail() : QString(), flow && flow->isCheckingVerification(),
             flow && flow->isResending(), app ? app->productSettings().supportEmail : QString()},
            content);
        connect(panel, &EmailVerificationContent::continueRequested, this, [this] {
            if (_flow) run(_flow->loginSuccess(), "AuthView: final sign-in");
        });
        connect(panel, &EmailVerificationContent::resendRequested, this, [this] {
            if (_flow) _flow->resend();
        });
        connect(panel, &EmailVerificationContent::backRequested, this, [this] {
            // Going back is ignored while a check or a resend is running, so the step does not
            // change under a pending request.
            if (_flow && !_flow->isCheckingVerification() && !_flow->isResending()) _flow->backToSignIn();
        });
        _panel = panel;
        break;
    }
    }
    column->addWidget(_panel);
    column->addSpacing(28);
    // Help is open to the signed-out user too: the root's form takes a contact address then.
    _helpSlot = new HelpButton(nullptr, content);
    _helpSlot->setObjectName(QStringLiteral("helpSlot"));
    // The face keeps its place in the slot's old 40 px; the shadow's room comes on top.
    _helpSlot->setFixedHeight(40 + HelpButton::kShadowRoom);
    column->addWidget(_helpSlot);
    column->addStretch(1);
    content->show();
}

// Casts to find out which panel stands. The login and account panels take nothing from here, and a
// null panel matches neither cast.
void AuthView::refreshPanel() {
    if (auto* signIn = qobject_cast<SignInContent*>(_panel.data())) {
        signIn->setLoading(isContinuing());
        signIn->setFirstName(_voiceIntro ? _voiceIntro->firstName() : QString());
    } else if (auto* verification = qobject_cast<EmailVerificationContent*>(_panel.data())) {
        verification->setBusy(isCheckingVerification(), isResending());
    }
}

void AuthView::clearFields() {
    _emailController->clear();
    _passwordController->clear();
    _nameController->clear();
}

// --- Setup pages

void AuthView::showSetupBody(int start) {
    if (_signInBody) {
        retire(_signInBody);
        _signInBody = nullptr;
        // The panel and the help button lived inside the retired body, so the pointers to them are
        // dropped with it.
        _panel = nullptr;
        _helpSlot = nullptr;
    }
    if (!_pageView) {
        _pageView = new SetupPageStage(this);
        layout()->addWidget(_pageView);
        _pageView->show();
    }
    // The stage may be kept from an earlier entry, but its old pages are not.
    for (auto& [index, page] : _pages) retire(page);
    _pages.clear();
    _slide.stop();
    // Equal ends mean that nothing is sliding, so layoutPages puts the page straight at its
    // resting place.
    _slideFrom = _slideTo = start;
    _slideT = 1;
    _pages[start] = _buildOnboardingPage(start);
    layoutPages();
}

QWidget* AuthView::_buildOnboardingPage(int index) {
    // An index outside the range gets an empty page instead of a null pointer, so the slide and
    // layout code needs no special case.
    if (index < 0 || index >= kPageCount) return new QWidget(_pageView);
    // The first page shows 1/6 and the fifth 5/6, so the bar is not yet full there.
    const double progress = (index + 1) / 6.0;
    QWidget* built = nullptr;
    if (index == 0) {
        auto* permissions = new SetupPermissionsPage(progress, nullptr, nullptr, nullptr, _pageView);
        // There is no page before the first, so its back button asks about signing out.
        connect(permissions, &SetupShell::back, this, &AuthView::confirmSignOut);
        connect(permissions, &SetupPermissionsPage::continued, this, &AuthView::handleNextPage);
        built = permissions;
    } else if (index == 1) {
        auto* page = new SetupKeyTestPage({progress, {}}, _pageView);
        connect(page, &SetupKeyTestPage::back, this, &AuthView::handlePreviousPage);
        connect(page, &SetupKeyTestPage::next, this, &AuthView::handleNextPage);
        built = page;
    } else if (index == 2 || index == 3) {
        // The two practice pages differ only in the app they imitate. They and the speed page are
        // handed the same stats object, so what one of them records is there for the others.
        const PracticeApp app = index == 2 ? PracticeApp::messages : PracticeApp::email;
        auto* page = new SetupTryDictatingPage({app, progress, _setupStats, {}}, _pageView);
        connect(page, &SetupTryDictatingPage::back, this, &AuthView::handlePreviousPage);
        connect(page, &SetupTryDictatingPage::next, this, &AuthView::handleNextPage);
        // The index is captured by value, so the flow learns which practice was skipped even if a
        // slide is under way.
        connect(page, &SetupTryDictatingPage::skip, this, [this, index] { skipPractice(index); });
        built = page;
    } else {
        auto* page = new SetupSpeedPage({progress, _setupStats, {}}, _pageView);
        connect(page, &SetupSpeedPage::back, this, &AuthView::handlePreviousPage);
        connect(page, &SetupSpeedPage::next, this, &AuthView::handleNextPage);
        built = page;
    }
    built->show();
    return built;
}

// Places the pages for the current slide position. It runs on each tick of a slide, on resizing
// and at rest, so it must give the right result from _slideFrom, _slideTo and _slideT alone.
void AuthView::layoutPages() {
    if (!_pageView) return;
    const int w = _pageView->width(), h = _pageView->height();
    const double shift = engine::curves::easeInOutCubic(_slideT);
    // Forward pages come in from the right, earlier ones from the left.
    const int direction = _slideTo >= _slideFrom ? 1 : -1;
    const bool sliding = _slideFrom != _slideTo;
    // Far outside the stage, which clips it: not painted, not under the pointer, still shown.
    const int away = -4 * std::max(w, 1) - 100000;
    std::vector<SetupPageStage::Placed> pictured;
    // The coming page stands right beside the leaving one, with no column between them.
    const int leavingX = static_cast<int>(std::round(-direction * shift * w));
    for (auto& [index, page] : _pages) {
        if (!page) continue;
        if (sliding) {
            if (index == _slideFrom) pictured.push_back({page, leavingX});
            else if (index == _slideTo) pictured.push_back({page, leavingX + direction * w});
            else pictured.push_back({page, direction * 2 * w}); // off the stage
        }
        // During a slide the real page waits far to the left while the stage shows its picture. It
        // already has its final size there, so the end of the slide only moves it.
        page->setGeometry(sliding ? away : 0, 0, w, h);
        // An invalid QVariant removes the property again once the slide is over.
        page->setProperty(engine::SubtreeFade::kPaintedAtParentOrigin, sliding ? QVariant(true) : QVariant());
    }
    // At rest the list is empty, which leaves the stage with no pictures to place.
    static_cast<SetupPageStage*>(_pageView.data())->place(pictured);
}

// Only asks the flow. The slide itself starts when the flow answers with pageRequested, which
// attachFlow connects to slideTo.
void AuthView::goToPage(int index) {
    if (_flow) _flow->goToPage(index);
}

void AuthView::slideTo(int index) {
    if (!_pageView || index < 0) return;
    // A running slide is brought to its end first, so the new one starts from a settled page and
    // not from between two.
    if (_slide.isRunning()) _slide.finish();
    // Asking for the page already shown does nothing, and pageShown is not reported again.
    if (index == currentPage() && _pages.count(index)) return;
    _slideFrom = currentPage();
    _slideTo = index;
    // The coming page must exist before the layout, which gives it its size and its starting place
    // beside the leaving one.
    if (!_pages[index]) _pages[index] = _buildOnboardingPage(index);
    _slideT = 0;
    layoutPages();
    // Pictures are taken after the layout, when both pages have their size and the stage has been
    // told about them.
    static_cast<SetupPageStage*>(_pageView.data())->takePictures();
    // Time runs linearly here because layoutPages applies the easing. Easing in both places would
    // bend the curve twice.
    _slide.start(
        0, 1, kSlide,
        [this](double t) {
            _slideT = t;
            layoutPages();
        },
        engine::curves::linear,
        [this] {
            // A page exists only while it is shown or sliding.
            for (auto it = _pages.begin(); it != _pages.end();) {
                if (it->first != _slideTo) {
                    // The page left behind is retired and not deleted, since the slide may have
                    // begun with a press on its button. Coming back to it builds a new one.
                    retire(it->second);
                    it = _pages.erase(it);
                } else {
                    ++it;
                }
            }
            // Making both ends equal marks the slide as over, so the layout that follows brings
            // the real page back into view. Only then does the flow hear that the page is shown.
            _slideFrom = _slideTo;
            _slideT = 1;
            layoutPages();
            if (_flow) _flow->pageShown(_slideTo);
        });
}

void AuthView::handleNextPage() {
    // During a slide the count starts from the page that is coming in: a press while 1 slides to 2
    // asks for 3, not for 2 again.
    const int from = _slide.isRunning() ? _slideTo : currentPage();
    goToPage(from + 1);
}

void AuthView::handlePreviousPage() {
    const int from = _slide.isRunning() ? _slideTo : currentPage();
    // Nothing comes before page 0, so a request there is dropped.
    if (from - 1 >= 0) goToPage(from - 1);
}

void AuthView::skipPractice(int page) {
    if (_flow) _flow->skipPractice(page);
}

void AuthView::confirmSignOut() {
    run(
        [](QPointer<AuthView> self) -> QCoro::Task<void> {
            auto ask = showVeskConfirm(self, QStringLiteral("Sign out"), QStringLiteral("Are you sure you want to sign out?"),
                                       QStringLiteral("Sign out"));
            const bool confirmed = co_await ask;
            // The view or its flow may have gone while the question was open, so both are checked
            // again after the wait.
            if (!confirmed || !self || !self->_flow) co_return;
            auto out = self->_flow->signOut();
            co_await out;
        }(QPointer<AuthView>(this)),
        "AuthView: sign out");
}

// The dashboard replaces this page in the navigator, so going back does not return to the sign-in
// screen. The flag picks the instant route in place of the usual one.
void AuthView::_navigateToDashboardView(bool instant) {
    auto* navigator = engine::Navigator::of(this);
    if (!navigator) return;
    const engine::RouteSettings settings{QString::fromLatin1(Routes::dashboardView), {}};
    navigator->pushReplacement(instant ? Routes::generateInstantRoute(settings) : Routes::generateRoute(settings));
}

} // namespace vesk
