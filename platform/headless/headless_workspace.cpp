/*
 * Answers from the state a test has scripted. Activation has two steps: activate() records the
 * request and posts a task, and bringToFront() later changes the front application and emits the
 * signal. Until that task runs, the old application stays in front.
 */
#include "platform/headless/headless_workspace.h"

#include "engine/scheduler.h"

#include <QPointer>

namespace vesk::platform {

std::optional<QList<ScreenWindow>> HeadlessWorkspace::onScreenWindows(const ClassFilter& wanted) {
    // Nothing means the list cannot be read; an empty list means it was read and no window
    // matched.
    if (_windowListUnreadable) return std::nullopt;
    if (!wanted) return _windows;
    QList<ScreenWindow> out;
    for (const ScreenWindow& w : _windows)
        if (wanted(w.instanceName, w.windowClass)) out.append(w);
    return out;
}

std::optional<ScreenWindow> HeadlessWorkspace::onScreenWindow(quint64 window) {
    // Here both an unreadable list and an unknown window give nothing.
    if (_windowListUnreadable) return std::nullopt;
    for (const ScreenWindow& w : _windows)
        if (w.window == window) return w;
    return std::nullopt;
}

bool HeadlessWorkspace::isTerminated(const RunningApplication& app) {
    // An id of 0 or below never counts as ended, even after terminate() was given it.
    return app.processId > 0 && _terminated.contains(app.processId);
}

ActivationRequest HeadlessWorkspace::activate(const RunningApplication& app) {
    // Tested before termination, so an ended application still in front is AlreadyActive. Neither
    // early return is recorded as a request.
    if (_front && isSameApplication(*_front, app)) return ActivationRequest::AlreadyActive;
    if (isTerminated(app)) return ActivationRequest::NoWindow;
    _requests.append(app);
    if (_answer == ActivationAnswer::Activates) {
        // The workspace may be destroyed before the task runs; the QPointer is null then.
        engine::Scheduler::instance().post([self = QPointer<HeadlessWorkspace>(this), app] {
            if (self) self->bringToFront(app);
        });
    }
    return ActivationRequest::Requested;
}

void HeadlessWorkspace::bringToFront(const RunningApplication& app) {
    _front = app;
    emit applicationActivated(app);
}

QImage HeadlessWorkspace::icon(const RunningApplication& app, int size) {
    const QImage image = _icons.value(app.processId);
    // A 64x32 icon asked for at size 16 becomes 16x8.
    return image.isNull() ? image : image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace vesk::platform
