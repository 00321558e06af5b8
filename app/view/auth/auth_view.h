#pragma once

#include "app/models/auth_step.h"
#include "app/view/auth/setup_kit.h"

#include "engine/app_lifecycle.h"
#include "engine/scheduler.h"
#include "engine/ticker.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AuthPanel;
class EmailVerificationWatch;
class HelpButton;
class LoginController;
class SessionController;
class TextController;
class TitleBarWidget;
class VoiceGuide;
class VoiceOnboardingService;

// The sign-in and setup screen: the four sign-in steps in two panels under the title bar, then
// the five setup pages, then the dashboard.
class AuthView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = 5;
    static constexpr std::chrono::milliseconds kPollPeriod{3000};
    static constexpr std::chrono::milliseconds kSlide{420};

    explicit AuthView(QWidget* parent = nullptr);
    ~AuthView() override;

    [[nodiscard]] AuthStep step() const { return _step; }
    [[nodiscard]] int currentPage() const { return _currentPage; }
    [[nodiscard]] const QString& verificationEmail() const { return _verificationEmail; }
    [[nodiscard]] TextController* emailController() const { return _emailController; }
    [[nodiscard]] TextController* passwordController() const { return _passwordController; }
    [[nodiscard]] TextController* nameController() const { return _nameController; }
    [[nodiscard]] AuthPanel* leftPanel() const;
    [[nodiscard]] QWidget* marketingSlot() const { return _marketingSlot; }
    [[nodiscard]] HelpButton* helpButton() const;
    [[nodiscard]] TitleBarWidget* titleBar() const;
    // The setup pages that exist now: the one shown, and during a slide the one leaving.
    [[nodiscard]] std::vector<QWidget*> pages() const;
    [[nodiscard]] bool isSliding() const { return _slide.isRunning(); }
    [[nodiscard]] bool isPolling() const;
    [[nodiscard]] SetupStats& setupStats() { return *_setupStats; }
    [[nodiscard]] bool isContinuing() const { return _isContinuing; }
    [[nodiscard]] bool isCheckingVerification() const { return _isCheckingVerification; }
    [[nodiscard]] bool isResending() const { return _isResending; }

    // The page operations the setup pages call.
    void handleNextPage();
    void handlePreviousPage();
    void goToPage(int index);
    void skipPractice(int page);
    void confirmSignOut();

    // "I'm down here, <first word>" and "Hold <key> in any app to dictate.".
    [[nodiscard]] static QString greetingTitle(const QString& name);
    [[nodiscard]] static QString greetingMessage(const QString& keyName);
    [[nodiscard]] static QString pageName(int index);

signals:
    void stepChanged(AuthStep step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class LifecycleObserver : public engine::AppLifecycleObserver {
    public:
        std::function<void()> onResumed;
        void didChangeAppLifecycleState(engine::AppLifecycleState state) override {
            if (state == engine::AppLifecycleState::resumed && onResumed) onResumed();
        }
    };

    void setStep(AuthStep step);
    void showSignInBody();
    void showSetupBody(int start);
    void buildLeftPanel();
    void refreshPanel();
    void backToSignIn();
    void clearFields();
    void _syncIntroName();
    void _speakForAuthStep();
    void _onPageChanged(int index);
    void _trackOnboardingStep(int index);
    void _navigateToDashboardView();
    void layoutPages();
    QWidget* _buildOnboardingPage(int index);
    void stopPolling();
    void _startEmailVerificationPolling();
    void pollTick();
    void resend();

    QCoro::Task<void> runSessionCheck();
    QCoro::Task<void> _handleEmailContinue();
    QCoro::Task<void> _handleSignIn();
    QCoro::Task<void> _handleCreateAccount();
    QCoro::Task<void> _handleSocialLogin(QString provider);
    QCoro::Task<void> _handleLoginSuccess();
    QCoro::Task<void> _showOnboardingFlow();
    QCoro::Task<void> _enterOnboarding();
    QCoro::Task<void> _finishSetup();
    QCoro::Task<void> detected(QString how);
    QCoro::Task<void> onResumed();
    void run(QCoro::Task<void> task, const char* what);

    [[nodiscard]] LoginController* login() const;
    [[nodiscard]] SessionController* session() const;

    AuthStep _step = AuthStep::signIn;
    TextController* _emailController;
    TextController* _passwordController;
    TextController* _nameController;
    QString _verificationEmail;
    int _currentPage = 0;
    bool _isContinuing = false;
    bool _isCheckingVerification = false;
    bool _isResending = false;
    bool _finishing = false;
    bool _started = false;
    QPointer<EmailVerificationWatch> _verificationSubscription;
    engine::TaskHandle _verificationTimer;
    bool _pollInFlight = false;
    LifecycleObserver _lifecycleObserver;
    // Shared with the practice and speed pages, which may outlive a slide by an event-loop turn.
    std::shared_ptr<SetupStats> _setupStats = std::make_shared<SetupStats>();
    std::optional<int> _lastTrackedPage;
    std::optional<AuthStep> _lastSpokenStep;
    QPointer<VoiceOnboardingService> _voiceIntro;
    QPointer<VoiceGuide> _voiceGuide;

    QWidget* _body = nullptr;
    QPointer<QWidget> _signInBody;
    QPointer<TitleBarWidget> _titleBar;
    QPointer<QWidget> _marketingSlot;
    QPointer<QWidget> _leftContent;
    QPointer<AuthPanel> _panel;
    QPointer<HelpButton> _helpSlot;
    QPointer<QWidget> _pageView;
    std::map<int, QPointer<QWidget>> _pages;
    int _slideFrom = 0, _slideTo = 0;
    double _slideT = 1;
    engine::Animation _slide;
};

} // namespace vesk
