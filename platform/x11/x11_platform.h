/*
 * Assembles the X11 backend: one platform object holds the services by value and hands out
 * references, which stay valid as long as that object lives. The workspace and the paste keystroke
 * share one X connection owned here, while window handling uses Qt's display and a separate
 * connection for the compositor watch. The shell reaches the main window's task-bar state through
 * the window system it is given.
 */
#pragma once

#include "platform/application_shell.h"
#include "platform/platform.h"
#include "platform/window_system.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "platform/x11/x11_pasteboard.h"
#include "platform/x11/x11_global_hot_keys.h"
#include "platform/x11/x11_modifier_key_monitor.h"
#include "platform/x11/x11_file_chooser.h"
#include "platform/desktop/session_desktop_picture.h"
#include "platform/desktop/portal_appearance.h"
#include "platform/x11/x11_permissions.h"
#include "platform/x11/x11_workspace.h"
#include "platform/x11/x11_status_area.h"
#include "platform/desktop/pulse_audio_inputs.h"
#include "platform/desktop/xdg_autostart.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace vesk::platform {

// EWMH window handling: task-bar state, activation through the window manager, floating
// panels and their input shape (XShape).
class X11WindowSystem final : public WindowSystem {
public:
    X11WindowSystem();
    ~X11WindowSystem() override;
    // The owner of _NET_WM_CM_S<screen>.
    [[nodiscard]] bool hasCompositor() const override;
    // Watches that selection's owner (XFixes) on a connection of its own.
    void onCompositorChanged(std::function<void()> changed) override;
    void setSkipTaskbar(QWidget* window, bool skip) override;
    void raise(QWidget* window) override;
    // Beyond raise(), this asks the window manager for activation, which it may still refuse.
    void raiseAndFocus(QWidget* window) override;
    // To be called before the window is shown: it writes states that the window manager reads at
    // mapping.
    void prepareFloatingPanel(QWidget* window) override;
    void prepareCoveringWindow(QWidget* window) override;
    void setOwner(QWidget* window, QWidget* owner) override;
    void setInputRegion(QWidget* window, const QRegion& region) override;

private:
    // Listeners are added and not removed, so whatever they capture must outlive this object.
    std::vector<std::function<void()>> _compositorListeners;
    // Null until a watch has been set up; from then on later listeners share it.
    std::unique_ptr<X11Connection> _compositorWatch;
    bool _compositorSeen = false;
};

// There is no Dock on Linux: the policy decides whether the main window has a task-bar entry.
class X11Shell final : public ApplicationShell {
public:
    // Keeps a reference, so the window system must outlive the shell.
    explicit X11Shell(WindowSystem& windows) : _windows(windows) {}
    // Stores the window without applying the current policy to it; the task-bar entry follows at
    // the next setActivationPolicy().
    void setMainWindow(QWidget* window) override { _mainWindow = window; }
    void setActivationPolicy(ActivationPolicy policy) override;
    [[nodiscard]] ActivationPolicy activationPolicy() const override { return _policy; }
    void activateIgnoringOtherApps() override;

private:
    WindowSystem& _windows;
    // Turns null when the widget is deleted, so the shell's null checks also cover a destroyed
    // main window.
    QPointer<QWidget> _mainWindow;
    ActivationPolicy _policy = ActivationPolicy::Regular;
};

// The accessors return the concrete types, so code that holds an X11Platform reaches backend
// extras such as X11Permissions::setInputProbe() without a cast.
class X11Platform final : public Platform {
public:
    [[nodiscard]] BackendKind kind() const override { return BackendKind::X11; }
    [[nodiscard]] X11Shell& shell() override { return _shell; }
    [[nodiscard]] X11WindowSystem& windows() override { return _windows; }
    [[nodiscard]] X11Permissions& permissions() override { return _permissions; }
    [[nodiscard]] XdgAutostart& loginItems() override { return _loginItems; }
    [[nodiscard]] X11Workspace& workspace() override { return _workspace; }
    [[nodiscard]] X11Pasteboard& pasteboard() override { return _pasteboard; }
    [[nodiscard]] X11PasteKeystroke& pasteKeystroke() override { return _keystroke; }
    [[nodiscard]] X11ModifierKeyMonitor& modifierKeys() override { return _modifierKeys; }
    [[nodiscard]] X11GlobalHotKeys& hotKeys() override { return _hotKeys; }
    [[nodiscard]] X11StatusArea& statusArea() override { return _statusArea; }
    [[nodiscard]] PulseAudioInputs& audioInputs() override { return _audioInputs; }
    [[nodiscard]] X11FileChooser& fileChooser() override { return _fileChooser; }
    [[nodiscard]] PortalAppearance& appearance() override { return _appearance; }
    [[nodiscard]] SessionDesktopPicture& desktopPicture() override { return _desktopPicture; }

private:
    // Members are built in this order and destroyed in reverse. _windows must stay above _shell,
    // _connection above _workspace, and both of those above _keystroke, since the later ones hold
    // references to the earlier.
    X11WindowSystem _windows;
    X11Shell _shell{_windows};
    X11Permissions _permissions;
    XdgAutostart _loginItems;
    X11Connection _connection;
    X11Workspace _workspace{_connection};
    X11Pasteboard _pasteboard;
    X11PasteKeystroke _keystroke{_connection, _workspace};
    X11ModifierKeyMonitor _modifierKeys;
    X11GlobalHotKeys _hotKeys;
    X11StatusArea _statusArea;
    PulseAudioInputs _audioInputs;
    X11FileChooser _fileChooser;
    PortalAppearance _appearance;
    SessionDesktopPicture _desktopPicture;
};

} // namespace vesk::platform
