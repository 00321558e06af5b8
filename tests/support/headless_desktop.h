/*
 * Forwards each facility to one HeadlessPlatform held by value, so the references handed out are
 * good only while this object lives. An override in a subclass changes what callers of the
 * Platform interface get, not what the inner platform uses itself.
 */
#pragma once

#include "platform/headless/headless_platform.h"

namespace vesk::test {

// The headless desktop as the base of one whose test puts some real facilities in: each
// facility is the headless one until a subclass overrides it.
class HeadlessDesktop : public platform::Platform {
public:
    // Stays Headless even when a subclass puts in real facilities, unless it overrides this too.
    [[nodiscard]] platform::BackendKind kind() const override { return platform::BackendKind::Headless; }
    [[nodiscard]] platform::ApplicationShell& shell() override { return _headless.shell(); }
    [[nodiscard]] platform::WindowSystem& windows() override { return _headless.windows(); }
    // The return type is the headless class, so an override must return that or a class derived
    // from it.
    [[nodiscard]] platform::HeadlessPermissions& permissions() override { return _headless.permissions(); }
    [[nodiscard]] platform::LoginItems& loginItems() override { return _headless.loginItems(); }
    [[nodiscard]] platform::Workspace& workspace() override { return _headless.workspace(); }
    [[nodiscard]] platform::Pasteboard& pasteboard() override { return _headless.pasteboard(); }
    [[nodiscard]] platform::PasteKeystroke& pasteKeystroke() override { return _headless.pasteKeystroke(); }
    [[nodiscard]] platform::ModifierKeyMonitor& modifierKeys() override { return _headless.modifierKeys(); }
    [[nodiscard]] platform::GlobalHotKeys& hotKeys() override { return _headless.hotKeys(); }
    [[nodiscard]] platform::StatusArea& statusArea() override { return _headless.statusArea(); }
    [[nodiscard]] platform::AudioInputs& audioInputs() override { return _headless.audioInputs(); }
    [[nodiscard]] platform::FileChooser& fileChooser() override { return _headless.fileChooser(); }
    [[nodiscard]] platform::Appearance& appearance() override { return _headless.appearance(); }
    [[nodiscard]] platform::DesktopPicture& desktopPicture() override { return _headless.desktopPicture(); }

    // Goes past a subclass's overrides, straight to the inner platform.
    [[nodiscard]] platform::HeadlessPlatform& headless() { return _headless; }

private:
    platform::HeadlessPlatform _headless;
};

} // namespace vesk::test
