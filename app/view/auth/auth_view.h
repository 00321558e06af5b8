#pragma once

#include "app/models/auth_step.h"
#include "app/view/auth/setup_kit.h"
#include "app/view_model/controllers/login/auth_flow_controller.h"

#include "engine/ticker.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <vector>

namespace vesk {

class AuthPanel;
class HelpButton;
class SignInBody;
class TextController;
class TitleBarWidget;
class VoiceOnboardingService;

// The sign-in and setup screen: the four sign-in steps in two panels under the title bar, then
// the five setup pages, then the dashboard. The flow is its AuthFlowController's; the screen
// lays out what the flow stands at, animates the pages and hands the flow what the user does.
class AuthView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = AuthFlowController::kPageCount;
    static constexpr std::chrono::milliseconds kPollPeriod = AuthFlowController::kPollPeriod;
    static constexpr std::chrono::milliseconds kSlide{420};

    explicit AuthView(QWidget* parent = nullptr);
    ~AuthView() override;

    // Made when the screen is first shown, from the root's controllers; null before.
    [[nodiscard]] AuthFlowController* flow() const { return _flow; }
    [[nodiscard]] AuthStep step() const { return _flow ? _flow->step() : AuthStep::signIn; }
    [[nodiscard]] int currentPage() const { return _flow ? _flow->currentPage() : 0; }
    [[nodiscard]] QString verificationEmail() const { return _flow ? _flow->verificationEmail() : QString(); }
    [[nodiscard]] bool isPolling() const { return _flow && _flow->isPolling(); }
    [[nodiscard]] bool isContinuing() const { return _flow && _flow->isContinuing(); }
    [[nodiscard]] bool isCheckingVerification() const { return _flow && _flow->isCheckingVerification(); }
    [[nodiscard]] bool isResending() const { return _flow && _flow->isResending(); }
    [[nodiscard]] SetupStats& setupStats() { return *_setupStats; }

    [[nodiscard]] TextController* emailController() const { return _emailController; }
    [[nodiscard]] TextController* passwordController() const { return _passwordController; }
    [[nodiscard]] TextController* nameController() const { return _nameController; }
    [[nodiscard]] AuthPanel* leftPanel() const;
    [[nodiscard]] QWidget* marketingSlot() const;
    [[nodiscard]] HelpButton* helpButton() const;
    [[nodiscard]] TitleBarWidget* titleBar() const;
    // The setup pages that exist now: the one shown, and during a slide the one leaving.
    [[nodiscard]] std::vector<QWidget*> pages() const;
    [[nodiscard]] bool isSliding() const { return _slide.isRunning(); }

    // The page operations the setup pages call.
    void handleNextPage();
    void handlePreviousPage();
    void goToPage(int index);
    void skipPractice(int page);
    void confirmSignOut();

    [[nodiscard]] static QString greetingTitle(const QString& name) { return AuthFlowController::greetingTitle(name); }
    [[nodiscard]] static QString greetingMessage(const QString& keyName) {
        return AuthFlowController::greetingMessage(keyName);
    }
    [[nodiscard]] static QString pageName(int index) { return AuthFlowController::pageName(index); }

signals:
    void stepChanged(vesk::AuthStep step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void attachFlow();
    void onStepChanged(AuthStep step);
    void showSignInBody();
    void showSetupBody(int start);
    void buildLeftPanel();
    void refreshPanel();
    void clearFields();
    void _syncIntroName();
    void layoutPages();
    void slideTo(int index);
    QWidget* _buildOnboardingPage(int index);
    void _navigateToDashboardView(bool instant);
    void run(QCoro::Task<void> task, const char* what);

    QPointer<AuthFlowController> _flow;
    TextController* _emailController;
    TextController* _passwordController;
    TextController* _nameController;
    // The flow's, shared with the practice and speed pages; kept here too so the pages may be
    // built before the flow is.
    std::shared_ptr<SetupStats> _setupStats;
    QPointer<VoiceOnboardingService> _voiceIntro;
    bool _started = false;

    QPointer<SignInBody> _signInBody;
    QPointer<AuthPanel> _panel;
    QPointer<HelpButton> _helpSlot;
    QPointer<QWidget> _pageView;
    std::map<int, QPointer<QWidget>> _pages;
    int _slideFrom = 0, _slideTo = 0;
    double _slideT = 1;
    engine::Animation _slide;
};

} // namespace vesk
