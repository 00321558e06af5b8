#pragma once

#include <memory>

class QIcon;
class QMenu;
class QString;

namespace vesk::platform {

// One icon in the desktop's tray; its menu opens from it.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // The item does not own the menu; it must outlive the item.
    virtual void setMenu(QMenu* menu) = 0;
};

// The desktop's tray (the stand-in for a menu bar's status area).
class StatusArea {
public:
    virtual ~StatusArea() = default;
    // A new item, shown at once; none when the desktop has no tray.
    [[nodiscard]] virtual std::unique_ptr<StatusItem> createItem() = 0;
};

} // namespace vesk::platform
