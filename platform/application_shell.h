#pragma once

class QWidget;

namespace vesk::platform {

// Regular: the main window is in the task bar. Accessory: tray only, no task-bar entry.
enum class ActivationPolicy { Regular, Accessory };

// The application as the desktop sees it.
class ApplicationShell {
public:
    virtual ~ApplicationShell() = default;
    // The window the activation policy applies to.
    virtual void setMainWindow(QWidget* window) = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    [[nodiscard]] virtual ActivationPolicy activationPolicy() const = 0;
    // Raises the main window and gives it the focus even while another application is active.
    virtual void activateIgnoringOtherApps() = 0;
};

} // namespace vesk::platform
