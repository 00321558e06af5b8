#pragma once

#include "app/models/auth_step.h"
#include "app/models/setup_stats.h"

#include "engine/app_lifecycle.h"
#include "engine/change_notifier.h"
#include "engine/scheduler.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class DictationController;
class EmailVerificationWatch;
class LoginController;
class SessionController;
class VoiceGuide;
class VoiceOnboardingService;

// The sign-in and setup flow of one sign-in screen: the four sign-in steps, the verification
// polling, the session check, the browser sign-in, the setup's page index and what starts each
// page, the analytics of the steps and the finish. The screen observes it and keeps the layout,
// the animation and the input; it hands over what the user typed and what the user confirmed.
class AuthFlowController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // The kind of a toast the screen shows for the flow.
    enum class Toast { info, success, error };

    static constexpr int kPageCount = 5;
    static constexpr std::chrono::milliseconds kPollPeriod{3000};

    struct Services {
        QPointer<LoginController> login;
        QPointer<SessionController> session;
        QPointer<VoiceOnboardingService> voiceIntro;
        QPointer<VoiceGuide> voiceGuide;
        // Read when the setup ends: the pill's channel is installed on the first read.
        std::function<DictationController*()> dictation;
        // The screen: the final sign-in and the account's creation hand over only while it is shown.
        QPointer<QWidget> screen;
    };

    explicit AuthFlowController(Services services, QObject* parent = nullptr);
    ~AuthFlowController() override;

    [[nodiscard]] AuthStep step() const { return _step; }
    [[nodiscard]] int currentPage() const { return _currentPage; }
    [[nodiscard]] const QString& verificationEmail() const { return _verificationEmail; }
    [[nodiscard]] bool isContinuing() const { return _isContinuing; }
    [[nodiscard]] bool isCheckingVerification() const { return _isCheckingVerification; }
    [[nodiscard]] bool isResending() const { return _isResending; }
    [[nodiscard]] bool isPolling() const;
    [[nodiscard]] const Services& services() const { return _services; }
    // Shared with the practice and speed pages, which may outlive a slide by an event-loop turn.
    [[nodiscard]] const std::shared_ptr<SetupStats>& setupStats() const { return _setupStats; }

    [[nodiscard]] static bool isSignInStep(AuthStep step);
    [[nodiscard]] static AuthStep stepOfPage(int index);
    [[nodiscard]] static QString pageName(int index);
    // "I'm down here, <first word>" and "Hold <key> in any app to dictate.".
    [[nodiscard]] static QString greetingTitle(const QString& name);
    [[nodiscard]] static QString greetingMessage(const QString& keyName);

    // After the screen's first frame: where a signed-in user stands.
    QCoro::Task<void> runSessionCheck();
    // The sign-in steps, each with what the user typed; the screen validated its form first.
    QCoro::Task<void> continueWithEmail(QString typedEmail);
    QCoro::Task<void> signIn(QString typedEmail, QString password);
    QCoro::Task<void> createAccount(QString name, QString typedEmail, QString password);
    QCoro::Task<void> socialLogin(QString provider);
    // The verification step's "Continue", and any verification seen.
    QCoro::Task<void> loginSuccess();
    void resend();
    // The back links: to the first step, the fields cleared.
    void backToSignIn();
    // The password field's text, which the final sign-in uses.
    void setPassword(QString password) { _password = std::move(password); }

    // The setup pages. goToPage finishes, or asks the screen to move to the page; the screen
    // tells when a page has come to rest.
    void goToPage(int index);
    void pageShown(int index);
    void skipPractice(int page);
    // Page 0's back, once the user confirmed it.
    QCoro::Task<void> signOut();
    QCoro::Task<void> finishSetup();
    // After each frame of a sign-in step: its spoken line, once per step.
    void speakForStep();

signals:
    void stepChanged(vesk::AuthStep step);
    // The setup begins at this page, with no slide.
    void setupEntered(int start);
    // Move to this setup page.
    void pageRequested(int index);
    void dashboardRequested(bool instant);
    void toastRequested(const QString& message, AuthFlowController::Toast type);
    // Every field of the sign-in goes blank.
    void fieldsCleared();
    // The e-mail field shows this address.
    void emailFieldRequested(const QString& email);

private:
    class LifecycleObserver : public engine::AppLifecycleObserver {
    public:
        explicit LifecycleObserver(AuthFlowController* owner) : _owner(owner) {}
        void didChangeAppLifecycleState(engine::AppLifecycleState state) override;

    private:
        AuthFlowController* _owner;
    };

    void setStep(AuthStep step);
    void setBusy(bool& flag, bool value);
    void stopPolling();
    void startPolling();
    void pollTick();
    QCoro::Task<void> detected();
    QCoro::Task<void> resumed();
    QCoro::Task<void> showOnboardingFlow();
    QCoro::Task<void> enterOnboarding();
    void trackStep(int index);
    void toast(const QString& message, Toast type) { emit toastRequested(message, type); }
    // The backend's session, as the final sign-in and the session check read it.
    [[nodiscard]] bool anybodySignedIn() const;
    [[nodiscard]] bool backendEmailConfirmed() const;

    Services _services;
    AuthStep _step = AuthStep::signIn;
    QString _verificationEmail;
    QString _password;
    int _currentPage = 0;
    bool _isContinuing = false;
    bool _isCheckingVerification = false;
    bool _isResending = false;
    bool _finishing = false;
    bool _pollInFlight = false;
    QPointer<EmailVerificationWatch> _verificationSubscription;
    engine::TaskHandle _verificationTimer;
    LifecycleObserver _lifecycleObserver{this};
    std::shared_ptr<SetupStats> _setupStats = std::make_shared<SetupStats>();
    std::optional<int> _lastTrackedPage;
    std::optional<AuthStep> _lastSpokenStep;
};

} // namespace vesk
