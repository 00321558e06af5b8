/*
 * Shows a menu card over a window, next to an anchor widget, and reports which entry was picked.
 * open() closes an earlier menu, builds the card with one MenuRow per entry, inserts a barrier and
 * then the card into the overlay, and gives the card or its first row the focus. A row's click,
 * Escape, Tab, the barrier, focus moving elsewhere and the anchor's destruction all end in
 * finish(). That method runs its body once, guarded by _closed, and leaves deletion to the event
 * loop, so a closed menu can still exist for a moment.
 */
#include "app/config/components/vesk_popup_menu.h"

#include "app/config/theme/vesk_theme.h"
#include "engine/blur.h"
#include "engine/outer_layer.h"
#include "engine/overlay.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"

#include "app/config/components/glass_control.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

// The menu's look beyond the theme's popup-menu card.
struct PopupMenuStyle {
    double sidePadding = 16;
    double iconGap = 12;
    double checkSize = 16;
    // Space kept between label and check. contentWidth() counts it for unchecked rows too.
    double checkGap = 24;
    QColor check = QColor::fromRgba(0xFF4CAF50); // green
    QColor captionInk = QColor::fromRgba(0xFF757575);
    engine::TextStyle caption = interStyle(10, 800, QColor::fromRgba(0xFF757575), 0.5);
};
// Built on the first call, so interStyle() does not run during static initialisation.
const PopupMenuStyle& popupMenuStyle() {
    static const PopupMenuStyle style;
    return style;
}

// A card at elevation e casts a shadow blurred by e and dropped by e / 2.
engine::ShadowPainter::Shadow shadowAt(double elevation) {
    return {VeskTheme::lightTheme().controls.popupMenu.shadow, elevation, QPointF(0, elevation / 2), 0, false};
}

// Works on a copy of the theme's text style, so overrides stay with this entry. The colour set
// here also tints the entry's icon, because paintEvent() draws both with it.
engine::TextStyle entryStyle(const VeskPopupMenu::Entry& entry, const VeskPopupMenu::Params& params) {
    const VeskTheme& theme = VeskTheme::lightTheme();
    engine::TextStyle style = theme.controls.popupMenu.text;
    if (params.textSize) style.pixelSize = *params.textSize;
    if (entry.destructive) style.color = theme.colorScheme.error;
    return style;
}

// One entry: a button row that highlights under the pointer.
class MenuRow final : public QAbstractButton {
    Q_OBJECT // a class of its own, so a reader meets it as a menu item, not as Qt's button
public:
    // _style is computed from the member _entry, not from the parameter, which has been moved from
    // by then. This relies on _entry being declared before _style, as members are initialised in
    // declaration order.
    MenuRow(VeskPopupMenu::Entry entry, const VeskPopupMenu::Params& params, QWidget* parent)
        : QAbstractButton(parent), _entry(std::move(entry)), _style(entryStyle(_entry, params)),
          _iconSize(params.iconSize) {
        // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse()
        // highlight in paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleRole(this, QAccessible::MenuItem); // before anything asks for its interface
        setText(_entry.label);
        setAccessibleName(_entry.label);
        if (_entry.checked) {
            // Must come before setChecked(), which does nothing on a button that is not checkable.
            setCheckable(true);
            setChecked(true);
        }
    }

