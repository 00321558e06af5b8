#include "app/view/auth/auth_view.h"

#include "app/config/components/glass_dialog.h"
#include "app/config/components/help_dialog.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/main.h"
#include "app/remote/supabase_client.h"
#include "app/repositories/auth_service.h"
#include "app/utils/hot_key_formatter.h"
#include "app/utils/onboarding_debug.h"
#include "app/utils/snackbar_utils.h"
#include "app/view/auth/setup_permissions_page.h"
#include "app/view/auth/setup_dictation_pages.h"
#include "app/view/auth/setup_key_test_page.h"
#include "app/view/auth/widgets/left_panel/create_account_content.h"
#include "app/view/auth/widgets/left_panel/email_verification_content.h"
#include "app/view/auth/widgets/left_panel/login_content.h"
#include "app/view/auth/widgets/left_panel/sign_in_content.h"
#include "app/view/auth/widgets/right_panel/auth_marketing_panel.h"
#include "app/view/auth/widgets/title_bar_widget.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/login/login_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/app_window.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "app/view_model/services/voice/voice_onboarding_service.h"

#include "engine/async.h"
#include "engine/log.h"
#include "engine/navigator.h"
#include "engine/subtree_fade.h"
#include "engine/subtree_picture.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk {

namespace {

void log(const QString& line) { engine::logLine(line); }
QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

double easeInOutCubic(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

// The screen's ground, beneath every page.
constexpr QRgb kGround = 0xFFFAF9F6;

// The setup pages' stage. While pages slide, each is a kept picture drawn where it stands, its
// real widgets out of sight (still shown: they keep running and the focus), so a frame of the
// slide is two opaque copies (each page pictured over the ground) instead of two whole pages
// painted, and the screen beneath is not painted at all.
class SetupPageStage final : public QWidget {
public:
    explicit SetupPageStage(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("setupPageView"));
    }

    struct Placed {
        QWidget* page;
        int x;
    };
    // The pages drawn as pictures at their x; none: the real pages stand in place.
    void place(const std::vector<Placed>& placed) {
        std::vector<Shown> shown;
        for (const Placed& p : placed) {
            auto it = std::find_if(_shown.begin(), _shown.end(), [&p](const Shown& s) { return s.page == p.page; });
            if (it != _shown.end()) {
                it->x = p.x;
                shown.push_back(std::move(*it));
            } else {
                auto picture = std::make_unique<engine::SubtreePicture>(p.page);
                picture->setGround(QColor::fromRgb(kGround));
                shown.push_back({p.page, p.x, std::move(picture)});
            }
        }
        _shown = std::move(shown);
        // While pictures cover it the stage paints every pixel; at rest the page does.
        setAttribute(Qt::WA_OpaquePaintEvent, !_shown.empty());
        update();
    }
    // Takes the pictures now, as the slide begins, at the ratio the page at rest was last painted
    // at (the stage itself is not painted beneath it), else the stage's.
    void takePictures() {
        double ratio = 0;
        for (const Shown& s : _shown)
            if (const SetupShell* shell = shellOf(s.page); shell && ratio <= 0) ratio = shell->paintedRatio();
        if (ratio <= 0) ratio = _ratio > 0 ? _ratio : engine::SubtreePicture::paintRatio(this);
        for (Shown& s : _shown)
            if (s.page) (void)s.picture->image(ratio);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        _ratio = engine::SubtreePicture::deviceRatio(p);
        if (_shown.empty()) return;
        QRegion bare = event->region();
        for (Shown& s : _shown) {
            const QRect area(s.x, 0, s.page ? s.page->width() : 0, s.page ? s.page->height() : 0);
            if (!s.page || !area.intersects(event->rect())) continue;
            engine::SubtreePicture::draw(p, QPointF(s.x, 0), s.picture->image(_ratio, event->rect().translated(-s.x, 0)));
            bare -= area;
        }
        for (const QRect& r : bare) p.fillRect(r, QColor::fromRgb(kGround));
    }

private:
    static const SetupShell* shellOf(QWidget* page) {
        if (!page) return nullptr;
        if (const auto* shell = qobject_cast<const SetupShell*>(page)) return shell;
        return page->findChild<const SetupShell*>();
    }

    struct Shown {
        QPointer<QWidget> page;
        int x;
        std::unique_ptr<engine::SubtreePicture> picture;
    };
    std::vector<Shown> _shown;
    double _ratio = 0;
};

bool backendEmailConfirmed() {
    const SupabaseService& service = SupabaseService::instance();
    if (!service.isInitialized()) return false;
    const auto user = service.client().auth().currentUser();
    return user && user->isEmailConfirmed();
}

bool anybodySignedIn() {
    const SupabaseService& service = SupabaseService::instance();
    return service.isInitialized() && service.client().auth().currentUser().has_value();
}

// Gone from the screen now, deleted once the event that may have come from it is handled.
void retire(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

bool isSignInStep(AuthStep step) {
    return step == AuthStep::signIn || step == AuthStep::login || step == AuthStep::createAccount
           || step == AuthStep::emailVerification;
}

AuthStep stepOfPage(int index) {
    if (index == 0) return AuthStep::permissions;
    if (index == 1) return AuthStep::setup;
    return AuthStep::tryIt;
}

// The marketing panel's place; the panel keeps its widget across the sign-in steps.
class MarketingSlot : public QWidget {
public:
    explicit MarketingSlot(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("marketingSlot"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AuthMarketingPanel(this));
    }
};

} // namespace

// --- AuthView

AuthView::AuthView(QWidget* parent)
    : QWidget(parent), _emailController(new TextController(this)), _passwordController(new TextController(this)),
      _nameController(new TextController(this)) {
    setObjectName(QStringLiteral("AuthView"));
    VeskTheme::lightTheme().applyTo(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    engine::fireAndForget(PosthogService::authViewed(), "PosthogService.authViewed");
    engine::afterFirstFrame(this, [guard = QPointer<AuthView>(this)] {
        if (guard && guard->_voiceGuide) guard->_voiceGuide->activate();
    });
    _lifecycleObserver.onResumed = [this] { run(onResumed(), "AuthView: resumed"); };
    engine::AppLifecycle::instance().addObserver(&_lifecycleObserver);
    engine::afterFirstFrame(this, [guard = QPointer<AuthView>(this)] {
        if (guard) guard->run(guard->runSessionCheck(), "AuthView: session check");
    });
}

AuthView::~AuthView() {
    stopPolling();
    engine::AppLifecycle::instance().removeObserver(&_lifecycleObserver);
}

AuthPanel* AuthView::leftPanel() const { return _panel; }
TitleBarWidget* AuthView::titleBar() const { return _titleBar; }
HelpButton* AuthView::helpButton() const { return _helpSlot; }

LoginController* AuthView::login() const {
    MyApp* app = MyApp::of(this);
    return app ? app->loginController() : nullptr;
}

SessionController* AuthView::session() const {
    MyApp* app = MyApp::of(this);
    return app ? app->sessionController() : nullptr;
}

void AuthView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_started) return;
    // The root's services are reachable once the navigator holds the page.
    _started = true;
    if (MyApp* app = MyApp::of(this)) {
        _voiceIntro = app->voiceOnboarding();
        _voiceGuide = app->voiceGuide();
    }
    if (_voiceIntro) connect(_voiceIntro, &VoiceOnboardingService::changed, this, &AuthView::_syncIntroName);
    _syncIntroName();
    if (isSignInStep(_step)) showSignInBody();
}

