#pragma once

#include <QString>

#include <optional>

namespace vesk::platform {

struct RunningApplication;

enum class PasteShortcut { CtrlV, CtrlShiftV, ShiftInsert };

struct PasteKeystrokeResult {
    bool posted = false;
    PasteShortcut shortcut = PasteShortcut::CtrlV;
    QString error; // why nothing (or not all of it) was posted
    QString frontName; // the application in front that the shortcut was chosen for; empty: none
};

// Terminal emulators take Ctrl+V as a key of their own and paste with Ctrl+Shift+V; a
// window's class (either part of WM_CLASS) tells them apart.
[[nodiscard]] bool isTerminalWindowClass(const QString& instanceName, const QString& windowClass);
// Shift+Insert for the terminals of the xterm family, which bind no Ctrl+Shift+V and paste
// PRIMARY with it; Ctrl+Shift+V for another terminal in front; Ctrl+V otherwise.
[[nodiscard]] PasteShortcut pasteShortcutFor(const std::optional<RunningApplication>& front);

// Posts the paste shortcut as if typed, to the window that has the keyboard focus.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;
    // The shortcut for the frontmost window (`pasteShortcutFor`). Modifier keys the
    // user still holds are released first and not pressed again, so they cannot turn the
    // shortcut into another one.
    [[nodiscard]] virtual PasteKeystrokeResult post() = 0;
};

} // namespace vesk::platform