    // The width at which nothing is cut. A label 100 wide with an 18 px icon needs 32 + 100 + 30 +
    // 40 = 202. Room for the check is counted in every row, so the card's width does not depend on
    // which entry is checked.
    [[nodiscard]] double contentWidth() const {
        const PopupMenuStyle& s = popupMenuStyle();
        double w = 2 * s.sidePadding + engine::TextLayout::measure(_entry.label, _style).width();
        if (!_entry.icon.isEmpty()) w += _iconSize + s.iconGap;
        return w + s.checkGap + s.checkSize;
    }

protected:
    void nextCheckState() override {} // the check shows the current option, a press changes nothing here
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        // click() emits clicked, which the menu's constructor ties to finish(). Repeats are left
        // out, so holding down the Enter that opened the menu does not pick an entry.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat()) {
            event->accept();
            click();
            return;
        }
        // The menu moves along its entries; Qt's button would move among its siblings itself.
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End) {
            // An ignored key event goes on to the parent, where VeskPopupMenu::keyPressEvent()
            // moves the focus.
            event->ignore();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        const PopupMenuStyle& s = popupMenuStyle();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus() || isDown()) p.fillRect(rect(), VeskTheme::lightTheme().hover);
        const engine::TextStyle& style = _style;
        double x = s.sidePadding;
        if (!_entry.icon.isEmpty()) {
            const QRectF icon(x, (height() - _iconSize) / 2, _iconSize, _iconSize);
            engine::SvgIcon::paint(p, icon, VeskAssets::of(this).path(_entry.icon), style.color);
            x += _iconSize + s.iconGap;
        }
        // The label ends before the check when there is one: in a row 200 wide at 144, otherwise
        // at 184. The max() calls below keep the width from going negative in a very narrow row.
        const double right = width() - s.sidePadding - (_entry.checked ? s.checkSize + s.checkGap : 0);
        engine::TextLayout::paint(p, QRectF(x, 0, std::max(0.0, right - x), height()),
                                  engine::TextLayout::elide(_entry.label, style, std::max(0.0, right - x)), style,
                                  Qt::AlignLeft | Qt::AlignVCenter, 1);
        if (_entry.checked) {
            const QRectF check(width() - s.sidePadding - s.checkSize, (height() - s.checkSize) / 2, s.checkSize,
                               s.checkSize);
            engine::SvgIcon::paint(p, check, VeskAssets::of(this).path(QStringLiteral("icons/checkmark.svg")), s.check);
        }
    }

private:
    VeskPopupMenu::Entry _entry;
    engine::TextStyle _style;
    double _iconSize;
};

} // namespace

VeskPopupMenu* VeskPopupMenu::open(QWidget* anchor, Params params) {
    engine::OverlayLayer* overlay = anchor ? engine::OverlayLayer::of(anchor) : nullptr;
    if (!overlay) return nullptr;
    // Dismissing marks the earlier menu closed at once and emits its closed() before the new menu
    // exists.
    if (VeskPopupMenu* earlier = openIn(anchor)) earlier->dismiss();
    // mapTo() needs an ancestor of the anchor, so the overlay's parent is used. The result serves
    // as overlay coordinates, which agree when the overlay sits at its parent's origin.
    const QPointF at = anchor->mapTo(overlay->parentWidget(), QPointF(0, 0)) + params.offset;
    auto* menu = new VeskPopupMenu(std::move(params), overlay);
    // With the menu as context object the connection ends when the menu is destroyed, so the raw
    // pointer in the lambda cannot dangle.
    QObject::connect(anchor, &QObject::destroyed, menu, [menu] {
        menu->_anchor = nullptr; // half destroyed already: no focus goes back to it
        menu->dismiss();
    });
    menu->_barrier = overlay->insertBarrier(Qt::transparent, [m = QPointer<VeskPopupMenu>(menu)] {
        if (m) m->dismiss();
    });
    // Kept inside the window, 8 px from its edges where it can be.
    const QSize size = menu->size();
    // In an overlay 400 wide, a 180 wide menu may start between 8 and 212. The inner max() keeps
    // the upper bound from falling below the lower one, which std::clamp requires; a menu too wide
    // then starts at 8 and runs over the far edge.
    const double x = std::clamp(at.x(), 8.0, std::max(8.0, overlay->width() - size.width() - 8.0));
    const double y = std::clamp(at.y(), 8.0, std::max(8.0, overlay->height() - size.height() - 8.0));
    menu->setGeometry(QRect(QPoint(int(std::lround(x)), int(std::lround(y))), size));
    overlay->insert(menu);
    const engine::ShadowPainter::Shadow shadow = shadowAt(menu->elevation());
    // A blur fades out at about three sigma. Sigma 8 with a drop of 4 gives a margin of 28 on each
    // side.
    const int margin = int(std::ceil(shadow.sigma * 3 + shadow.offset.y()));
    // A widget cannot paint outside its own rectangle, so the shadow goes into a separate layer.
    // Shadow and radius are captured by value, as they are at opening.
    engine::OuterLayer::attach(menu, QMargins(margin, margin, margin, margin),
                               [shadow, radius = menu->radius()](QPainter& p, const QRectF& card) {
                                   engine::ShadowPainter::paint(p, card, radius, shadow);
                               });
    // The menu takes the focus (the arrows then go along its entries); the anchor gets it back
    // when the menu closes.
    menu->_anchor = anchor;
    // Opened from the keyboard, it starts on its first entry, as a reader expects of a menu.
    auto* control = qobject_cast<GlassControl*>(anchor);
    // Without a visible focus ring on the anchor the card itself takes the focus, and no row is
    // highlighted by focus until an arrow key is pressed.
    if (control && control->showsFocusRing() && !menu->_rows.empty()) menu->_rows.front()->setFocus(Qt::TabFocusReason);
    else menu->setFocus(Qt::PopupFocusReason);
    // The focus leaving the menu (Tab, a click elsewhere, another page) closes it.
    QObject::connect(qApp, &QApplication::focusChanged, menu, [m = QPointer<VeskPopupMenu>(menu)](QWidget*, QWidget* now) {
        // now is null when the application loses the focus, so switching to another program leaves
        // the menu open. Focus on the card or one of its rows is fine too.
        if (m && !m->isClosed() && now && now != m && !m->isAncestorOf(now)) m->dismiss();
    });
    return menu;
}

