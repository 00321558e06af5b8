/*
 * Polls the pointer and works out from it where the panel stands and whether the hover card is
 * open. The hooks tell the owner of movements and possible placement changes; calling place() and
 * followPointer() is left to the owner. Opening and closing the card go through two delayed tasks
 * and a latch. The hit area rests on the anchor set by place() and on the surface size, so both
 * are needed before a hit means anything.
 */
#include "host/dictation/pill_pointer.h"

#include "host/pill/pill_panel.h"
#include "host/pill/status_hud_model.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

namespace vesk::host {

// Only pointerPosition and screens may be left empty; the other four hooks are called unchecked.
PillPointer::PillPointer(engine::Scheduler& scheduler, StatusHUDModel& model, const QObject& guard, Hooks hooks)
    : _scheduler(scheduler), _model(model), _guard(guard), _hooks(std::move(hooks)) {}

// The tasks capture this, and the guard may outlive the tracker, so they are cancelled here.
PillPointer::~PillPointer() {
    for (engine::TaskHandle* work : {&_hoverEnterWork, &_hoverExitWork, &_placementTimer, &_pollWork})
        work->cancel();
}

QPoint PillPointer::pointer() const {
    return _hooks.pointerPosition ? _hooks.pointerPosition() : PillPlacement::desktopPointer();
}

QList<ScreenArea> PillPointer::screens() const {
    return _hooks.screens ? _hooks.screens() : PillPlacement::desktopScreens();
}

QRectF PillPointer::hitArea() const {
    const double w = _surfaceSize.width(), h = _surfaceSize.height();
    // The anchor is the bottom centre: at (500, 900) a 100 x 40 surface starts at (450, 860), and
    // with the slop the area is 104 x 44 from (448, 858).
    return QRectF(_anchor.x() - w / 2, _anchor.y() - h, w, h).adjusted(-hitSlop, -hitSlop, hitSlop, hitSlop);
}

bool PillPointer::isOnPill() const { return hitArea().contains(QPointF(pointer())); }

void PillPointer::place(PillPanel& panel) {
    const std::optional<ScreenArea> screen = PillPlacement::activeScreen(screens(), pointer());
    // Without a screen the panel and the anchor keep their last place.
    if (!screen) return;
    _anchor = PillPlacement::anchor(*screen);
    const QRect frame = PillPlacement::panelFrame(_anchor, panelSize);
    if (panel.frame() != frame) panel.setFrame(frame);
}

void PillPointer::followPointer(bool onPill, bool idle) {
    // Comes before the idle check, so leaving the pill releases the latch in other states too.
    if (!onPill) _hoverLatched = false;
    if (!idle) return;
    if (onPill) {
        _hoverExitWork.cancel();
        // Movement on the pill does not restart a running delay; the 300 ms count from the first
        // report.
        if (_model.isHovering() || _hoverLatched || _hoverEnterWork.isActive()) return;
        _hoverEnterWork = _scheduler.postDelayed(&_guard, hoverDelay, [this] {
            // Asked again because the pill's state, the latch and the pointer may have changed
            // during the delay.
            if (!_hooks.mayHover() || _hoverLatched || !isOnPill()) return;
            openHover();
        });
        return;
    }
    _hoverEnterWork.cancel();
    if (!_model.isHovering() || _hoverExitWork.isActive()) return;
    _hoverExitWork = _scheduler.postDelayed(&_guard, hoverExitDelay, [this] {
        if (!isOnPill()) _model.setIsHovering(false);
    });
}

void PillPointer::openHover() {
    _hooks.refreshHover();
    _model.setIsHovering(true);
}

void PillPointer::openHoverNow() {
    if (!_hooks.mayHover()) return;
    _hoverEnterWork.cancel();
    // A click opens the card even after collapseHover() had latched it shut.
    _hoverLatched = false;
    openHover();
}

void PillPointer::collapseHover() {
    _hoverEnterWork.cancel();
    _hoverExitWork.cancel();
    // Without the latch, a pointer still on the pill would open the card again after the hover
    // delay.
    _hoverLatched = true;
    _model.setIsHovering(false);
}

void PillPointer::placementMayHaveChanged() { _hooks.placementMayHaveChanged(); }

void PillPointer::watch(QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, &_guard, [this] { placementMayHaveChanged(); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, &_guard, [this] { placementMayHaveChanged(); });
}

void PillPointer::start() {
    repeat(_pollWork, pollInterval, &PillPointer::poll);
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, &_guard, [this](QScreen* screen) {
        watch(screen);
        placementMayHaveChanged();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, &_guard, [this] { placementMayHaveChanged(); });
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, &_guard, [this] { placementMayHaveChanged(); });
    repeat(_placementTimer, placementInterval, &PillPointer::placementMayHaveChanged);
}

void PillPointer::repeat(engine::TaskHandle& work, std::chrono::milliseconds every, void (PillPointer::*step)()) {
    // The handle is captured by reference, so it must be a member that lives as long as the
    // tracker. The next run is posted after the step, so a slow step stretches the period and runs
    // do not pile up.
    work = _scheduler.postDelayed(&_guard, every, [this, &work, every, step] {
        (this->*step)();
        repeat(work, every, step);
    });
}

void PillPointer::poll() {
    const QPoint at = pointer();
    // The first poll has no earlier position and so counts as a movement.
    if (_lastPointer == at) return;
    _lastPointer = at;
    // The pill follows the pointer to another screen as soon as it rests.
    const std::optional<ScreenArea> screen = PillPlacement::activeScreen(screens(), at);
    const std::optional<QRect> area = screen ? std::optional<QRect>(screen->geometry) : std::nullopt;
    if (area != _pointerScreen) {
        _pointerScreen = area;
        placementMayHaveChanged();
    }
    // Comes after the placement hook, so the owner can move the anchor before it judges the
    // movement.
    _hooks.moved();
}

} // namespace vesk::host
