#pragma once

#include "app/config/components/glass_control.h"

#include <QString>
#include <QWidget>

#include <array>

namespace vesk {

class GlassButton;
class GlassChip;
class GlassLayer;
class VeskIcon;
class VeskText;

// One entry of the sidebar: an 18 px icon and its label, the whole row the tap target. The lit
// entry lies on the glass of an unselected chip; the pointer tints any entry teal.
class SidebarItem : public GlassControl {
    Q_OBJECT
public:
    static constexpr double kRadius = 12;
    static constexpr double kEm = 15;
    static constexpr int kHeight = 40;

    SidebarItem(const QString& icon, const QString& label, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return _selected; }
    [[nodiscard]] VeskText* labelText() const { return _label; }
    [[nodiscard]] VeskIcon* iconView() const { return _icon; }
    [[nodiscard]] QString spokenName() const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusRingChanged() override;

private:
    void restyle();

    bool _selected = false;
    VeskIcon* _icon;
    VeskText* _label;
    GlassLayer* _glass;
};

// The dashboard's left column: the brand, the tab entries, the phone-app card, the help chip and
// the version. It keeps no selection: the frame sets it and hears `itemSelected`, also for a tap
// on the entry already lit.
class DashboardSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 250;
    static constexpr int kEntries = 5;

    explicit DashboardSidebar(int selectedIndex, QWidget* parent = nullptr);

    void setSelectedIndex(int index);
    [[nodiscard]] int selectedIndex() const { return _selected; }
    [[nodiscard]] SidebarItem* item(int index) const { return _items.at(size_t(index)); }
    // The phone-app card, until its close icon is tapped; nothing brings it back in this sidebar.
    [[nodiscard]] bool showsAppPromo() const { return _promo != nullptr; }
    [[nodiscard]] GlassButton* appButton() const { return _appButton; }
    [[nodiscard]] QAbstractButton* promoCloseButton() const { return _promoClose; }
    [[nodiscard]] GlassChip* helpChip() const { return _help; }
    [[nodiscard]] VeskText* versionText() const { return _version; }

    // "v" + version, + " (" build ")" only with a build number; "..." while the version is unknown.
    [[nodiscard]] static QString versionLine(const QString& version, const QString& build);

signals:
    void itemSelected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildBrand();
    QWidget* buildPromo();
    QWidget* buildBottomRow();
    void closePromo();

    int _selected;
    std::array<SidebarItem*, kEntries> _items{};
    QWidget* _promo = nullptr;
    GlassButton* _appButton = nullptr;
    QAbstractButton* _promoClose = nullptr;
    GlassChip* _help = nullptr;
    VeskText* _version = nullptr;
};

} // namespace vesk
