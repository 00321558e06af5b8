#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace vesk::platform {

// An application as seen through one of its windows: the process, and the window that was
// in front, so activation can bring back that very window.
struct RunningApplication {
    qint64 processId = 0; // 0 when the window names none
    quint64 window = 0;
    QString name;         // for logs: the window's class, else its instance name
    QString instanceName; // WM_CLASS instance
    QString windowClass;  // WM_CLASS class

    [[nodiscard]] bool isCurrentProcess() const;
    [[nodiscard]] bool isTerminal() const;
};

// One process is one application; without a process id, one window is.
[[nodiscard]] bool isSameApplication(const RunningApplication& a, const RunningApplication& b);

struct ScreenWindow {
    quint64 window = 0;
    qint64 processId = 0;
    QRect bounds;         // in pixels, on the root window
    QRect frame;          // bounds with the window manager's decorations
    QString instanceName; // WM_CLASS instance
    QString windowClass;  // WM_CLASS class
    QString title;
    bool normal = true; // an application's main kind of window, not a dialog, menu or tool
};

enum class ActivationRequest {
    AlreadyActive, // its window is the active one: nothing asked
    Requested,     // the window manager was asked; applicationActivated tells when it happened
    NoWindow,      // nothing of it is there to activate
};

// The desktop's applications: which one is in front, bringing one back, their windows.
class Workspace : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Its process has ended (without a process id: its window is gone).
    [[nodiscard]] virtual bool isTerminated(const RunningApplication& app) = 0;
    // Asks for the remembered window, or else the application's topmost one, to become
    // the active window.
    virtual ActivationRequest activate(const RunningApplication& app) = 0;
    // Takes a window by its WM_CLASS instance and class.
    using ClassFilter = std::function<bool(const QString& instanceName, const QString& windowClass)>;
    // The windows shown on screen, front to back, without the desktop and docks; with a
    // filter only the windows it takes, which costs little for the others. Nothing when the
    // list cannot be read (no display, a window manager that keeps no client list): unknown,
    // which is not an empty screen.
    [[nodiscard]] virtual std::optional<QList<ScreenWindow>> onScreenWindows(const ClassFilter& wanted = {}) = 0;
    // One window as onScreenWindows would list it, at the cost of that window alone; nothing
    // when it is not listed (not on screen, the desktop, a dock) or the list cannot be read.
    [[nodiscard]] virtual std::optional<ScreenWindow> onScreenWindow(quint64 window) = 0;
    // The application's icon at about `size` pixels; null when it has none.
    [[nodiscard]] virtual QImage icon(const RunningApplication& app, int size) = 0;

signals:
    // A window came to the front (of another application or of the same), from the event
    // loop.
    void applicationActivated(const vesk::platform::RunningApplication& app);
};

} // namespace vesk::platform
