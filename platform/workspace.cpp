/*
 * Answers who an application is from the process id, window and window class recorded in it.
 */
#include "platform/workspace.h"

#include "platform/paste_keystroke.h"

#include <QCoreApplication>

namespace vesk::platform {

bool RunningApplication::isCurrentProcess() const {
    return processId > 0 && processId == QCoreApplication::applicationPid();
}

bool RunningApplication::isTerminal() const { return isTerminalWindowClass(instanceName, windowClass); }

bool isSameApplication(const RunningApplication& a, const RunningApplication& b) {
    // One known process id settles it: 0 against 42 differs even for the same window. Windows
    // count only when both ids are missing.
    if (a.processId > 0 || b.processId > 0) return a.processId == b.processId;
    return a.window != 0 && a.window == b.window;
}

} // namespace vesk::platform
