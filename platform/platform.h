#pragma once

#include "platform/backend.h"

#include <memory>

namespace vesk::platform {

class Appearance;
class DesktopPicture;
class ApplicationShell;
class AudioInputs;
class FileChooser;
class GlobalHotKeys;
class LoginItems;
class ModifierKeyMonitor;
class PasteKeystroke;
class Pasteboard;
class Permissions;
class StatusArea;
class WindowSystem;
class Workspace;

// One backend's set of facilities; created once, after the QApplication.
class Platform {
public:
    virtual ~Platform() = default;
    [[nodiscard]] virtual BackendKind kind() const = 0;
    [[nodiscard]] virtual ApplicationShell& shell() = 0;
    [[nodiscard]] virtual WindowSystem& windows() = 0;
    [[nodiscard]] virtual Permissions& permissions() = 0;
    [[nodiscard]] virtual LoginItems& loginItems() = 0;
    [[nodiscard]] virtual Workspace& workspace() = 0;
    [[nodiscard]] virtual Pasteboard& pasteboard() = 0;
    [[nodiscard]] virtual PasteKeystroke& pasteKeystroke() = 0;
    [[nodiscard]] virtual ModifierKeyMonitor& modifierKeys() = 0;
    [[nodiscard]] virtual GlobalHotKeys& hotKeys() = 0;
    [[nodiscard]] virtual StatusArea& statusArea() = 0;
    [[nodiscard]] virtual AudioInputs& audioInputs() = 0;
    [[nodiscard]] virtual FileChooser& fileChooser() = 0;
    [[nodiscard]] virtual Appearance& appearance() = 0;
    [[nodiscard]] virtual DesktopPicture& desktopPicture() = 0;

    [[nodiscard]] static std::unique_ptr<Platform> create(BackendKind kind);
    // The Qt platform plug-in a backend runs on, set before the QApplication exists
    // unless QT_QPA_PLATFORM already names one.
    static void prepareQtPlatform(BackendKind kind);
};

} // namespace vesk::platform