// Works in two passes: the rows are created first to find the widest of minimum width, caption and
// rows, then placed, since they all span that final width.
VeskPopupMenu::VeskPopupMenu(Params params, QWidget* overlay) : QWidget(overlay), _params(std::move(params)) {
    setObjectName(QStringLiteral("veskPopupMenu"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(this, QAccessible::PopupMenu);
    if (!_params.caption.isEmpty()) setAccessibleName(_params.caption);
    double width = _params.minWidth;
    if (!_params.caption.isEmpty())
        width = std::max(width, 2 * popupMenuStyle().sidePadding
                                    + engine::TextLayout::measure(_params.caption, popupMenuStyle().caption).width());
    std::vector<MenuRow*> rows;
    for (const Entry& entry : _params.entries) {
        rows.push_back(new MenuRow(entry, _params, this));
        width = std::max(width, rows.back()->contentWidth());
    }
    const int rowHeight = int(std::lround(_params.entryHeight));
    // With a caption and three rows of 40, the rows start at 36, 76 and 116, y ends at 156 and the
    // card is 164 high.
    int y = int(kPadding + (_params.caption.isEmpty() ? 0 : kCaptionHeight));
    for (int i = 0; i < int(rows.size()); ++i) {
        MenuRow* row = rows[size_t(i)];
        row->setGeometry(0, y, int(std::ceil(width)), rowHeight);
        // Captures the index, which is the entry's position in Params::entries and the value
        // chosen() carries.
        connect(row, &QAbstractButton::clicked, this, [this, i] { finish(i); });
        _rows.push_back(row);
        y += rowHeight;
    }
    setFixedSize(int(std::ceil(width)), int(y + kPadding));
}

VeskPopupMenu::~VeskPopupMenu() {
    // The QPointer is null if the barrier has already been deleted, so it is not deleted twice.
    if (_barrier) delete _barrier.data();
}

VeskPopupMenu* VeskPopupMenu::openIn(const QWidget* widget) {
    engine::OverlayLayer* overlay = engine::OverlayLayer::of(widget);
    if (!overlay) return nullptr;
    // Closed menus stay children of the overlay until the event loop deletes them, so they have to
    // be skipped.
    for (auto* menu : overlay->findChildren<VeskPopupMenu*>(QString(), Qt::FindDirectChildrenOnly))
        if (!menu->isClosed()) return menu;
    return nullptr;
}

void VeskPopupMenu::dismiss() { finish(-1); }

// Takes the entry's index, or -1 for closing without a choice.
void VeskPopupMenu::finish(int choice) {
    if (_closed) return;
    // Set before anything else, because hide() and setFocus() below can trigger focusChanged,
    // whose handler would call dismiss() again.
    _closed = true;
    // Read before hide(), which takes the focus away from the menu. If the focus has already moved
    // elsewhere, it stays there and the anchor does not pull it back.
    const bool hadFocus = QApplication::focusWidget() && (QApplication::focusWidget() == this || isAncestorOf(QApplication::focusWidget()));
    hide();
    if (hadFocus && _anchor && _anchor->isVisible()) _anchor->setFocus(Qt::PopupFocusReason);
    if (_barrier) _barrier->hide();
    // Not deleted directly: this often runs inside a row's clicked signal or a key handler of the
    // menu, which are still on the stack.
    deleteLater();
    // The choice first, so the anchor can act on it before it hears the menu went.
    if (choice >= 0) emit chosen(choice);
    emit closed();
}

QRect VeskPopupMenu::entryRect(int index) const {
    return index >= 0 && index < int(_rows.size()) ? _rows[size_t(index)]->geometry() : QRect();
}

QWidget* VeskPopupMenu::entryWidget(int index) const {
    return index >= 0 && index < int(_rows.size()) ? _rows[size_t(index)] : nullptr;
}

QColor VeskPopupMenu::background() const {
    return _params.background.value_or(VeskTheme::lightTheme().controls.popupMenu.background);
}
double VeskPopupMenu::radius() const {
    return _params.radius.value_or(VeskTheme::lightTheme().controls.popupMenu.radius);
}
double VeskPopupMenu::elevation() const {
    return _params.elevation.value_or(VeskTheme::lightTheme().controls.popupMenu.elevation);
}

void VeskPopupMenu::paintEvent(QPaintEvent*) {
    const auto& look = VeskTheme::lightTheme().controls.popupMenu;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so the card is inset by half the border width. Otherwise the
    // outer half of the border would be cut off at the widget's edge.
    const QRectF card = QRectF(rect()).adjusted(look.borderWidth / 2, look.borderWidth / 2, -look.borderWidth / 2,
                                                -look.borderWidth / 2);
    p.setPen(QPen(look.border, look.borderWidth));
    p.setBrush(background());
    p.drawRoundedRect(card, radius(), radius());
    if (!_params.caption.isEmpty()) {
        const double side = popupMenuStyle().sidePadding;
        engine::TextLayout::paint(p, QRectF(side, kPadding, width() - 2 * side, kCaptionHeight), _params.caption,
                                  popupMenuStyle().caption, Qt::AlignLeft | Qt::AlignVCenter, 1);
    }
}

void VeskPopupMenu::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    if ((key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_Home || key == Qt::Key_End) && !_rows.empty()) {
        event->accept();
        const int count = int(_rows.size());
        // Stays -1 while the card itself has the focus; Down then goes to the first row and Up to
        // the last. Otherwise the steps wrap: with three rows, Down from 2 gives 3 % 3 = 0 and Up
        // from 0 gives (0 + 3 - 1) % 3 = 2. Adding count keeps the remainder from going negative.
        int at = -1;
        for (int i = 0; i < count; ++i)
            if (_rows[size_t(i)]->hasFocus()) at = i;
        int next = 0;
        if (key == Qt::Key_Home) next = 0;
        else if (key == Qt::Key_End) next = count - 1;
        else if (key == Qt::Key_Down) next = at < 0 ? 0 : (at + 1) % count;
        else next = at < 0 ? count - 1 : (at + count - 1) % count;
        _rows[size_t(next)]->setFocus(Qt::TabFocusReason);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Qt passes Tab from a focused row up to its parent, so this covers rows and card alike, and
// Shift+Tab does the same as Tab. Returning true tells Qt the focus move is done.
bool VeskPopupMenu::focusNextPrevChild(bool) {
    // Tab leaves a menu: it closes, and the focus is back on its anchor.
    dismiss();
    return true;
}

} // namespace vesk

#include "vesk_popup_menu.moc"
