/*
 * Works out where the pill's panel goes: the screen under the pointer yields an anchor, and the
 * anchor a frame. The arithmetic takes plain values; only desktopScreens and desktopPointer ask Qt
 * for the live desktop.
 */
#include "host/pill/pill_placement.h"

#include "host/pill/pill_hud_view.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace vesk::host {

namespace {

constexpr int kAnchorLift = 8;

} // namespace

std::optional<ScreenArea> PillPlacement::activeScreen(const QList<ScreenArea>& screens, QPoint pointer) {
    for (const ScreenArea& screen : screens)
        if (screen.geometry.contains(pointer)) return screen;
    if (screens.isEmpty()) return std::nullopt;
    return screens.first();
}

QList<ScreenArea> PillPlacement::desktopScreens() {
    QList<ScreenArea> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Goes first because activeScreen falls back to the first entry.
    if (primary) areas.append({primary->geometry(), primary->availableGeometry()});
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != primary) areas.append({screen->geometry(), screen->availableGeometry()});
    return areas;
}

QPoint PillPlacement::desktopPointer() { return QCursor::pos(); }

QPoint PillPlacement::anchor(const ScreenArea& screen) {
    const QRect& area = screen.available;
    // A usable area at (0, 30) of 1920 × 1010 gives (960, 1032).
    return {area.x() + area.width() / 2, area.y() + area.height() - kAnchorLift};
}

QRect PillPlacement::panelFrame(QPoint anchor, QSize panelSize) {
    const int lift = int(PillHUDView::surfaceLift);
    // With a lift of 16, anchor (960, 1032) and a 400 × 300 panel put the top left at (760, 748).
    return {anchor.x() - panelSize.width() / 2, anchor.y() + lift - panelSize.height(), panelSize.width(),
            panelSize.height()};
}

} // namespace vesk::host
