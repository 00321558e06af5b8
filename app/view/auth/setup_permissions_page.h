#pragma once

#include "app/view/auth/setup_demos.h"
#include "app/view/auth/setup_kit.h"

#include "engine/ticker.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace vesk {

class GlassButton;
class GlassFieldSurface;
class PermissionsController;
class VeskText;
class VoiceGuide;

// The permission cards' content as the page chooses it.
struct PermissionCardParams {
    bool granted = false;
    bool highlighted = false;
    QString title, grantedTitle, hint, grantedHint, actionLabel;
    bool hasAction = true; // false: nothing to press (Wayland's Accessibility)
    bool waiting = false;
    bool canReopen = false;

    friend bool operator==(const PermissionCardParams&, const PermissionCardParams&) = default;
};

// One permission: its title and line, then its button or the waiting row, or the check once granted.
class PermissionCard : public QWidget {
    Q_OBJECT
public:
    explicit PermissionCard(QWidget* parent = nullptr);
    void setParams(const PermissionCardParams& params);
    [[nodiscard]] const PermissionCardParams& params() const { return _params; }
    [[nodiscard]] GlassFieldSurface* surface() const { return _surface; }
    [[nodiscard]] GlassButton* actionButton() const { return _action; }
    [[nodiscard]] QAbstractButton* reopenButton() const { return _reopen; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString hintText() const;

signals:
    void allow();
    void reopen();

private:
    void rebuild();

    PermissionCardParams _params;
    bool _built = false;
    GlassFieldSurface* _surface = nullptr;
    QWidget* _content = nullptr;
    VeskText* _title = nullptr;
    VeskText* _hint = nullptr;
    GlassButton* _action = nullptr;
    QAbstractButton* _reopen = nullptr;
};

// The demo beside the cards, chosen by key; a change cross-fades in 450 ms while the new demo
// grows from 0.97. Demos are scaled down to fit, never up; frames only while shown.
// A screen reader reads the demo shown (it is painted here, its own widget hidden).
class DemoSwitcher : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ spokenText)
public:
    static constexpr std::chrono::milliseconds kSwitch{450};
    explicit DemoSwitcher(QWidget* parent = nullptr);
    // A new key makes a new demo, which starts at its beginning.
    // `message`: what the "ax-unavailable" demo says.
    void showDemo(const QString& key, const QString& message = {});
    [[nodiscard]] const QString& key() const { return _key; }
    [[nodiscard]] SetupDemo* current() const { return _current; }
    [[nodiscard]] QString spokenText() const;
    [[nodiscard]] SetupDemo* outgoing() const { return _outgoing; }
    [[nodiscard]] bool isSwitching() const { return _switch.isRunning(); }
    [[nodiscard]] bool isAnimating() const { return _frames.isActive(); }
    [[nodiscard]] static SetupDemo* make(const QString& key, const QString& message, QWidget* parent);
    [[nodiscard]] static SetupDemo* make(const QString& key, QWidget* parent) { return make(key, QString(), parent); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void paintDemo(QPainter& painter, SetupDemo* demo, double value) const;

    QString _key;
    QString _message;
    QPointer<SetupDemo> _current;
    QPointer<SetupDemo> _outgoing;
    double _c = 1;
    engine::Animation _switch;
    engine::AnimationTicker::Subscription _frames;
};

// The first setup page: the microphone and Accessibility cards with live state and a demo of
// the next step, spoken guidance, and "Continue" once both are granted.
class SetupPermissionsPage : public SetupShell {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kContinueFade{300};

    // Null controller or guide: the root view's.
    SetupPermissionsPage(double progress, PermissionsController* permissions = nullptr, VoiceGuide* guide = nullptr,
                         SessionController* session = nullptr, QWidget* parent = nullptr);
    ~SetupPermissionsPage() override;

    [[nodiscard]] PermissionCard* microphoneCard() const { return _micCard; }
    [[nodiscard]] PermissionCard* accessibilityCard() const { return _axCard; }
    [[nodiscard]] GlassButton* continueButton() const { return _continue; }
    [[nodiscard]] double continueOpacity() const { return _continueOpacity; }
    [[nodiscard]] DemoSwitcher* demos() const { return _demos; }
    [[nodiscard]] bool isWaitingForAccessibility() const { return _waitingForAccessibility; }
    // Wayland has no way to type into other applications from here.
    [[nodiscard]] static bool isWaylandSession();
    // What the Accessibility card and its demo say where the trust cannot be had: on Wayland, or
    // on an X server that lacks `missing` ("XTEST", "XInput 2").
    [[nodiscard]] static QString unavailableHint(bool wayland, const QStringList& missing);

signals:
    void continued();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Parts {
        QWidget* body = nullptr;
        PermissionCard* mic = nullptr;
        PermissionCard* ax = nullptr;
        QWidget* continueBox = nullptr;
        GlassButton* continueButton = nullptr;
        DemoSwitcher* demos = nullptr;
    };
    [[nodiscard]] static Parts buildBody();
    SetupPermissionsPage(double progress, PermissionsController* permissions, VoiceGuide* guide,
                         SessionController* session, QWidget* parent, Parts parts);

    void refresh();
    void _speak();
    void _allowAccessibility();
    [[nodiscard]] bool accessibilityUnavailable() const;
    void allowMicrophone();
    void say(const char* id);

    QPointer<PermissionsController> _permissions;
    QPointer<VoiceGuide> _guide;
    std::optional<bool> _lastMicGranted;
    std::optional<bool> _lastAllGranted;
    bool _waitingForAccessibility = false;
    bool _started = false;
    bool _listening = false;
    PermissionCard* _micCard = nullptr;
    PermissionCard* _axCard = nullptr;
    QWidget* _continueBox = nullptr;
    GlassButton* _continue = nullptr;
    double _continueOpacity = 0;
    std::optional<double> _continueTarget; // none before the first refresh, which shows at once
    engine::Animation _continueFade;
    DemoSwitcher* _demos = nullptr;
};

} // namespace vesk
