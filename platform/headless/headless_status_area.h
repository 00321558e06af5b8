#pragma once

#include "platform/status_area.h"

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>

namespace vesk::platform {

class HeadlessStatusArea;

// Keeps what the host gave its item so tests can read it back and open the menu themselves.
class HeadlessStatusItem final : public StatusItem {
public:
    explicit HeadlessStatusItem(HeadlessStatusArea& area) : _area(area) {}
    ~HeadlessStatusItem() override;
    void setIcon(const QIcon& icon) override { _icon = icon; }
    void setToolTip(const QString& text) override { _toolTip = text; }
    void setMenu(QMenu* menu) override { _menu = menu; }

    [[nodiscard]] const QIcon& icon() const { return _icon; }
    [[nodiscard]] const QString& toolTip() const { return _toolTip; }
    [[nodiscard]] QMenu* menu() const { return _menu; }

private:
    HeadlessStatusArea& _area;
    QIcon _icon;
    QString _toolTip;
    QPointer<QMenu> _menu;
};

// A tray that is there unless the test takes it away.
class HeadlessStatusArea final : public StatusArea {
public:
    [[nodiscard]] std::unique_ptr<StatusItem> createItem() override;

    void setTrayPresent(bool present) { _present = present; }
    // The items alive, oldest first.
    [[nodiscard]] const QList<HeadlessStatusItem*>& items() const { return _items; }

private:
    friend class HeadlessStatusItem;
    bool _present = true;
    QList<HeadlessStatusItem*> _items;
};

} // namespace vesk::platform
