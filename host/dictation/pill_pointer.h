#pragma once

#include "engine/scheduler.h"
#include "host/pill/pill_placement.h"

#include <QList>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <chrono>
#include <functional>
#include <optional>

class QObject;
class QScreen;

namespace vesk::host {

class PillPanel;
class StatusHUDModel;

// Where the pill stands and what the pointer does on it: the panel's place at the bottom of
// the pointer's screen, the pointer read every 50 ms (X11 reports nobody else's motion), and
// the hover card of the idle pill opening after a rest and closing after the pointer left.
class PillPointer {
public:
    // The panel, its size constant: wide enough for the widest notice and its shadow.
    static constexpr QSize panelSize{480, 300};
    // The pointer must rest this long on the idle pill to open the hover card, and be away
    // this long to close it.
    static constexpr std::chrono::milliseconds hoverDelay{300};
    static constexpr std::chrono::milliseconds hoverExitDelay{250};
    static constexpr std::chrono::milliseconds placementInterval{2000};
    static constexpr std::chrono::milliseconds pollInterval{50};
    static constexpr double hitSlop = 2;

    struct Hooks {
        std::function<QPoint()> pointerPosition;    // null: the desktop's pointer
        std::function<QList<ScreenArea>()> screens; // null: the desktop's screens
        std::function<bool()> mayHover;             // the hover card may open now
        std::function<void()> refreshHover;         // the card's content, just before it opens
        std::function<void()> moved;                // the pointer moved
        std::function<void()> placementMayHaveChanged;
    };

    // `guard` outlives every task the tracker schedules and every connection it makes.
    PillPointer(engine::Scheduler& scheduler, StatusHUDModel& model, const QObject& guard, Hooks hooks);
    ~PillPointer();
    PillPointer(const PillPointer&) = delete;
    PillPointer& operator=(const PillPointer&) = delete;

    // Polls the pointer, re-checks the placement every 2 s and whenever a screen changes.
    void start();
    // Moves the panel to the bottom centre of the pointer's screen (when its frame changed).
    void place(PillPanel& panel);

    // After every pointer movement and pill change on the idle pill (`idle`): the hover
    // card's opening and closing.
    void followPointer(bool onPill, bool idle);
    // A click on the idle pill: the hover card at once.
    void openHoverNow();
    // Closes the hover card and keeps it closed until the pointer has left the pill.
    void collapseHover();

    void setSurfaceSize(QSizeF size) { _surfaceSize = size; }
    // The surface's bottom centre in desktop coordinates.
    [[nodiscard]] QPoint anchor() const { return _anchor; }
    // The surface grown by the hit slop, in desktop coordinates.
    [[nodiscard]] QRectF hitArea() const;
    [[nodiscard]] bool isOnPill() const;
    [[nodiscard]] QPoint pointer() const;
    [[nodiscard]] QList<ScreenArea> screens() const;

private:
    void openHover();
    void poll();
    void watch(QScreen* screen);
    void placementMayHaveChanged();
    // Runs `step` every `every` while the guard lives; `work` holds the next run.
    void repeat(engine::TaskHandle& work, std::chrono::milliseconds every, void (PillPointer::*step)());

    engine::Scheduler& _scheduler;
    StatusHUDModel& _model;
    const QObject& _guard;
    Hooks _hooks;
    QPoint _anchor;
    QSizeF _surfaceSize;
    engine::TaskHandle _hoverEnterWork;
    engine::TaskHandle _hoverExitWork;
    bool _hoverLatched = false;
    engine::TaskHandle _placementTimer;
    engine::TaskHandle _pollWork;
    std::optional<QPoint> _lastPointer;
    std::optional<QRect> _pointerScreen;
};

} // namespace vesk::host
