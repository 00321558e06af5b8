#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <optional>

namespace vesk::host {

// A screen as placement sees it: its whole area and the part windows may use (without
// panels and docks), in desktop coordinates with y running downward.
struct ScreenArea {
    QRect geometry;
    QRect available;
    bool operator==(const ScreenArea&) const = default;
};

// Where the pill (and the voice intro) appear.
class PillPlacement {
public:
    // The screen that holds the pointer; the first of the list when none does; none
    // without screens. The desktop's list starts with its primary screen.
    [[nodiscard]] static std::optional<ScreenArea> activeScreen(const QList<ScreenArea>& screens, QPoint pointer);
    [[nodiscard]] static QList<ScreenArea> desktopScreens();
    [[nodiscard]] static QPoint desktopPointer();

    // The pill surface's bottom centre: centred, 8 points above the bottom of the usable area.
    [[nodiscard]] static QPoint anchor(const ScreenArea& screen);
    // The panel around an anchor: the surface sits 16 points above the panel's bottom edge.
    [[nodiscard]] static QRect panelFrame(QPoint anchor, QSize panelSize);
};

} // namespace vesk::host
