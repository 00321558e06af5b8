/*
 * Hosts the pill view in a frameless window and joins it to the controller: the view's signals go
 * out to the controller, while frame, level and alpha come in through the panel interface. Much
 * depends on _translucent. With a compositor, alpha is the window's opacity; without one, a mask
 * cuts the window to the pill and alpha only switches that mask. The input region is separate from
 * the mask and is held back until the window is created or being shown.
 */
#include "host/pill/pill_window.h"

#include "host/glass/glass_shapes.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/pill/pill_hud_view.h"
#include "host/pill/window_levels.h"
#include "platform/appearance.h"
#include "platform/window_system.h"

#include <QPalette>
#include <QPointer>
#include <QWindow>

#include <algorithm>

namespace vesk::host {

PillWindow::PillWindow(DictationOverlayController& controller, Desktop desktop)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint
                           | Qt::NoDropShadowWindowHint),
      _windows(desktop.windows), _levels(desktop.levels), _translucent(desktop.windows.hasCompositor()) {
    setObjectName(QStringLiteral("PillPanel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Has to be set before the native window exists to give it an alpha channel; followCompositor
    // deals with a compositor that starts later.
    if (_translucent) setAttribute(Qt::WA_TranslucentBackground);
    resize(DictationOverlayController::panelSize);

    _view = new PillHUDView(controller.hudModel(), controller.micLevel(), desktop.symbolFolder, desktop.scheduler,
                            desktop.ticker, this);
    _view->setGeometry(rect());
    _view->setOpaque(!_translucent);
    // followAppearance uses both _view and _appearance, so they are set before its first call.
    _appearance = &desktop.appearance;
    if (!_translucent) setAutoFillBackground(true);
    followAppearance();
    connect(&desktop.appearance, &platform::Appearance::changed, this, &PillWindow::followAppearance);
    // The callback is not given this window as its context, so the QPointer makes a call after the
    // window's end do nothing.
    _windows.onCompositorChanged([self = QPointer<PillWindow>(this)] {
        if (self) self->followCompositor();
    });

    // Turns null when the controller is destroyed, so a later signal from the view is ignored.
    QPointer<DictationOverlayController> owner(&controller);
    connect(_view, &PillHUDView::onAction, this, [owner](qint64 id) {
        if (owner) owner->handleNoticeAction(id);
    });
    connect(_view, &PillHUDView::onSecondaryAction, this, [owner](qint64 id) {
        if (owner) owner->handleNoticeSecondaryAction(id);
    });
    // A press that lands after its notice has gone closes nothing else.
    connect(_view, &PillHUDView::onDismiss, this, [owner](qint64 id) {
        if (owner && owner->hudModel().state() == StatusHUDState::Notice && owner->hudModel().notice().id == id)
            owner->showIdle();
    });
    connect(_view, &PillHUDView::onPasteLast, this, [owner] {
        if (!owner) return;
        owner->collapseHoverUnderPointer();
        owner->pasteLastTranscription();
    });
    connect(_view, &PillHUDView::onOpenDashboard, this, [owner] {
        if (!owner) return;
        owner->collapseHoverUnderPointer();
        owner->openAppToDashboard();
    });
    connect(_view, &PillHUDView::onTapPill, this, [owner] {
        if (owner) owner->openHoverNow();
    });
    connect(_view, &PillHUDView::onSurfaceSize, this, [owner](QSizeF size) {
        if (owner) owner->setSurfaceSize(size);
    });
    connect(_view, &PillHUDView::cardMenuRequested, this, [owner](QPoint at) {
        if (owner) owner->requestHoverCardMenu(at);
    });
    connect(_view, &PillHUDView::onDisplayedSurfaceChanged, this, [this] { applyOpaqueMask(); });
    // Sets the first mask without waiting for the view to report a surface change.
    applyOpaqueMask();
}

PillWindow::~PillWindow() = default;

void PillWindow::followAppearance() {
    const bool dark = _appearance->prefersDark();
    _view->setDark(dark);
    if (_translucent) return;
    // The pill's edge blends into what lies under it in the window: its own tone.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, dark ? QColor(28, 30, 36) : QColor(246, 248, 250));
    setPalette(palette);
}

void PillWindow::followCompositor() {
    const bool translucent = _windows.hasCompositor();
    if (translucent == _translucent) return;
    _translucent = translucent;
    _view->setOpaque(!translucent);
    setAutoFillBackground(!translucent);
    if (!translucent) {
        // Opacity goes back to 1 because from here on _alpha acts through the mask alone.
        setWindowOpacity(1);
        followAppearance();
        applyOpaqueMask();
        return;
    }
    clearMask();
    setAttribute(Qt::WA_TranslucentBackground);
    // A window made without an alpha channel cannot gain one: it is made anew, and with it
    // its panel hints and input shape.
    if (QWindow* native = windowHandle(); native && native->handle() && native->format().alphaBufferSize() <= 0) {
        // Read before hide(), which would make it false.
        const bool shown = isVisible();
        hide();
        native->destroy();
        // Both flags describe the destroyed window. Cleared, they make orderFront prepare the new
        // one and send its input region even if that is unchanged; a hidden window gets this at
        // its next orderFront.
        _prepared = false;
        _inputApplied = false;
        if (shown) orderFront();
    }
    // Brings back the alpha kept while only the mask could show it.
    setWindowOpacity(_alpha);
}

void PillWindow::setFrame(const QRect& frame) { setGeometry(frame); }

void PillWindow::orderFront() {
    // Preparation runs before show() and once per native window; followCompositor clears the flag
    // when it destroys one.
    if (!_prepared) {
        _prepared = true;
        _windows.prepareFloatingPanel(this);
    }
    show();
    applyInputRegion();
    _levels.restack();
}

void PillWindow::setLevel(int level) { _levels.apply(this, level); }

void PillWindow::setAlpha(double alpha) {
    _alpha = std::clamp(alpha, 0.0, 1.0);
    if (_translucent) {
        setWindowOpacity(_alpha);
        return;
    }
    applyOpaqueMask();
}

void PillWindow::setIgnoresMouseEvents(bool ignores) {
    _ignoresMouse = ignores;
    applyInputRegion();
}

void PillWindow::applyInputRegion() {
    const QRegion region = _ignoresMouse ? QRegion() : _view->inputShape();
    // Skips only a region already handed over: while _inputApplied is false, even an equal one
    // goes on.
    if (_inputApplied && region == _inputRegion) return;
    _inputRegion = region;
    if (!testAttribute(Qt::WA_WState_Created) && !_prepared) return; // given when first shown
    _inputApplied = true;
    _windows.setInputRegion(this, region);
}

// Without a compositor alpha is only on or off: 0.4 leaves a single mask pixel outside the window,
// so nothing shows, and 0.6 shows the whole pill shape.
void PillWindow::applyOpaqueMask() {
    if (_translucent) return;
    // Without a compositor whatever lies outside the pill would show black: the window is
    // the pill's shape.
    if (_alpha < 0.5) {
        setMask(QRegion(-1, -1, 1, 1)); // an empty region would mean no mask at all
        return;
    }
    setMask(GlassShape::region(_view->displayedSurfaceRect(), _view->displayedRadius()));
}

} // namespace vesk::host
