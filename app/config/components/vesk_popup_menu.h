#pragma once

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace vesk {

// A menu card in the window's overlay, opened at an offset from its anchor's top-left corner:
// an optional disabled caption, then entries of one height, each a label with an optional icon,
// red when destructive, with a green check when checked. A choice, a click outside it or Escape
// closes it; the anchor hears of both through `chosen` and `closed`.
//
//   auto* menu = VeskPopupMenu::open(button, {.caption = "SORT BY", .entries = {...}});
//   connect(menu, &VeskPopupMenu::chosen, ...);   // the entry's index, then closed()
//   connect(menu, &VeskPopupMenu::closed, ...);   // once, however it ended
class VeskPopupMenu : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString label;
        QString icon; // an icon file of the asset folder; none when empty
        bool destructive = false;
        bool checked = false;
    };
    struct Params {
        QString caption; // none when empty
        std::vector<Entry> entries;
        double entryHeight = 40;
        QPointF offset{0, 36}; // the card's top-left from the anchor's top-left
        double minWidth = 180;
        // The card's look; the theme's popup menu where not given.
        std::optional<QColor> background;
        std::optional<double> radius;
        std::optional<double> elevation;
        std::optional<double> textSize;
        double iconSize = 18;
    };
    static constexpr double kCaptionHeight = 28;
    static constexpr double kPadding = 8; // above the first and below the last line

    // Null when the anchor's window has no overlay; the card is kept inside the overlay.
    static VeskPopupMenu* open(QWidget* anchor, Params params);
    ~VeskPopupMenu() override;

    // Closes without a choice; nothing when closed already.
    void dismiss();
    [[nodiscard]] bool isClosed() const { return _closed; }
    [[nodiscard]] const Params& params() const { return _params; }
    // The entry's row in the card's coordinates.
    [[nodiscard]] QRect entryRect(int index) const;
    [[nodiscard]] QWidget* entryWidget(int index) const;
    [[nodiscard]] QColor background() const;
    [[nodiscard]] double radius() const;
    [[nodiscard]] double elevation() const;
    // The menu open over the widget's window, or null.
    [[nodiscard]] static VeskPopupMenu* openIn(const QWidget* widget);

signals:
    void chosen(int index);
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    VeskPopupMenu(Params params, QWidget* overlay);
    void finish(int choice);

    Params _params;
    std::vector<QWidget*> _rows;
    QPointer<QWidget> _barrier;
    QPointer<QWidget> _anchor;
    bool _closed = false;
};

} // namespace vesk
