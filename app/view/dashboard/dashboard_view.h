#pragma once

#include <QWidget>

namespace vesk {

// The dashboard screen. The first one built in a run connects the menu's language choice.
class DashboardView : public QWidget {
    Q_OBJECT
public:
    explicit DashboardView(int initialIndex = 0, QWidget* parent = nullptr);

    [[nodiscard]] int initialIndex() const { return _initialIndex; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void connectDictation();
    int _initialIndex;
};

} // namespace vesk
