#pragma once

#include "platform/workspace.h"

#include <map>
#include <utility>

namespace vesk::platform {

class X11Connection;

// EWMH: the active window (_NET_ACTIVE_WINDOW), its process (_NET_WM_PID) and class
// (WM_CLASS), activation through the window manager, and the client stacking list.
// Changes of the active window come from PropertyNotify on the root window.
class X11Workspace final : public Workspace {
    Q_OBJECT
public:
    explicit X11Workspace(X11Connection& connection, QObject* parent = nullptr);

    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() override;
    [[nodiscard]] bool isTerminated(const RunningApplication& app) override;
    ActivationRequest activate(const RunningApplication& app) override;
    [[nodiscard]] std::optional<QList<ScreenWindow>> onScreenWindows(const ClassFilter& wanted = {}) override;
    [[nodiscard]] std::optional<ScreenWindow> onScreenWindow(quint64 window) override;
    [[nodiscard]] QImage icon(const RunningApplication& app, int size) override;

private:
    [[nodiscard]] unsigned long activeWindow();
    [[nodiscard]] RunningApplication describe(unsigned long window);
    [[nodiscard]] qint64 processOf(unsigned long window);
    // WM_CLASS: instance and class.
    [[nodiscard]] std::pair<QString, QString> classOf(unsigned long window);
    // _NET_WM_NAME, else WM_NAME.
    [[nodiscard]] QString titleOf(unsigned long window);
    // Bottom to top; nothing when the window manager keeps no client list.
    [[nodiscard]] std::optional<std::vector<unsigned long>> clientsInStackingOrder();
    [[nodiscard]] unsigned long windowToActivate(const RunningApplication& app);
    // A listed client as onScreenWindows describes it, or nothing when it is not on screen.
    [[nodiscard]] std::optional<ScreenWindow> describeOnScreen(unsigned long window,
                                                               const std::pair<QString, QString>& names);
    void onRootPropertyChanged(unsigned long atom);

    // WM_CLASS does not change while a window is mapped: it is read once per window.
    std::map<unsigned long, std::pair<QString, QString>> _classes;
    X11Connection& _x;
    unsigned long _lastActive = 0;
};

} // namespace vesk::platform
