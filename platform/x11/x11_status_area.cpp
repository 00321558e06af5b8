#include "platform/x11/x11_status_area.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace vesk::platform {

namespace {

class TrayIconItem final : public StatusItem {
public:
    TrayIconItem() {
        // A menu-bar item opens its menu on a plain click; the tray's context menu only on the
        // secondary button, so the primary one opens it too.
        QObject::connect(&_icon, &QSystemTrayIcon::activated, &_icon, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && _menu) _menu->popup(QCursor::pos());
        });
    }
    // Shown with its first icon: an item without one has nothing to show.
    void setIcon(const QIcon& icon) override {
        _icon.setIcon(icon);
        _icon.show();
    }
    void setToolTip(const QString& text) override { _icon.setToolTip(text); }
    void setMenu(QMenu* menu) override {
        _menu = menu;
        _icon.setContextMenu(menu);
    }

private:
    QSystemTrayIcon _icon;
    QPointer<QMenu> _menu;
};

} // namespace

std::unique_ptr<StatusItem> X11StatusArea::createItem() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::make_unique<TrayIconItem>();
}

} // namespace vesk::platform
