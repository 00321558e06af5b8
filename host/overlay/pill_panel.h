#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QWidget;

namespace vesk::host {

class DictationOverlayController;
class StatusHUDModel;

// The floating window the pill lives in. It never takes the keyboard focus.
class PillPanel {
public:
    virtual ~PillPanel() = default;
    // Moves the panel to the bottom centre of the active screen.
    virtual void place() = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    // Shows the panel above ordinary windows without activating it.
    virtual void orderFront() = 0;
    // One of WindowLevel's levels.
    virtual void setLevel(int level) = 0;
    // 0 makes the panel invisible without ordering it out, 1 fully visible.
    virtual void setAlpha(double alpha) = 0;
    [[nodiscard]] virtual double alpha() const = 0;
    // Lets every click and hover through to the windows behind (true), or takes them.
    virtual void setIgnoresMouseEvents(bool ignore) = 0;
};

// Makes the panel for a controller, or nothing where no pill is shown (headless).
using PillPanelFactory = std::function<std::unique_ptr<PillPanel>(DictationOverlayController&)>;

// Stands for the pill's views until they exist: the model's state as plain text in a small
// frameless window that lets every click through.
class DebugPillPanel final : public PillPanel {
public:
    explicit DebugPillPanel(const StatusHUDModel& model);
    ~DebugPillPanel() override;

    void place() override;
    [[nodiscard]] bool isVisible() const override;
    void orderFront() override;
    void setLevel(int level) override;
    void setAlpha(double alpha) override;
    [[nodiscard]] double alpha() const override;
    // It lets every click through already.
    void setIgnoresMouseEvents(bool) override {}

    [[nodiscard]] QLabel* label() const { return _label; }
    // "notice: Title — message [Action]", "transcribing 42 %", "hands-free", …
    [[nodiscard]] static QString describe(const StatusHUDModel& model);

private:
    void refresh();

    const StatusHUDModel& _model;
    QLabel* _label;
};

} // namespace vesk::host
