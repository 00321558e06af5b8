#pragma once

#include "platform/headless/headless_pasteboard.h"
#include "platform/paste_keystroke.h"
#include "platform/workspace.h"

#include <QList>

#include <memory>
#include <optional>

namespace vesk::platform {

// Records the keystrokes asked for. The focused field reads the clipboard after each one
// (from the event loop, as a real application answers), unless told otherwise.
class HeadlessPasteKeystroke final : public PasteKeystroke {
public:
    struct Posted {
        PasteShortcut shortcut;
        std::optional<RunningApplication> frontmost;
    };

    HeadlessPasteKeystroke(Workspace& workspace, HeadlessPasteboard& pasteboard)
        : _workspace(workspace), _pasteboard(pasteboard) {}

    [[nodiscard]] PasteKeystrokeResult post() override;

    [[nodiscard]] const QList<Posted>& posted() const { return _posted; }
    // No text field has the focus: the keystroke arrives and nothing reads the clipboard.
    void setFocusedFieldReads(bool reads) { _reads = reads; }
    // Keystrokes cannot be posted.
    void setFails(bool fails) { _fails = fails; }

private:
    Workspace& _workspace;
    HeadlessPasteboard& _pasteboard;
    QList<Posted> _posted;
    bool _reads = true;
    bool _fails = false;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

} // namespace vesk::platform
