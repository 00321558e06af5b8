#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vesk::engine {

// The in-window layer above the navigator's pages for toasts, dialogs, tooltips and popup
// menus. It covers its host widget but takes input only where an entry is: its mask is the
// union of its visible entries.
class OverlayLayer : public QWidget {
    Q_OBJECT
public:
    explicit OverlayLayer(QWidget* host);

    // Adds an entry (the layer takes ownership) and keeps the layer on top.
    void insert(QWidget* entry);
    // A full-size barrier under which nothing beneath takes input; a click on it calls onTap.
    QWidget* insertBarrier(QColor color, std::function<void()> onTap = {});
    [[nodiscard]] int entryCount() const;

    // The layer of the widget's window content, or null.
    [[nodiscard]] static OverlayLayer* of(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void updateMask();
    QPointer<QWidget> _host;
    bool _maskPending = false;
};

} // namespace vesk::engine
