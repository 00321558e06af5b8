/*
 * Moves the user through sign-in, e-mail verification and the setup pages as one state machine, in
 * which setStep makes the step changes. The sign-in coroutines ask the login controller and then
 * change the step or show a toast. During verification a subscription and a repeating timer run
 * side by side; whichever reports success first stops both and continues to loginSuccess. From
 * there the flow reaches the dashboard or enterOnboarding, and the setup pages report back through
 * pageShown. Coroutines hold QPointers and test them after waiting, because the controller or its
 * services may be destroyed meanwhile.
 */
#include "app/view_model/controllers/login/auth_flow_controller.h"

#include "app/remote/backend_exception.h"
#include "app/repositories/auth_service.h"
#include "app/utils/hot_key_formatter.h"
#include "app/utils/onboarding_debug.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/login/login_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/voice/voice_guide.h"
#include "app/view_model/services/voice/voice_onboarding_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>

#include <algorithm>

namespace vesk {

namespace {

constexpr engine::LogArea authFlowControllerLog = engine::LogArea::plain();
QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// Starts a coroutine from code that cannot await it, such as slots and timer callbacks; the label
// identifies the task.
void run(QCoro::Task<void> task, const char* what) { engine::fireAndForget(std::move(task), what); }

} // namespace

void AuthFlowController::LifecycleObserver::didChangeAppLifecycleState(engine::AppLifecycleState state) {
    if (state == engine::AppLifecycleState::resumed) run(_owner->resumed(), "AuthView: resumed");
}

AuthFlowController::AuthFlowController(Services services, QObject* parent)
    : engine::ChangeNotifier(parent), _services(std::move(services)) {
    // Paired with removeObserver in the destructor: the observer is a member, so a registration
    // left behind would point into a destroyed object.
    engine::AppLifecycle::instance().addObserver(&_lifecycleObserver);
    if (_services.login)
        connect(_services.login, &LoginController::dashboardRequested, this, [this](QWidget* context) {
            // The signal carries the widget it was raised for, and a request for another screen,
            // or for none, is dropped.
            if (context && context == _services.screen) emit dashboardRequested(true);
        });
}

AuthFlowController::~AuthFlowController() {
    stopPolling();
    engine::AppLifecycle::instance().removeObserver(&_lifecycleObserver);
}

bool AuthFlowController::isSignInStep(AuthStep step) {
    return step == AuthStep::signIn || step == AuthStep::login || step == AuthStep::createAccount
           || step == AuthStep::emailVerification;
}

// Pages 2, 3 and 4 share tryIt, so moving from 2 to 3 emits no stepChanged, although setStep still
// notifies listeners.
AuthStep AuthFlowController::stepOfPage(int index) {
    if (index == 0) return AuthStep::permissions;
    if (index == 1) return AuthStep::setup;
    return AuthStep::tryIt;
}

QString AuthFlowController::pageName(int index) {
    static const char* names[] = {"permissions", "setup_shortcut", "try_dictation_messages", "try_dictation_email",
                                  "speed_result"};
    // The bound is kPageCount, not the array's length, so the table needs a name for each page, in
    // page order.
    return index >= 0 && index < kPageCount ? QString::fromLatin1(names[index]) : QString();
}

QString AuthFlowController::greetingTitle(const QString& name) {
    const QString first = name.trimmed().split(QLatin1Char(' ')).value(0);
    return first.isEmpty() ? QStringLiteral("I'm down here") : QStringLiteral("I'm down here, ") + first;
}

QString AuthFlowController::greetingMessage(const QString& keyName) {
    QString key = HotKeyFormatter::format(keyName);
    // Shortens a label such as "Fn / Globe" to "Fn" so that the sentence names a single key.
    key.remove(QStringLiteral(" / Globe"));
    return QStringLiteral("Hold ") + key + QStringLiteral(" in any app to dictate.");
}

// Either detector is enough: without a subscription, the pending timer alone counts as polling.
bool AuthFlowController::isPolling() const { return _verificationSubscription || _verificationTimer.isActive(); }

bool AuthFlowController::anybodySignedIn() const { return _services.login && _services.login->hasBackendUser(); }

bool AuthFlowController::backendEmailConfirmed() const {
    return _services.login && _services.login->backendEmailConfirmed();
}

// The step is stored before polling stops and the signal goes out, so slots already read the new
// value. Listeners are notified even when the step stays the same; pageShown and continueWithEmail
// rely on that to publish other fields they have changed.
void AuthFlowController::setStep(AuthStep step) {
    const AuthStep before = _step;
    _step = step;
    // Neither detector outlives the step: each look-up counts against the address's budget.
    if (before == AuthStep::emailVerification && step != AuthStep::emailVerification) stopPolling();
    if (before != step) emit stepChanged(step);
    notifyListeners();
}

// The flag is a reference to one of the controller's own members, which lets one helper serve
// several operations and notify only on a real change.
void AuthFlowController::setBusy(bool& flag, bool value) {
    if (flag == value) return;
    flag = value;
    notifyListeners();
}

void AuthFlowController::speakForStep() {
    if (_lastSpokenStep == _step) return;
    // Recorded for silent steps too, so if this is called at signIn between two visits to login,
    // the second visit reaches sayOnce again.
    _lastSpokenStep = _step;
    QString line;
    if (_step == AuthStep::createAccount) line = QStringLiteral("auth_create");
    else if (_step == AuthStep::login) line = QStringLiteral("auth_welcome_back");
    else if (_step == AuthStep::emailVerification) line = QStringLiteral("auth_verify");
    if (!line.isEmpty() && _services.voiceGuide) run(_services.voiceGuide->sayOnce(line), "VoiceGuide.sayOnce");
}

// --- Session check and the sign-in steps

QCoro::Task<void> AuthFlowController::runSessionCheck() {
    QPointer<AuthFlowController> self(this);
    QPointer<SessionController> sessions(_services.session);
    if (!sessions) co_return;
    const UserModel user = sessions->user();
    if (user.uid && !user.uid->isEmpty()) {
        const bool emailAccount = user.provider == QStringLiteral("email");
        // A profile without the value counts as unverified.
        const bool profileVerified = user.verified.value_or(false);
        const bool confirmed = backendEmailConfirmed();
        authFlowControllerLog(QStringLiteral("AuthView: Session check: provider ") + user.provider.value_or(QString())
                              + QStringLiteral(", profile verified: ") + yesNo(profileVerified)
                              + QStringLiteral(", email confirmed: ") + yesNo(confirmed));
        // An e-mail account needs both confirmations: a profile marked verified while the backend
        // says unconfirmed still goes to verification. Accounts of other providers skip this test.
        if (emailAccount && (!profileVerified || !confirmed)) {
            _verificationEmail = user.email.value_or(QString());
            setStep(AuthStep::emailVerification);
        } else {
            auto read = sessions->isOnboardingCompleted();
            const bool onboarded = co_await read;
            if (!self) co_return;
            // The step is read again after the wait: if the user has moved on to another step in
            // the meantime, onboarding does not pull them away.
            if (!onboarded && _step == AuthStep::signIn) {
                auto enter = enterOnboarding();
                co_await enter;
                if (!self) co_return;
            } else if (onboarded) {
                emit dashboardRequested(false);
                co_return;
            }
        }
    }
    // Also covers a controller that was already on the verification step before this check,
    // including when no user is signed in.
    if (self && _step == AuthStep::emailVerification) startPolling();
}

QCoro::Task<void> AuthFlowController::continueWithEmail(QString typedEmail) {
    QPointer<AuthFlowController> self(this);
    QPointer<LoginController> controller(_services.login);
    if (!controller) co_return;
    setBusy(_isContinuing, true);
    const QString email = LoginController::normalize(typedEmail);
    authFlowControllerLog(QStringLiteral("Checking if email exists: ") + email);
    auto check = controller->checkEmailExists(email);
    const std::optional<bool> answer = co_await check;
    if (!self) co_return;
    // Cleared without setBusy to avoid an extra notification; the failure branch or setStep below
    // notifies once.
    _isContinuing = false;
    if (!answer) {
        // Not knowing is no reason to offer a new account: the user stays and tries again.
        authFlowControllerLog(QStringLiteral("Email exists check failed - staying on the email step"));
        toast(QStringLiteral("Could not reach the server. Please check your connection and try again."), Toast::error);
        notifyListeners();
        co_return;
    }
    const bool exists = *answer;
    authFlowControllerLog(QStringLiteral("Email exists check result: ") + yesNo(exists));
    // Stored only once the server has answered, so a failed check leaves the previous address in
    // place.
    _verificationEmail = email;
    if (exists) authFlowControllerLog(QStringLiteral("Email exists - showing login screen"));
    else authFlowControllerLog(QStringLiteral("Email does NOT exist - showing create account screen"));
    setStep(exists ? AuthStep::login : AuthStep::createAccount);
}

QCoro::Task<void> AuthFlowController::signIn(QString typedEmail, QString password) {
    QPointer<AuthFlowController> self(this);
    QPointer<LoginController> controller(_services.login);
    if (!controller) co_return;
    const QString email = LoginController::normalize(typedEmail);
    // Kept beyond this call because loginSuccess hands it to the final sign-in, which may come
    // only after the address has been verified.
    _password = password;
    auto signIn = controller->signInWithEmailPassword(email, password);
    const LoginController::SignInResult result = co_await signIn;
    // An ignored result leaves the step as it is and shows no message.
    if (!self || !controller || result == LoginController::SignInResult::ignored) co_return;
    if (result == LoginController::SignInResult::verified) {
        _verificationEmail = email;
        auto success = loginSuccess();
        co_await success;
    } else if (result == LoginController::SignInResult::unconfirmed) {
        // Must be set before startPolling, which passes the address to the subscription; the
        // timer's look-ups read it too.
        _verificationEmail = email;
        setStep(AuthStep::emailVerification);
        startPolling();
    } else {
        toast(controller->authStatus().message.value_or(QStringLiteral("Login failed")), Toast::error);
    }
}

QCoro::Task<void> AuthFlowController::createAccount(QString name, QString typedEmail, QString password) {
    QPointer<AuthFlowController> self(this);
    QPointer<LoginController> controller(_services.login);
    if (!controller) co_return;
    const QString email = LoginController::normalize(typedEmail);
    _password = password;
    auto create = controller->createAccount(_services.screen, name.trimmed(), email, password);
    const LoginController::Outcome outcome = co_await create;
    if (!self || !controller || outcome == LoginController::Outcome::ignored) co_return;
    const auto& status = controller->authStatus();
    if (status.status == Status::error) {
        const QString message = status.message.value_or(QString());
        // The case is recognised by the error's wording, so these fragments must match the text
        // the login controller reports. Other errors keep the user on the current step.
        if (message.contains(QStringLiteral("already registered")) || message.contains(QStringLiteral("already-in-use"))) {
            _verificationEmail = email;
            setStep(AuthStep::login);
            toast(QStringLiteral("An account with this email already exists. Please sign in."), Toast::info);
        } else {
            toast(message.isEmpty() ? QStringLiteral("Error creating account") : message, Toast::error);
        }
        co_return;
    }
    // As in signIn, the address comes first and the step second: startPolling returns without
    // starting anything unless the step is already emailVerification.
    _verificationEmail = email;
    setStep(AuthStep::emailVerification);
    startPolling();
}

QCoro::Task<void> AuthFlowController::socialLogin(QString provider) {
    QPointer<AuthFlowController> self(this);
    QPointer<LoginController> controller(_services.login);
    if (!controller) co_return;
    try {
        auto start = controller->handleSocialLogin(provider);
        const LoginController::Outcome outcome = co_await start;
        if (!self || !controller || outcome == LoginController::Outcome::ignored) co_return;
        // A start without an error changes no step here; this method reports failures only.
        if (controller->authStatus().status == Status::error)
            toast(controller->authStatus().message.value_or(QString()), Toast::error);
    } catch (const std::exception& e) {
        if (self) toast(QStringLiteral("Login failed: ") + userFacingReason(e), Toast::error);
    }
}

QCoro::Task<void> AuthFlowController::loginSuccess() {
    QPointer<AuthFlowController> self(this);
    QPointer<LoginController> controller(_services.login);
    if (!controller) co_return;
    // After a restart the password is gone: without a signed-in user the final sign-in cannot
    // succeed, so the user signs in with the password again.
    if (_password.isEmpty() && !anybodySignedIn()) {
        authFlowControllerLog(QStringLiteral("AuthView: No password and no session, showing the login step"));
        emit emailFieldRequested(_verificationEmail);
        setStep(AuthStep::login);
        co_return;
    }
    setBusy(_isCheckingVerification, true);
    authFlowControllerLog(QStringLiteral("Starting email login"));
    // The callbacks hold a QPointer instead of this, since the login controller may call them
    // after this object is gone.
    auto onUnverified = [self] {
        if (!self) return;
        self->setStep(AuthStep::emailVerification);
        self->startPolling();
    };
    // Onboarding is started as its own task, because this plain callback cannot await it.
    auto onNeedsSetup = [self] {
        if (self) run(self->showOnboardingFlow(), "AuthView: onboarding");
    };
    auto signIn = controller->handleEmailLogin(_services.screen, _verificationEmail, onUnverified, onNeedsSetup, _password);
    const LoginController::Outcome outcome = co_await signIn;
    if (!self || outcome == LoginController::Outcome::ignored) co_return;
    setBusy(_isCheckingVerification, false);
    // The login controller is tested again because it may have been destroyed while the sign-in
    // was awaited.
    if (controller && controller->authStatus().status == Status::error)
        toast(controller->authStatus().message.value_or(QString()), Toast::error);
}

QCoro::Task<void> AuthFlowController::showOnboardingFlow() {
    QPointer<AuthFlowController> self(this);
    authFlowControllerLog(QStringLiteral("_showOnboardingFlow called, checking if onboarding is needed"));
    QPointer<SessionController> sessions(_services.session);
    if (!sessions) co_return;
    // Without a signed-in user the completion state is not read, and the flow goes straight to
    // onboarding.
    if (anybodySignedIn()) {
        auto read = sessions->isOnboardingCompleted();
        const bool onboarded = co_await read;
        if (!self) co_return;
        if (onboarded) {
            emit dashboardRequested(true);
            co_return;
        }
    }
    authFlowControllerLog(QStringLiteral("_showOnboardingFlow: User needs onboarding, entering flow"));
    auto enter = enterOnboarding();
    co_await enter;
}

QCoro::Task<void> AuthFlowController::enterOnboarding() {
    QPointer<AuthFlowController> self(this);
    if (_services.voiceIntro) {
        // Awaited before the step changes, so the setup pages appear after the intro's choices
        // have been applied.
        auto apply = _services.voiceIntro->applyToAccount();
        co_await apply;
        if (!self) co_return;
    }
    auto consume = OnboardingDebug::consumeStartStep();
    const std::optional<int> asked = co_await consume;
    if (!self) co_return;
    // No requested page means page 0, and out-of-range requests go to the nearest end: with five
    // pages, 9 becomes 4 and -1 becomes 0.
    const int start = std::clamp(asked.value_or(0), 0, kPageCount - 1);
    // Set before setStep, whose notification lets listeners read the page together with the step.
    _currentPage = start;
    setStep(stepOfPage(start));
    emit setupEntered(start);
    engine::fireAndForget(PosthogService::onboardingViewed(), "PosthogService.onboardingViewed");
    // If the view then reports the same page through pageShown, trackStep recognises it and does
    // not count it twice.
    trackStep(start);
}

void AuthFlowController::backToSignIn() {
    // Clears the view's fields as well as the stored password. The setStep call below also ends
    // polling if the user came from the verification step.
    emit fieldsCleared();
    _password.clear();
    setStep(AuthStep::signIn);
}

// --- Verification polling

void AuthFlowController::stopPolling() {
    if (_verificationSubscription) {
        _verificationSubscription->cancel();
        // Deletion is deferred because this can run inside the watch's own verified signal, where
        // deleting the sender at once would destroy an object still in use.
        _verificationSubscription->deleteLater();
    }
    // Clearing the pointer makes repeated calls harmless and, with the timer cancelled, turns
    // isPolling false.
    _verificationSubscription = nullptr;
    _verificationTimer.cancel();
}

void AuthFlowController::startPolling() {
    // Drops the detectors of an earlier call first, so calling this twice does not leave two
    // subscriptions running.
    stopPolling();
    if (_step != AuthStep::emailVerification) return;
    if (LoginController* controller = _services.login) {
        _verificationSubscription = controller->watchEmailVerification(_verificationEmail, this);
        // Without a watch, the timer alone detects the verification.
        if (_verificationSubscription) {
            connect(_verificationSubscription, &EmailVerificationWatch::verified, this, [this](bool value) {
                if (!value || _step != AuthStep::emailVerification) return;
                authFlowControllerLog(QStringLiteral("Email verified detected via stream!"));
                // Stopped before continuing, so a timer look-up still in flight finds isPolling
                // false and discards its result instead of starting a second sign-in.
                stopPolling();
                run(detected(), "AuthView: verification");
            });
            // An error is only logged; the timer keeps checking regardless of the subscription.
            connect(_verificationSubscription, &EmailVerificationWatch::failed, this, [](const QString& error) {
                authFlowControllerLog(QStringLiteral("Error in verification stream: ") + error);
            });
        }
    }
    _verificationTimer = engine::Scheduler::instance().postDelayed(this, kPollPeriod, [this] { pollTick(); });
    notifyListeners();
}

void AuthFlowController::pollTick() {
    if (_step != AuthStep::emailVerification) return;
    // Re-armed before the look-up so that a timer is pending while the answer is out. The check
    // after the wait uses isPolling, which would otherwise be false when there is no subscription.
    _verificationTimer = engine::Scheduler::instance().postDelayed(this, kPollPeriod, [this] { pollTick(); });
    // A tick whose look-up is still out waits for it rather than piling up.
    if (_pollInFlight) return;
    // The lambda captures nothing and takes its values as parameters: coroutine parameters are
    // copied into the frame, while captures would die with the temporary closure at the first
    // suspension.
    run(
        [](QPointer<AuthFlowController> self, QPointer<LoginController> controller, QString email) -> QCoro::Task<void> {
            if (!self || !controller) co_return;
            self->_pollInFlight = true;
            auto check = controller->checkEmailVerified(email);
            const bool verified = co_await check;
            if (!self) co_return;
            // Cleared before the result is judged, so a discarded or negative answer still lets
            // the next tick look again.
            self->_pollInFlight = false;
            // During the wait the subscription may have succeeded or the user may have left the
            // step; in both cases this answer is out of date.
            if (!verified || self->_step != AuthStep::emailVerification || !self->isPolling()) co_return;
            self->stopPolling();
            authFlowControllerLog(QStringLiteral("Email verified detected via polling!"));
            auto next = self->detected();
            co_await next;
        }(QPointer<AuthFlowController>(this), _services.login, _verificationEmail),
        "AuthView: verification poll");
}

QCoro::Task<void> AuthFlowController::detected() {
    QPointer<AuthFlowController> self(this);
    QPointer<LoginController> controller(_services.login);
    if (!controller) co_return;
    // The verification is recorded before loginSuccess starts the final sign-in.
    auto mark = controller->markEmailVerified();
    co_await mark;
    if (!self) co_return;
    auto success = loginSuccess();
    co_await success;
}

QCoro::Task<void> AuthFlowController::resumed() {
    // Coming back to the app triggers one look-up at once instead of waiting for the next tick,
    // and only while verification is showing.
    if (_step != AuthStep::emailVerification) co_return;
    QPointer<AuthFlowController> self(this);
    QPointer<LoginController> controller(_services.login);
    if (!controller) co_return;
    auto check = controller->checkEmailVerified(_verificationEmail);
    const bool verified = co_await check;
    // A negative answer changes nothing, so the running detectors carry on.
    if (!self || !verified) co_return;
    auto success = loginSuccess();
    co_await success;
}

void AuthFlowController::resend() {
    // A press while a resend is running is dropped, so each request finishes before another
    // begins.
    if (_isResending) return;
    run(
        [](QPointer<AuthFlowController> self, QPointer<LoginController> controller, QString email) -> QCoro::Task<void> {
            if (!self || !controller) co_return;
            self->setBusy(self->_isResending, true);
            auto send = controller->resendVerificationEmail(email);
            co_await send;
            if (!self) co_return;
            self->setBusy(self->_isResending, false);
            // The login controller may have gone during the wait; a default status then stands in
            // for its result.
            const auto status = controller ? controller->verificationStatus() : LoginController::OperationStatus{};
            self->toast(status.message.value_or(QStringLiteral("Verification email resent!")),
                        status.status == Status::error ? Toast::error : Toast::success);
        }(QPointer<AuthFlowController>(this), _services.login, _verificationEmail),
        "AuthView: resend");
}

// --- Setup pages

void AuthFlowController::goToPage(int index) {
    // Page 4 shows the speed result and needs recorded statistics; without them setup finishes
    // instead. Any index above 4 finishes as well, so "next" from the last page can simply ask for
    // 5.
    if ((index == 4 && !_setupStats->hasData()) || index > 4) {
        run(finishSetup(), "AuthView: finish");
        return;
    }
    if (index < 0) return;
    // This only asks the view to move. _currentPage and the step change when the view reports back
    // through pageShown.
    emit pageRequested(index);
}

void AuthFlowController::pageShown(int index) {
    _currentPage = index;
    setStep(stepOfPage(index));
    trackStep(index);
}

void AuthFlowController::trackStep(int index) {
    // Remembers just the last page: showing 2 twice in a row sends one event, while going 2, 3, 2
    // sends three.
    if (_lastTrackedPage == index) return;
    _lastTrackedPage = index;
    engine::fireAndForget(PosthogService::onboardingStepViewed(index, pageName(index)),
                          "PosthogService.onboardingStepViewed");
}

void AuthFlowController::skipPractice(int page) {
    // Only the two practice pages can be skipped; page - 2 numbers them 0 and 1 for the event.
    if (page != 2 && page != 3) return;
    engine::fireAndForget(
        PosthogService::practiceSkipped(page == 2 ? QStringLiteral("messages") : QStringLiteral("email"), page - 2),
        "PosthogService.practiceSkipped");
    // Skipping messages also passes over the e-mail practice. Page 2 asks for 4, which finishes
    // setup if there are no statistics, and page 3 asks for 5, which finishes it in any case.
    goToPage(page == 2 ? 4 : 5);
}

QCoro::Task<void> AuthFlowController::signOut() {
    QPointer<AuthFlowController> self(this);
    // Without a session controller there is nothing to log out of, but the local reset below still
    // runs.
    if (QPointer<SessionController> sessions = _services.session) {
        auto out = sessions->logout();
        co_await out;
    }
    if (!self) co_return;
    // Nothing of the signed-out account stays in the fields.
    emit fieldsCleared();
    _password.clear();
    _currentPage = 0;
    setStep(AuthStep::signIn);
}

QCoro::Task<void> AuthFlowController::finishSetup() {
    // A second press while the first finish runs would greet and route twice.
    if (_finishing) co_return;
    _finishing = true;
    QPointer<AuthFlowController> self(this);
    QPointer<SessionController> sessions(_services.session);
    if (sessions) {
        // Awaited before the dashboard is requested, so the completion mark has been handled by
        // the time the user leaves setup.
        auto mark = sessions->markOnboardingCompleted();
        co_await mark;
    }
    if (!self) co_return;
    // Read after the wait to use the current profile. If the session controller is gone, an empty
    // model stands in for it.
    const UserModel user = sessions ? sessions->user() : UserModel{};
    const QString title = greetingTitle(user.name.value_or(QString()));
    const QString message = greetingMessage(user.hotKeySettings.dictationShortcut);
    // The accessor is called only now, and either it or its result may be null; the greeting is
    // then left out and the dashboard is still requested. The greeting is not awaited, so it does
    // not delay that request.
    if (DictationController* dictation = _services.dictation ? _services.dictation() : nullptr)
        engine::fireAndForget(dictation->showGreeting(title, message), "DictationController.showGreeting");
    emit dashboardRequested(false);
}

} // namespace vesk
