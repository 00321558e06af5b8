/*
 * Implements the platform interfaces in memory, so that a test can read back what the host asked
 * for and script what the host sees. HeadlessPlatform owns one object of each kind; the window
 * system comes first because the shell is built on it, and the paste keystroke is built on the
 * workspace and the pasteboard. The records hold widgets through QPointer and own none of them: a
 * record turns null when its widget is destroyed, instead of dangling.
 */
#pragma once

#include "platform/appearance.h"
#include "platform/application_shell.h"
#include "platform/headless/headless_audio_inputs.h"
#include "platform/headless/headless_desktop_picture.h"
#include "platform/headless/headless_paste_keystroke.h"
#include "platform/headless/headless_pasteboard.h"
#include "platform/headless/headless_global_hot_keys.h"
#include "platform/headless/headless_modifier_key_monitor.h"
#include "platform/headless/headless_file_chooser.h"
#include "platform/headless/headless_permissions.h"
#include "platform/headless/headless_workspace.h"
#include "platform/headless/headless_status_area.h"
#include "platform/platform.h"
#include "platform/window_system.h"

#include <QPointer>

#include <functional>
#include <vector>
#include <QRegion>
#include <QWidget>

namespace vesk::platform {

// In-memory shell: records what the host asked for so tests can read it back.
class HeadlessShell final : public ApplicationShell {
public:
    // Keeps a reference only, so the window system has to outlive the shell.
    explicit HeadlessShell(WindowSystem& windows) : _windows(windows) {}
    void setMainWindow(QWidget* window) override { _mainWindow = window; }
    void setActivationPolicy(ActivationPolicy policy) override;
    [[nodiscard]] ActivationPolicy activationPolicy() const override { return _policy; }
    void activateIgnoringOtherApps() override;

    [[nodiscard]] int activationCount() const { return _activations; }

private:
    WindowSystem& _windows;
    QPointer<QWidget> _mainWindow;
    ActivationPolicy _policy = ActivationPolicy::Regular;
    int _activations = 0;
};

// The calls defined inline only note the widget they are given: raise(), for one, neither shows
// nor restacks it.
class HeadlessWindowSystem final : public WindowSystem {
public:
    [[nodiscard]] bool hasCompositor() const override { return _compositor; }
    void setSkipTaskbar(QWidget* window, bool skip) override;
    // Leaves _lastFocused as it was, so a test can tell a plain raise from one that also asked for
    // focus.
    void raise(QWidget* window) override { _lastRaised = window; }
    void raiseAndFocus(QWidget* window) override;
    // Appends without looking for the window first: one prepared twice is in the list twice. The
    // same holds for covering windows.
    void prepareFloatingPanel(QWidget* window) override { _panels.append(window); }
    void prepareCoveringWindow(QWidget* window) override { _covering.append(window); }
    void setOwner(QWidget* window, QWidget* owner) override;
    void setInputRegion(QWidget* window, const QRegion& region) override;

    // Listeners add up and there is no call that removes one, so whatever a callback captures has
    // to stay valid for as long as setCompositor() may be called.
    void onCompositorChanged(std::function<void()> changed) override { _compositorListeners.push_back(std::move(changed)); }