void AuthView::run(QCoro::Task<void> task, const char* what) { engine::fireAndForget(std::move(task), what); }

void AuthView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgb(kGround));
}

void AuthView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPages();
}

std::vector<QWidget*> AuthView::pages() const {
    std::vector<QWidget*> shown;
    for (const auto& [index, page] : _pages)
        if (page) shown.push_back(page);
    return shown;
}

bool AuthView::isPolling() const { return _verificationSubscription || _verificationTimer.isActive(); }

QString AuthView::pageName(int index) {
    static const char* names[] = {"permissions", "setup_shortcut", "try_dictation_messages", "try_dictation_email",
                                  "speed_result"};
    return index >= 0 && index < kPageCount ? QString::fromLatin1(names[index]) : QString();
}

QString AuthView::greetingTitle(const QString& name) {
    const QString first = name.trimmed().split(QLatin1Char(' ')).value(0);
    return first.isEmpty() ? QStringLiteral("I'm down here") : QStringLiteral("I'm down here, ") + first;
}

QString AuthView::greetingMessage(const QString& keyName) {
    QString key = HotKeyFormatter::format(keyName);
    key.remove(QStringLiteral(" / Globe"));
    return QStringLiteral("Hold ") + key + QStringLiteral(" in any app to dictate.");
}

