#pragma once

// The looping mock-ups beside the permission cards: the microphone prompt, the settings list
// the app goes into, and the all-set state. Each is a 470 × 350 picture painted from the time
// since it was made, with frames only while it is shown.

#include "engine/ticker.h"

#include <QPointF>
#include <QWidget>

#include <chrono>

namespace vesk {

// The demos' timing helpers: seg(t, a, b) is (t − a) / (b − a) clamped to 0..1; ease is the
// ease-in-out cubic of x clamped to 0..1.
[[nodiscard]] double demoSeg(double t, double a, double b);
[[nodiscard]] double demoEase(double x);

// One frame of the settings-list demo. `microphone`: the sound settings' input list, where the
// row is listed already and only switched on; else the Accessibility list it is dragged into.
struct PermissionsDemoFrame {
    double drag = 0;     // the dragged row's way from the helper card to the list slot
    bool listed = false; // the row is in the list
    double slot = 0;     // the list slot's growth, 0..1
    double toSwitch = 0; // the cursor's way to the switch
    bool on = false;     // the row's switch
    double switchOn = 0; // the switch's fill and knob, 0..1
    double fade = 0;     // the loop's fade to nothing
    QPointF row;         // the dragged row's top-left
    QPointF cursor;
    bool pressed = false;
    double cursorScale = 1;
    bool ghostShown = false;
    double helperRowOpacity = 1;
    double pillOpacity = 0; // 0 while the switch is off
    [[nodiscard]] static PermissionsDemoFrame at(double t, bool microphone);
};

struct MicrophoneDemoFrame {
    double promptIn = 0, promptOut = 0, granted = 0, fade = 0;
    bool pressed = false;
    bool cursorShown = false;
    bool promptShown = false;
    QPointF cursor;
    double cursorScale = 1;
    [[nodiscard]] static MicrophoneDemoFrame at(double t);
};

struct AllSetDemoFrame {
    double top = 0;            // the mock pill and strip's opacity
    double microphoneCheck = 0; // the check marks' pop, before the overshoot curve
    double accessibilityCheck = 0;
    double text = 0;
    double glow = 0.25; // the pill's glow alpha
    [[nodiscard]] static AllSetDemoFrame at(double in, double pulse);
};

// The common frame: a fixed 470 × 350 box, the time since creation, frames only while shown. A
// screen reader reads what the animation shows as one text, every word it paints included.
class SetupDemo : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ spokenText)
public:
    static constexpr int kWidth = 470;
    static constexpr int kHeight = 350;
    [[nodiscard]] QSize sizeHint() const override { return {kWidth, kHeight}; }
    [[nodiscard]] std::chrono::milliseconds elapsed() const;
    // Whether the ticker drives this demo now.
    [[nodiscard]] bool isAnimating() const { return _frames.isActive(); }
    // The frame of this moment into the painter, at the box's own origin and size.
    virtual void paintFrame(QPainter& painter) const = 0;
    [[nodiscard]] virtual QString spokenText() const = 0;

protected:
    explicit SetupDemo(QWidget* parent);
    // The value of a controller that runs 0 → 1 every `period` from creation.
    [[nodiscard]] double cycle(std::chrono::milliseconds period) const;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::chrono::milliseconds _born;
    engine::AnimationTicker::Subscription _frames;
};

class PermissionsDemo : public SetupDemo {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPeriod{6400};
    explicit PermissionsDemo(bool microphone, QWidget* parent = nullptr);
    [[nodiscard]] bool microphone() const { return _microphone; }
    [[nodiscard]] double t() const { return cycle(kPeriod); }
    [[nodiscard]] PermissionsDemoFrame frame() const { return PermissionsDemoFrame::at(t(), _microphone); }

    void paintFrame(QPainter& painter) const override;
    [[nodiscard]] QString spokenText() const override;
    // The selected sidebar entry, the one that opens the pane shown.
    [[nodiscard]] static QString sidebarLabel(bool microphone);

private:
    bool _microphone;
};

// Where the desktop cannot give the permission at all (Wayland, an X server without XTEST or
// XInput 2): nothing to open or drag, only what is missing, as the card says it.
class UnavailableDemo : public SetupDemo {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Vesk can't type here yet";
    explicit UnavailableDemo(QString message, QWidget* parent = nullptr);
    [[nodiscard]] const QString& message() const { return _message; }
    void paintFrame(QPainter& painter) const override;
    [[nodiscard]] QString spokenText() const override;

private:
    QString _message;
};

class MicrophoneDemo : public SetupDemo {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPeriod{5200};
    explicit MicrophoneDemo(QWidget* parent = nullptr);
    [[nodiscard]] double t() const { return cycle(kPeriod); }
    [[nodiscard]] MicrophoneDemoFrame frame() const { return MicrophoneDemoFrame::at(t()); }
    void paintFrame(QPainter& painter) const override;
    [[nodiscard]] QString spokenText() const override;
};

class AllSetDemo : public SetupDemo {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kEntrance{1400};
    static constexpr std::chrono::milliseconds kPulse{2600};
    explicit AllSetDemo(QWidget* parent = nullptr);
    // The entrance, run once, and the pulse, forwards and backwards.
    [[nodiscard]] double in() const;
    [[nodiscard]] double pulse() const;
    [[nodiscard]] AllSetDemoFrame frame() const { return AllSetDemoFrame::at(in(), pulse()); }
    void paintFrame(QPainter& painter) const override;
    [[nodiscard]] QString spokenText() const override;
};

} // namespace vesk
