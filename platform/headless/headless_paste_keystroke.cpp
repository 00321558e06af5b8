/*
 * Records each paste keystroke with the application in front, then lets the clipboard be read
 * later.
 */
#include "platform/headless/headless_paste_keystroke.h"

#include "engine/scheduler.h"

namespace vesk::platform {

PasteKeystrokeResult HeadlessPasteKeystroke::post() {
    const auto front = _workspace.frontmostApplication();
    PasteKeystrokeResult result;
    result.shortcut = pasteShortcutFor(front);
    if (front) result.frontName = front->name;
    // A failure still reports the shortcut and the front application's name, but records no
    // keystroke.
    if (_fails) {
        result.error = QStringLiteral("the keystroke could not be posted");
        return result;
    }
    result.posted = true;
    _posted.append({result.shortcut, front});
    if (_reads) {
        // The weak pointer expires with this object, so a read still queued then does nothing.
        engine::Scheduler::instance().post([alive = std::weak_ptr<int>(_alive), board = &_pasteboard] {
            if (!alive.expired()) (void)board->readAsProgram();
        });
    }
    return result;
}

} // namespace vesk::platform