// --- Steps and bodies

void AuthView::setStep(AuthStep step) {
    const AuthStep before = _step;
    _step = step;
    // Neither detector outlives the step: each look-up counts against the address's budget.
    if (before == AuthStep::emailVerification && step != AuthStep::emailVerification) stopPolling();
    if (isSignInStep(step)) {
        showSignInBody();
        if (before != step || !_panel) buildLeftPanel();
        engine::Scheduler::instance().post(this, [this] {
            if (isSignInStep(_step)) _speakForAuthStep();
        });
    }
    if (before != step) emit stepChanged(step);
}

void AuthView::showSignInBody() {
    if (_pageView) {
        retire(_pageView);
        _pageView = nullptr;
        _pages.clear();
        _slide.stop();
    }
    if (_signInBody) return;
    _signInBody = new QWidget(this);
    _signInBody->setObjectName(QStringLiteral("signInBody"));
    auto* column = new QVBoxLayout(_signInBody);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _titleBar = new TitleBarWidget(0, _signInBody);
    column->addWidget(_titleBar);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* scroll = new QScrollArea(_signInBody);
    scroll->setObjectName(QStringLiteral("leftPanelScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = scroll->palette();
    palette.setColor(QPalette::Window, QColor(0xFFFAF9F6));
    scroll->setPalette(palette);
    scroll->viewport()->setAutoFillBackground(false);
    _leftContent = new QWidget;
    _leftContent->setObjectName(QStringLiteral("leftPanel"));
    scroll->setWidget(_leftContent);
    row->addWidget(scroll, 8);
    _marketingSlot = new MarketingSlot(_signInBody);
    row->addWidget(_marketingSlot, 11);
    column->addLayout(row, 1);
    layout()->addWidget(_signInBody);
    _signInBody->show();
    buildLeftPanel();
}

void AuthView::buildLeftPanel() {
    if (!_leftContent) return;
    delete _leftContent->layout();
    // The old panel may be the sender of the signal that brought us here.
    for (QWidget* child : _leftContent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) retire(child);
    const double s = responsiveScale(this);
    auto* column = new QVBoxLayout(_leftContent);
    const int side = static_cast<int>(std::round(std::clamp(32 * s, 12.0, 32.0)));
    const int vertical = static_cast<int>(std::round(std::clamp(20 * s, 10.0, 20.0)));
    column->setContentsMargins(side, vertical, side, vertical);
    column->setSpacing(0);
    column->addWidget(new LogoWidget(s, _leftContent));
    column->addSpacing(28);
    LoginController* controller = login();
    switch (_step) {
    case AuthStep::signIn: {
        SignInContent::Params params{_emailController, _isContinuing,
                                     _voiceIntro ? _voiceIntro->firstName() : QString(), s};
        auto* panel = new SignInContent(params, controller, _leftContent);
        connect(panel, &SignInContent::continueRequested, this,
                [this] { run(_handleEmailContinue(), "AuthView: e-mail check"); });
        connect(panel, &SignInContent::socialLoginRequested, this,
                [this](const QString& provider) { run(_handleSocialLogin(provider), "AuthView: browser sign-in"); });
        _panel = panel;
        break;
    }
    case AuthStep::login: {
        auto* panel = new LoginContent({_emailController, _passwordController, s}, controller, _leftContent);
        connect(panel, &LoginContent::signInRequested, this, [this] { run(_handleSignIn(), "AuthView: sign-in"); });
        connect(panel, &LoginContent::backRequested, this, &AuthView::backToSignIn);
        _panel = panel;
        break;
    }
    case AuthStep::createAccount: {
        CreateAccountContent::Params params{_nameController, _emailController, _passwordController,
                                            _voiceIntro && _voiceIntro->hasName()};
        auto* panel = new CreateAccountContent(params, controller, _leftContent);
        connect(panel, &CreateAccountContent::createAccountRequested, this,
                [this] { run(_handleCreateAccount(), "AuthView: account creation"); });
        connect(panel, &CreateAccountContent::backRequested, this, &AuthView::backToSignIn);
        _panel = panel;
        break;
    }
    default: {
        MyApp* app = MyApp::of(this);
        auto* panel = new EmailVerificationContent(
            {_verificationEmail, _isCheckingVerification, _isResending,
             app ? app->productSettings().supportEmail : QString()},
            _leftContent);
        connect(panel, &EmailVerificationContent::continueRequested, this,
                [this] { run(_handleLoginSuccess(), "AuthView: final sign-in"); });
        connect(panel, &EmailVerificationContent::resendRequested, this, &AuthView::resend);
        connect(panel, &EmailVerificationContent::backRequested, this, [this] {
            if (!_isCheckingVerification && !_isResending) backToSignIn();
        });
        _panel = panel;
        break;
    }
    }
    column->addWidget(_panel);
    column->addSpacing(28);
    // Help is open to the signed-out user too: the root's form takes a contact address then.
    _helpSlot = new HelpButton(nullptr, _leftContent);
    _helpSlot->setObjectName(QStringLiteral("helpSlot"));
    column->addWidget(_helpSlot);
    column->addStretch(1);
    _leftContent->show();
}

void AuthView::refreshPanel() {
    if (auto* signIn = qobject_cast<SignInContent*>(_panel.data())) {
        signIn->setLoading(_isContinuing);
        signIn->setFirstName(_voiceIntro ? _voiceIntro->firstName() : QString());
    } else if (auto* verification = qobject_cast<EmailVerificationContent*>(_panel.data())) {
        verification->setBusy(_isCheckingVerification, _isResending);
    }
}

void AuthView::clearFields() {
    _emailController->clear();
    _passwordController->clear();
    _nameController->clear();
}

void AuthView::backToSignIn() {
    clearFields();
    setStep(AuthStep::signIn);
}

void AuthView::_syncIntroName() {
    if (_voiceIntro && _voiceIntro->hasName() && _nameController->text().trimmed().isEmpty())
        _nameController->setText(_voiceIntro->name());
    refreshPanel();
}

void AuthView::_speakForAuthStep() {
    if (_lastSpokenStep == _step) return;
    _lastSpokenStep = _step;
    QString line;
    if (_step == AuthStep::createAccount) line = QStringLiteral("auth_create");
    else if (_step == AuthStep::login) line = QStringLiteral("auth_welcome_back");
    else if (_step == AuthStep::emailVerification) line = QStringLiteral("auth_verify");
    if (!line.isEmpty() && _voiceGuide) run(_voiceGuide->sayOnce(line), "VoiceGuide.sayOnce");
}

// --- Session check and the sign-in steps

QCoro::Task<void> AuthView::runSessionCheck() {
    QPointer<AuthView> self(this);
    QPointer<SessionController> sessions(session());
    if (!sessions) co_return;
    const UserModel user = sessions->user();
    if (user.uid && !user.uid->isEmpty()) {
        const bool emailAccount = user.provider == QStringLiteral("email");
        const bool profileVerified = user.verified.value_or(false);
        const bool confirmed = backendEmailConfirmed();
        log(QStringLiteral("AuthView: Session check: provider ") + user.provider.value_or(QString())
            + QStringLiteral(", profile verified: ") + yesNo(profileVerified) + QStringLiteral(", email confirmed: ")
            + yesNo(confirmed));
        if (emailAccount && (!profileVerified || !confirmed)) {
            _verificationEmail = user.email.value_or(QString());
            setStep(AuthStep::emailVerification);
        } else {
            auto read = sessions->isOnboardingCompleted();
            const bool onboarded = co_await read;
            if (!self) co_return;
            if (!onboarded && _step == AuthStep::signIn) {
                auto enter = _enterOnboarding();
                co_await enter;
                if (!self) co_return;
            } else if (onboarded) {
                _navigateToDashboardView();
                co_return;
            }
        }
    }
    if (self && _step == AuthStep::emailVerification) _startEmailVerificationPolling();
}

QCoro::Task<void> AuthView::_handleEmailContinue() {
    if (!_panel || !_panel->validate()) co_return;
    QPointer<AuthView> self(this);
    QPointer<LoginController> controller(login());
    if (!controller) co_return;
    _isContinuing = true;
    refreshPanel();
    const QString email = LoginController::normalize(_emailController->text());
    log(QStringLiteral("Checking if email exists: ") + email);
    auto check = controller->checkEmailExists(email);
    const bool exists = co_await check;
    log(QStringLiteral("Email exists check result: ") + yesNo(exists));
    if (!self) co_return;
    _isContinuing = false;
    _verificationEmail = email;
    if (exists) log(QStringLiteral("Email exists - showing login screen"));
    else log(QStringLiteral("Email does NOT exist - showing create account screen"));
    refreshPanel();
    setStep(exists ? AuthStep::login : AuthStep::createAccount);
}

QCoro::Task<void> AuthView::_handleSignIn() {
    if (!_panel || !_panel->validate()) co_return;
    QPointer<AuthView> self(this);
    QPointer<LoginController> controller(login());
    if (!controller) co_return;
    const QString email = LoginController::normalize(_emailController->text());
    auto signIn = controller->signInWithEmailPassword(email, _passwordController->text());
    const LoginController::SignInResult result = co_await signIn;
    if (!self || !controller || result == LoginController::SignInResult::ignored) co_return;
    if (result == LoginController::SignInResult::verified) {
        _verificationEmail = email;
        auto success = _handleLoginSuccess();
        co_await success;
    } else if (result == LoginController::SignInResult::unconfirmed) {
        _verificationEmail = email;
        setStep(AuthStep::emailVerification);
        _startEmailVerificationPolling();
    } else {
        SnackbarUtils::showResponsiveSnackBar(controller->authStatus().message.value_or(QStringLiteral("Login failed")),
                                              SnackbarType::error);
    }
}

QCoro::Task<void> AuthView::_handleCreateAccount() {
    if (!_panel || !_panel->validate()) co_return;
    QPointer<AuthView> self(this);
    QPointer<LoginController> controller(login());
    if (!controller) co_return;
    const QString email = LoginController::normalize(_emailController->text());
    auto create = controller->createAccount(QPointer<QWidget>(this), _nameController->text().trimmed(), email,
                                            _passwordController->text());
    const LoginController::Outcome outcome = co_await create;
    if (!self || !controller || outcome == LoginController::Outcome::ignored) co_return;
    const auto& status = controller->authStatus();
    if (status.status == Status::error) {
        const QString message = status.message.value_or(QString());
        if (message.contains(QStringLiteral("already registered")) || message.contains(QStringLiteral("already-in-use"))) {
            _verificationEmail = email;
            setStep(AuthStep::login);
            SnackbarUtils::showResponsiveSnackBar(
                QStringLiteral("An account with this email already exists. Please sign in."), SnackbarType::info);
        } else {
            SnackbarUtils::showResponsiveSnackBar(message.isEmpty() ? QStringLiteral("Error creating account") : message,
                                                  SnackbarType::error);
        }
        co_return;
    }
    _verificationEmail = email;
    setStep(AuthStep::emailVerification);
    _startEmailVerificationPolling();
}

QCoro::Task<void> AuthView::_handleSocialLogin(QString provider) {
    QPointer<AuthView> self(this);
    QPointer<LoginController> controller(login());
    if (!controller) co_return;
    try {
        auto start = controller->handleSocialLogin(provider);
        const LoginController::Outcome outcome = co_await start;
        if (!self || !controller || outcome == LoginController::Outcome::ignored) co_return;
        if (controller->authStatus().status == Status::error)
            SnackbarUtils::showResponsiveSnackBar(controller->authStatus().message.value_or(QString()),
                                                  SnackbarType::error);
    } catch (const std::exception& e) {
        if (self)
            SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Login failed: ") + QString::fromUtf8(e.what()),
                                                  SnackbarType::error);
    }
}

QCoro::Task<void> AuthView::_handleLoginSuccess() {
    QPointer<AuthView> self(this);
    QPointer<LoginController> controller(login());
    if (!controller) co_return;
    // After a restart the password is gone: without a signed-in user the final sign-in cannot
    // succeed, so the user signs in with the password again.
    if (_passwordController->text().isEmpty() && !anybodySignedIn()) {
        log(QStringLiteral("AuthView: No password and no session, showing the login step"));
        _emailController->setText(_verificationEmail);
        setStep(AuthStep::login);
        co_return;
    }
    _isCheckingVerification = true;
    refreshPanel();
    log(QStringLiteral("Starting email login"));
    auto onUnverified = [self] {
        if (!self) return;
        self->setStep(AuthStep::emailVerification);
        self->_startEmailVerificationPolling();
    };
    auto onNeedsSetup = [self] {
        if (self) self->run(self->_showOnboardingFlow(), "AuthView: onboarding");
    };
    auto signIn = controller->handleEmailLogin(QPointer<QWidget>(this), _verificationEmail, onUnverified, onNeedsSetup,
                                               _passwordController->text());
    const LoginController::Outcome outcome = co_await signIn;
    if (!self || outcome == LoginController::Outcome::ignored) co_return;
    _isCheckingVerification = false;
    refreshPanel();
    if (controller && controller->authStatus().status == Status::error)
        SnackbarUtils::showResponsiveSnackBar(controller->authStatus().message.value_or(QString()), SnackbarType::error);
}

QCoro::Task<void> AuthView::_showOnboardingFlow() {
    QPointer<AuthView> self(this);
    log(QStringLiteral("_showOnboardingFlow called, checking if onboarding is needed"));
    QPointer<SessionController> sessions(session());
    if (!sessions) co_return;
    if (anybodySignedIn()) {
        auto read = sessions->isOnboardingCompleted();
        const bool onboarded = co_await read;
        if (!self) co_return;
        if (onboarded) {
            if (auto* navigator = engine::Navigator::of(this))
                navigator->pushReplacement(Routes::generateInstantRoute(
                    engine::RouteSettings{QString::fromLatin1(Routes::dashboardView), {}}));
            co_return;
        }
    }
    log(QStringLiteral("_showOnboardingFlow: User needs onboarding, entering flow"));
    auto enter = _enterOnboarding();
    co_await enter;
}

QCoro::Task<void> AuthView::_enterOnboarding() {
    QPointer<AuthView> self(this);
    if (_voiceIntro) {
        auto apply = _voiceIntro->applyToAccount();
        co_await apply;
        if (!self) co_return;
    }
    auto consume = OnboardingDebug::consumeStartStep();
    const std::optional<int> asked = co_await consume;
    if (!self) co_return;
    const int start = std::clamp(asked.value_or(0), 0, kPageCount - 1);
    _currentPage = start;
    setStep(stepOfPage(start));
    showSetupBody(start);
    engine::fireAndForget(PosthogService::onboardingViewed(), "PosthogService.onboardingViewed");
    _trackOnboardingStep(start);
}

// --- Verification polling

void AuthView::stopPolling() {
    if (_verificationSubscription) {
        _verificationSubscription->cancel();
        _verificationSubscription->deleteLater();
    }
    _verificationSubscription = nullptr;
    _verificationTimer.cancel();
}

void AuthView::_startEmailVerificationPolling() {
    stopPolling();
    if (_step != AuthStep::emailVerification) return;
    if (LoginController* controller = login()) {
        _verificationSubscription = controller->watchEmailVerification(_verificationEmail, this);
        if (_verificationSubscription) {
            connect(_verificationSubscription, &EmailVerificationWatch::verified, this, [this](bool value) {
                if (!value || _step != AuthStep::emailVerification) return;
                log(QStringLiteral("Email verified detected via stream!"));
                stopPolling();
                run(detected(QStringLiteral("stream")), "AuthView: verification");
            });
            connect(_verificationSubscription, &EmailVerificationWatch::failed, this, [](const QString& error) {
                log(QStringLiteral("Error in verification stream: ") + error);
            });
        }
    }
    _verificationTimer = engine::Scheduler::instance().postDelayed(this, kPollPeriod, [this] { pollTick(); });
}

void AuthView::pollTick() {
    if (_step != AuthStep::emailVerification) return;
    _verificationTimer = engine::Scheduler::instance().postDelayed(this, kPollPeriod, [this] { pollTick(); });
    // A tick whose look-up is still out waits for it rather than piling up.
    if (_pollInFlight) return;
    run(
        [](QPointer<AuthView> self, QPointer<LoginController> controller, QString email) -> QCoro::Task<void> {
            if (!self || !controller) co_return;
            self->_pollInFlight = true;
            auto check = controller->checkEmailVerified(email);
            const bool verified = co_await check;
            if (!self) co_return;
            self->_pollInFlight = false;
            if (!verified || self->_step != AuthStep::emailVerification || !self->isPolling()) co_return;
            self->stopPolling();
            log(QStringLiteral("Email verified detected via polling!"));
            auto next = self->detected(QStringLiteral("polling"));
            co_await next;
        }(QPointer<AuthView>(this), QPointer<LoginController>(login()), _verificationEmail),
        "AuthView: verification poll");
}

QCoro::Task<void> AuthView::detected(QString) {
    QPointer<AuthView> self(this);
    QPointer<LoginController> controller(login());
    if (!controller) co_return;
    auto mark = controller->markEmailVerified();
    co_await mark;
    if (!self) co_return;
    auto success = _handleLoginSuccess();
    co_await success;
}

QCoro::Task<void> AuthView::onResumed() {
    if (_step != AuthStep::emailVerification) co_return;
    QPointer<AuthView> self(this);
    QPointer<LoginController> controller(login());
    if (!controller) co_return;
    auto check = controller->checkEmailVerified(_verificationEmail);
    const bool verified = co_await check;
    if (!self || !verified) co_return;
    auto success = _handleLoginSuccess();
    co_await success;
}

void AuthView::resend() {
    if (_isResending) return;
    run(
        [](QPointer<AuthView> self, QPointer<LoginController> controller, QString email) -> QCoro::Task<void> {
            if (!self || !controller) co_return;
            self->_isResending = true;
            self->refreshPanel();
            auto send = controller->resendVerificationEmail(email);
            co_await send;
            if (!self) co_return;
            self->_isResending = false;
            self->refreshPanel();
            const auto status = controller ? controller->verificationStatus() : LoginController::OperationStatus{};
            SnackbarUtils::showResponsiveSnackBar(status.message.value_or(QStringLiteral("Verification email resent!")),
                                                  status.status == Status::error ? SnackbarType::error
                                                                                 : SnackbarType::success);
        }(QPointer<AuthView>(this), QPointer<LoginController>(login()), _verificationEmail),
        "AuthView: resend");
}

// --- Setup pages

void AuthView::showSetupBody(int start) {
    if (_signInBody) {
        retire(_signInBody);
        _signInBody = nullptr;
        _panel = nullptr;
        _titleBar = nullptr;
        _marketingSlot = nullptr;
        _leftContent = nullptr;
        _helpSlot = nullptr;
    }
    if (!_pageView) {
        _pageView = new SetupPageStage(this);
        layout()->addWidget(_pageView);
        _pageView->show();
    }
    for (auto& [index, page] : _pages) retire(page);
    _pages.clear();
    _slide.stop();
    _slideFrom = _slideTo = start;
    _slideT = 1;
    _pages[start] = _buildOnboardingPage(start);
    layoutPages();
}

QWidget* AuthView::_buildOnboardingPage(int index) {
    if (index < 0 || index >= kPageCount) return new QWidget(_pageView);
    const double progress = (index + 1) / 6.0;
    QWidget* built = nullptr;
    if (index == 0) {
        auto* permissions = new SetupPermissionsPage(progress, nullptr, nullptr, nullptr, _pageView);
        connect(permissions, &SetupShell::back, this, &AuthView::confirmSignOut);
        connect(permissions, &SetupPermissionsPage::continued, this, &AuthView::handleNextPage);
        built = permissions;
    } else if (index == 1) {
        auto* page = new SetupKeyTestPage({progress, {}}, _pageView);
        connect(page, &SetupKeyTestPage::back, this, &AuthView::handlePreviousPage);
        connect(page, &SetupKeyTestPage::next, this, &AuthView::handleNextPage);
        built = page;
    } else if (index == 2 || index == 3) {
        const PracticeApp app = index == 2 ? PracticeApp::messages : PracticeApp::email;
        auto* page = new SetupTryDictatingPage({app, progress, _setupStats, {}}, _pageView);
        connect(page, &SetupTryDictatingPage::back, this, &AuthView::handlePreviousPage);
        connect(page, &SetupTryDictatingPage::next, this, &AuthView::handleNextPage);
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

void AuthView::layoutPages() {
    if (!_pageView) return;
    const int w = _pageView->width(), h = _pageView->height();
    const double shift = easeInOutCubic(_slideT);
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
        page->setGeometry(sliding ? away : 0, 0, w, h);
        page->setProperty(engine::SubtreeFade::kPaintedAtParentOrigin, sliding ? QVariant(true) : QVariant());
    }
    static_cast<SetupPageStage*>(_pageView.data())->place(pictured);
}

void AuthView::goToPage(int index) {
    if ((index == 4 && !_setupStats->hasData()) || index > 4) {
        run(_finishSetup(), "AuthView: finish");
        return;
    }
    if (!_pageView || index < 0) return;
    if (_slide.isRunning()) _slide.finish();
    if (index == _currentPage && _pages.count(index)) return;
    _slideFrom = _currentPage;
    _slideTo = index;
    if (!_pages[index]) _pages[index] = _buildOnboardingPage(index);
    _slideT = 0;
    layoutPages();
    static_cast<SetupPageStage*>(_pageView.data())->takePictures();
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
                    retire(it->second);
                    it = _pages.erase(it);
                } else {
                    ++it;
                }
            }
            _slideFrom = _slideTo;
            _slideT = 1;
            layoutPages();
            _onPageChanged(_slideTo);
        });
}

