#pragma once

#include "app/config/components/glass_control.h"
#include "app/view/dashboard/tabs/settings/tabs/general/general_view.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace vesk {

class GlassLayer;

// One entry of the settings list: its title, bold teal on the chip's glass while selected.
class SettingsEntry : public GlassControl {
    Q_OBJECT
public:
    explicit SettingsEntry(const QString& title, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return _selected; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] engine::TextStyle titleStyle() const;

    bool _selected = false;
    GlassLayer* _glass;
};

// The dashboard's Settings tab: the list of pages on the left and the chosen page beside it. The
// dashboard keeps one for its whole life, so the chosen page does too; the page that is not
// chosen does not exist.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kListWidth = 250;

    explicit SettingsView(SettingsServices services, QWidget* parent = nullptr);

    [[nodiscard]] static const QStringList& entryTitles();
    [[nodiscard]] int selectedIndex() const { return _selected; }
    void select(int index);
    [[nodiscard]] const std::vector<SettingsEntry*>& entries() const { return _entries; }
    // The page shown now.
    [[nodiscard]] QWidget* page() const { return _page; }

private:
    SettingsServices _services;
    int _selected = 0;
    std::vector<SettingsEntry*> _entries;
    QVBoxLayout* _pageSlot = nullptr;
    QPointer<QWidget> _page;
};

} // namespace vesk