    // Tells the listeners when it is a change.
    void setCompositor(bool present);
    [[nodiscard]] bool isFloatingPanel(const QWidget* window) const;
    [[nodiscard]] bool isCoveringWindow(const QWidget* window) const;
    // The owner last set for the window; none when there is none.
    [[nodiscard]] QWidget* ownerOf(const QWidget* window) const;
    // The region last set for the window; the whole window when none was set.
    [[nodiscard]] QRegion inputRegion(const QWidget* window) const;
    [[nodiscard]] bool skipsTaskbar(const QWidget* window) const;
    [[nodiscard]] QWidget* lastFocused() const { return _lastFocused; }
    // Null before the first raise, and null again once that widget is destroyed; it does not fall
    // back to the one raised before it.
    [[nodiscard]] QWidget* lastRaised() const { return _lastRaised; }

private:
    // Present at first, so a test has to call setCompositor(false) to reach the host's path
    // without a compositor.
    bool _compositor = true;
    std::vector<std::function<void()>> _compositorListeners;
    QList<QPointer<QWidget>> _skipping;
    QList<QPointer<QWidget>> _panels;
    QList<QPointer<QWidget>> _covering;
    // Pairs of window and owner. With a QPointer as the key, the entry of a destroyed window reads
    // as null and cannot match a new widget that happens to get the same address, as a raw pointer
    // could.
    QList<QPair<QPointer<QWidget>, QPointer<QWidget>>> _owners;
    QList<QPair<QPointer<QWidget>, QRegion>> _inputRegions;
    QPointer<QWidget> _lastFocused;
    QPointer<QWidget> _lastRaised;
};

// The appearance a test chooses; light at first.
class HeadlessAppearance final : public Appearance {
    Q_OBJECT
public:
    [[nodiscard]] bool prefersDark() const override { return _dark; }
    void setPrefersDark(bool dark);

private:
    bool _dark = false;
};

// The parts are held by value: each getter returns the same object every time, and the reference
// is good for exactly as long as the platform lives.
class HeadlessPlatform final : public Platform {
public:
    [[nodiscard]] BackendKind kind() const override { return BackendKind::Headless; }
    // The getters narrow the return type to the headless class, so a test holding a
    // HeadlessPlatform reaches the scripting calls without a cast, while the host sees the plain
    // interface.
    [[nodiscard]] HeadlessShell& shell() override { return _shell; }
    [[nodiscard]] HeadlessWindowSystem& windows() override { return _windows; }
    [[nodiscard]] HeadlessPermissions& permissions() override { return _permissions; }
    [[nodiscard]] HeadlessLoginItems& loginItems() override { return _loginItems; }
    [[nodiscard]] HeadlessWorkspace& workspace() override { return _workspace; }
    [[nodiscard]] HeadlessPasteboard& pasteboard() override { return _pasteboard; }
    [[nodiscard]] HeadlessPasteKeystroke& pasteKeystroke() override { return _keystroke; }
    [[nodiscard]] HeadlessModifierKeyMonitor& modifierKeys() override { return _modifierKeys; }
    [[nodiscard]] HeadlessGlobalHotKeys& hotKeys() override { return _hotKeys; }
    [[nodiscard]] HeadlessStatusArea& statusArea() override { return _statusArea; }
    [[nodiscard]] HeadlessAudioInputs& audioInputs() override { return _audioInputs; }
    [[nodiscard]] HeadlessFileChooser& fileChooser() override { return _fileChooser; }
    [[nodiscard]] HeadlessAppearance& appearance() override { return _appearance; }
    [[nodiscard]] HeadlessDesktopPicture& desktopPicture() override { return _desktopPicture; }

private:
    // Has to stay above _shell: members are constructed in the order of declaration, and destroyed
    // in reverse, so the shell never refers to a window system that is already gone.
    HeadlessWindowSystem _windows;
    HeadlessShell _shell{_windows};
    HeadlessPermissions _permissions;
    HeadlessLoginItems _loginItems;
    HeadlessWorkspace _workspace;
    HeadlessPasteboard _pasteboard;
    // Has to stay below _workspace and _pasteboard; further up it would be handed members whose
    // constructors have not run yet.
    HeadlessPasteKeystroke _keystroke{_workspace, _pasteboard};
    HeadlessModifierKeyMonitor _modifierKeys;
    HeadlessGlobalHotKeys _hotKeys;
    HeadlessStatusArea _statusArea;
    HeadlessAudioInputs _audioInputs;
    HeadlessFileChooser _fileChooser;
    HeadlessAppearance _appearance;
    HeadlessDesktopPicture _desktopPicture;
};

} // namespace vesk::platform