void AuthView::_onPageChanged(int index) {
    _currentPage = index;
    setStep(stepOfPage(index));
    _trackOnboardingStep(index);
}

void AuthView::_trackOnboardingStep(int index) {
    if (_lastTrackedPage == index) return;
    _lastTrackedPage = index;
    engine::fireAndForget(PosthogService::onboardingStepViewed(index, pageName(index)),
                          "PosthogService.onboardingStepViewed");
}

void AuthView::handleNextPage() {
    const int from = _slide.isRunning() ? _slideTo : _currentPage;
    goToPage(from + 1);
}

void AuthView::handlePreviousPage() {
    const int from = _slide.isRunning() ? _slideTo : _currentPage;
    if (from - 1 >= 0) goToPage(from - 1);
}

void AuthView::skipPractice(int page) {
    if (page != 2 && page != 3) return;
    engine::fireAndForget(
        PosthogService::practiceSkipped(page == 2 ? QStringLiteral("messages") : QStringLiteral("email"), page - 2),
        "PosthogService.practiceSkipped");
    goToPage(page == 2 ? 4 : 5);
}

void AuthView::confirmSignOut() {
    run(
        [](QPointer<AuthView> self) -> QCoro::Task<void> {
            auto ask = showVeskConfirm(self, QStringLiteral("Sign out"), QStringLiteral("Are you sure you want to sign out?"),
                                       QStringLiteral("Sign out"));
            const bool confirmed = co_await ask;
            if (!confirmed || !self) co_return;
            if (QPointer<SessionController> sessions = self->session()) {
                auto out = sessions->logout();
                co_await out;
            }
            if (!self) co_return;
            // Nothing of the signed-out account stays in the fields.
            self->clearFields();
            self->_currentPage = 0;
            self->setStep(AuthStep::signIn);
        }(QPointer<AuthView>(this)),
        "AuthView: sign out");
}

QCoro::Task<void> AuthView::_finishSetup() {
    // A second press while the first finish runs would greet and route twice.
    if (_finishing) co_return;
    _finishing = true;
    QPointer<AuthView> self(this);
    QPointer<SessionController> sessions(session());
    if (sessions) {
        auto mark = sessions->markOnboardingCompleted();
        co_await mark;
    }
    if (!self) co_return;
    const UserModel user = sessions ? sessions->user() : UserModel{};
    const QString title = greetingTitle(user.name.value_or(QString()));
    const QString message = greetingMessage(user.hotKeySettings.dictationShortcut);
    if (MyApp* app = MyApp::of(this))
        engine::fireAndForget(app->dictationController()->showGreeting(title, message), "DictationController.showGreeting");
    _navigateToDashboardView();
}

void AuthView::_navigateToDashboardView() {
    if (auto* navigator = engine::Navigator::of(this))
        navigator->pushReplacement(
            Routes::generateRoute(engine::RouteSettings{QString::fromLatin1(Routes::dashboardView), {}}));
}

} // namespace vesk
