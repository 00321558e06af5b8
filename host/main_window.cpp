/*
 * Keeps one top-level window whose presence on screen follows from two stored values, the
 * ordered-in flag and the alpha. setAlpha, orderFront and orderOut change one of them and then
 * call syncVisibility, the one place here that shows or hides the widget. A close request takes
 * the same route through orderOut instead of destroying the window. A delayed task can reveal the
 * window if its alpha is still 0 when the delay ends.
 */
#include "host/main_window.h"

#include "engine/log.h"
#include "host/glass/painted_accessible.h"
#include "platform/application_shell.h"
#include "platform/window_system.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace vesk::host {

namespace {

// A screen reader meets the program's windows as frames named by their titles, not as fillers.
QAccessibleInterface* windowFactory(const QString& key, QObject* object) {
    // Qt asks with the class name, namespace included; null leaves the object to other factories.
    if (key != QLatin1String("vesk::host::MainWindow") && key != QLatin1String("vesk::host::VoiceIntroWindow"))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

} // namespace

void installWindowAccessibility() { installAccessibleFactory(windowFactory); }

const MainWindowStyle& defaultMainWindow() {
    static const MainWindowStyle style;
    return style;
}

MainWindow::MainWindow(platform::ApplicationShell& shell, platform::WindowSystem& windows, const MainWindowStyle& style)
    : QWidget(nullptr), _shell(shell), _windows(windows) {
    installWindowAccessibility();
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("VeskVoice"));
    // The zoom button goes once, through the flags, before the window is first mapped.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    resize(style.initialSize);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, style.surface);
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _shell.setMainWindow(this);
}

MainWindow::~MainWindow() { _revealFallback.cancel(); }

void MainWindow::setEngineView(QWidget* view) {
    if (_engineView == view) return;
    if (_engineView) layout()->removeWidget(_engineView);
    _engineView = view;
    if (view) layout()->addWidget(view);
}

void MainWindow::setAlpha(double alpha) {
    _alpha = std::clamp(alpha, 0.0, 1.0);
    // Without a compositor the opacity is left alone, but the alpha still decides visibility: 0.3
    // shows a solid window, 0 hides it.
    if (_windows.hasCompositor()) setWindowOpacity(_alpha);
    syncVisibility();
}

void MainWindow::orderFront() {
    _orderedIn = true;
    syncVisibility();
    if (isVisible()) _windows.raise(this);
}

void MainWindow::orderOut() {
    _orderedIn = false;
    syncVisibility();
}

void MainWindow::makeKey() {
    if (isVisible()) _windows.raiseAndFocus(this);
}

void MainWindow::syncVisibility() {
    const bool onScreen = _orderedIn && _alpha > 0.0;
    if (onScreen == isVisible()) return;
    if (onScreen) {
        // A window hidden while minimized keeps that state, and show would bring it back
        // minimized.
        if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    } else {
        hide();
    }
}

void MainWindow::scheduleRevealFallback(engine::Scheduler& scheduler, std::chrono::milliseconds delay,
                                        std::function<bool()> introOpen) {
    _revealFallback.cancel();
    _revealFallback = scheduler.postDelayed(delay, [window = QPointer<MainWindow>(this), introOpen] {
        // Checked when the delay ends, not when it is set; an empty introOpen counts as no intro.
        if (!window || window->alpha() != 0.0 || (introOpen && introOpen())) return;
        engine::logLine(QStringLiteral("[MainWindow] Revealing the window: the library did not show it"));
        window->setAlpha(1.0);
        window->orderFront();
        // Comes last because makeKey does nothing until the window is visible.
        window->makeKey();
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides: the application lives on in the tray until the user quits.
    event->ignore();
    // Clearing the flag, rather than just hiding, keeps a later setAlpha from bringing the window
    // back.
    orderOut();
    _shell.setActivationPolicy(platform::ActivationPolicy::Accessory);
    emit onClosedByUser();
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Leaving full screen sends this event again; by then the flag is clear, so it ends there.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowFullScreen))
        setWindowState(windowState() & ~Qt::WindowFullScreen);
}

} // namespace vesk::host
