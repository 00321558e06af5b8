#pragma once

#include "platform/workspace.h"

#include <QHash>
#include <QSet>

namespace vesk::platform {

// Applications as a test scripts them: which one is in front, which windows are on
// screen, which processes ended, and how the "window manager" answers activation.
class HeadlessWorkspace final : public Workspace {
    Q_OBJECT
public:
    enum class ActivationAnswer {
        Activates, // the application comes to the front, reported from the event loop
        Ignores,   // nothing happens
    };

    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() override { return _front; }
    [[nodiscard]] bool isTerminated(const RunningApplication& app) override;
    ActivationRequest activate(const RunningApplication& app) override;
    [[nodiscard]] std::optional<QList<ScreenWindow>> onScreenWindows(const ClassFilter& wanted = {}) override;
    [[nodiscard]] std::optional<ScreenWindow> onScreenWindow(quint64 window) override;
    [[nodiscard]] QImage icon(const RunningApplication& app, int size) override;

    // In front from now on, without an activation being reported.
    void setFrontmost(std::optional<RunningApplication> app) { _front = std::move(app); }
    // Comes to the front now and applicationActivated reports it.
    void bringToFront(const RunningApplication& app);
    void setWindows(QList<ScreenWindow> windows) { _windows = std::move(windows); }
    // The window list then cannot be read, as under a window manager that keeps none.
    void setWindowListUnreadable(bool unreadable) { _windowListUnreadable = unreadable; }
    void terminate(qint64 processId) { _terminated.insert(processId); }
    void setActivationAnswer(ActivationAnswer answer) { _answer = answer; }
    [[nodiscard]] const QList<RunningApplication>& activationRequests() const { return _requests; }
    void setIcon(qint64 processId, QImage icon) { _icons.insert(processId, icon); }

private:
    std::optional<RunningApplication> _front;
    QList<ScreenWindow> _windows;
    bool _windowListUnreadable = false;
    QSet<qint64> _terminated;
    ActivationAnswer _answer = ActivationAnswer::Activates;
    QList<RunningApplication> _requests;
    QHash<qint64, QImage> _icons;
};

} // namespace vesk::platform
