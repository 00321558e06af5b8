/*
 * Keeps window-system state in lists that can be queried afterwards, in place of a real desktop.
 * The shell passes its taskbar and focus requests on to the window system, while compositor and
 * dark-mode changes notify their listeners only when the value really changes.
 */
#include "platform/headless/headless_platform.h"

namespace vesk::platform {

void HeadlessWindowSystem::setCompositor(bool present) {
    if (present == _compositor) return;
    _compositor = present;
    const auto listeners = _compositorListeners; // a listener may add another
    for (const auto& changed : listeners) changed();
}

void HeadlessShell::setActivationPolicy(ActivationPolicy policy) {
    _policy = policy;
    // Only the accessory policy hides the main window from the taskbar; other policies show it
    // again.
    if (_mainWindow) _windows.setSkipTaskbar(_mainWindow, policy == ActivationPolicy::Accessory);
}

void HeadlessShell::activateIgnoringOtherApps() {
    // Counted even when there is no main window or it is hidden, in which case nothing is raised.
    ++_activations;
    if (_mainWindow && _mainWindow->isVisible()) _windows.raiseAndFocus(_mainWindow);
}

void HeadlessWindowSystem::setSkipTaskbar(QWidget* window, bool skip) {
    // Null entries and the window's own earlier entry go first, so a window is listed at most once
    // however often this is called.
    _skipping.removeAll(nullptr);
    _skipping.removeAll(QPointer<QWidget>(window));
    if (skip) _skipping.append(window);
}

bool HeadlessWindowSystem::skipsTaskbar(const QWidget* window) const {
    for (const auto& w : _skipping)
        if (w == window) return true;
    return false;
}

void HeadlessWindowSystem::raiseAndFocus(QWidget* window) {
    if (!window) return;
    // The offscreen platform has no stacking order; activation is all there is.
    window->activateWindow();
    _lastRaised = window;
    _lastFocused = window;
}

void HeadlessWindowSystem::setOwner(QWidget* window, QWidget* owner) {
    // The old entry is removed before the new one is added, so a window has one owner at most; a
    // null owner just clears it.
    _owners.removeIf([window](const auto& entry) { return !entry.first || entry.first == window; });
    if (owner) _owners.append(qMakePair(QPointer<QWidget>(window), QPointer<QWidget>(owner)));
}

QWidget* HeadlessWindowSystem::ownerOf(const QWidget* window) const {
    for (const auto& [w, owner] : _owners)
        if (w == window) return owner;
    return nullptr;
}

bool HeadlessWindowSystem::isCoveringWindow(const QWidget* window) const {
    for (const auto& w : _covering)
        if (w == window) return true;
    return false;
}

bool HeadlessWindowSystem::isFloatingPanel(const QWidget* window) const {
    for (const auto& w : _panels)
        if (w == window) return true;
    return false;
}

void HeadlessWindowSystem::setInputRegion(QWidget* window, const QRegion& region) {
    _inputRegions.removeIf([window](const auto& entry) { return !entry.first || entry.first == window; });
    // An empty region is stored as well, and so stays distinct from a window that never had one
    // set.
    _inputRegions.append({window, region});
}

QRegion HeadlessWindowSystem::inputRegion(const QWidget* window) const {
    for (const auto& [w, region] : _inputRegions)
        if (w == window) return region;
    // Without a stored region the whole window takes input: a 200 by 100 window gives the
    // rectangle 0, 0, 200, 100.
    return window ? QRegion(window->rect()) : QRegion();
}

void HeadlessAppearance::setPrefersDark(bool dark) {
    if (dark == _dark) return;
    // Set before the signal, so a directly connected slot already reads the new value.
    _dark = dark;
    emit changed();
}

} // namespace vesk::platform
