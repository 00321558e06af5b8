/*
 * Opens popup menus over a themed window and checks their position, their endings, their focus and
 * their look. The fixture sets up a button, an anchor and an overlay layer in the window; a menu
 * opened on the anchor puts its card, barrier and shadow into that layer. The tests then act on
 * the menu with clicks and keys and listen to its signals. A closed menu is deleted later, not at
 * once, so settle() must run before a test checks that it is gone or opens the next one on a clean
 * layer.
 */
#include "app/config/components/action_icon.h"
#include "app/config/components/vesk_popup_menu.h"
#include "engine/overlay.h"

#include "glass_test_support.h"
#include "kit_test_support.h"
#include "support/drain_events.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPushButton>

using namespace vesk;
using namespace vesk::test;

namespace {

class PopupMenuTest : public KitTest {
public:
    // These are public because the endings below reach them through a PopupMenuTest reference,
    // which protected access from a test's derived class would not allow.
    engine::OverlayLayer* overlay = nullptr;
    QPushButton* beneath = nullptr;
    QWidget* anchor = nullptr;
    int beneathClicks = 0;

    PopupMenuTest() {
        // The button is placed first and so lies above the anchor. A menu that opens below the
        // anchor leaves the button's centre free for a click outside.
        beneath = place(new QPushButton(QStringLiteral("Beneath")));
        beneath->setFixedSize(200, 120);
        QObject::connect(beneath, &QPushButton::clicked, [this] { ++beneathClicks; });
        anchor = place(new QWidget);
        anchor->setFixedSize(36, 36);
        overlay = new engine::OverlayLayer(window.get());
        window->activateWindow();
        // A widget reports the focus only in the active window, so the focus checks depend on
        // this.
        QApplication::setActiveWindow(window.get());
    }

    static VeskPopupMenu::Params sortParams() {
        VeskPopupMenu::Params p;
        p.caption = QStringLiteral("SORT BY");
        // The last value marks an entry as checked, which the accessibility test reads back from
        // the first row.
        p.entries = {{QStringLiteral("Newest first"), {}, false, true},
                     {QStringLiteral("Share"), QStringLiteral("icons/plus.svg"), false, false},
                     {QStringLiteral("Delete"), QStringLiteral("icons/xmark.svg"), true, false}};
        return p;
    }

    // Lets deferred deletions happen.
    static void settle() {
        // Deferred deletions wait for the event loop, which a test body does not return to, so
        // they are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainEvents();
    }
};

} // namespace

TEST_F(PopupMenuTest, OpensAtItsOffsetBelowTheAnchorWithCaptionAndRowsOfTheGivenHeight) {
    VeskPopupMenu* menu = VeskPopupMenu::open(anchor, sortParams());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(VeskPopupMenu::openIn(anchor), menu);
    // The anchor is 36 high, so with no offset given the menu starts right at its lower edge.
    EXPECT_EQ(menu->pos(), anchor->mapTo(window.get(), QPoint(0, 36)));
    EXPECT_EQ(menu->entryRect(0).top(), int(VeskPopupMenu::kPadding + VeskPopupMenu::kCaptionHeight));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(menu->entryRect(i).height(), 40);
    // QRect::bottom() is the last row inside the rectangle, hence the 1 before the padding.
    EXPECT_EQ(menu->height(), menu->entryRect(2).bottom() + 1 + int(VeskPopupMenu::kPadding));
    EXPECT_TRUE(menu->hasFocus()) << "Escape reaches it";

    // Without a caption the rows start at the top padding; a taller row height is kept.
    menu->dismiss();
    settle();
    VeskPopupMenu::Params plain = sortParams();
    plain.caption.clear();
    plain.entryHeight = 44;
    plain.offset = QPointF(-10, 40);
    VeskPopupMenu* second = VeskPopupMenu::open(anchor, plain);
    EXPECT_EQ(second->pos(), anchor->mapTo(window.get(), QPoint(-10, 40)));
    EXPECT_EQ(second->entryRect(0).top(), int(VeskPopupMenu::kPadding));
    EXPECT_EQ(second->entryRect(1).height(), 44);
    second->dismiss();
}

TEST_F(PopupMenuTest, EveryEndingClosesOnceAndOnlyAChoiceIsChosen) {
    // Each entry is one way to end the menu, with the index it should choose, or -1 when it should
    // close without a choice.
    const struct {
        const char* name;
        std::function<void(PopupMenuTest&, VeskPopupMenu*)> end;
        int choice;
    } endings[] = {
        {"a click on an entry", [](PopupMenuTest&, VeskPopupMenu* m) { click(m->entryWidget(2)); }, 2},
        {"Space on a focused entry",
         [](PopupMenuTest&, VeskPopupMenu* m) {
             m->entryWidget(1)->setFocus();
             key(m->entryWidget(1), Qt::Key_Space);
         },
         1},
        {"a click outside, over a button beneath",
         [](PopupMenuTest& t, VeskPopupMenu*) {
             // Finds what really lies over the button's centre. A failed ASSERT leaves only this
             // function, so the checks in the loop still run.
             QWidget* barrier = t.overlay->childAt(t.beneath->geometry().center());
             ASSERT_NE(barrier, nullptr);
             click(barrier, QPointF(barrier->mapFrom(t.overlay, t.beneath->geometry().center())));
         },
         -1},
        {"Escape", [](PopupMenuTest&, VeskPopupMenu* m) { key(m, Qt::Key_Escape); }, -1},
        {"Escape on a focused entry",
         [](PopupMenuTest&, VeskPopupMenu* m) {
             m->entryWidget(0)->setFocus();
             key(m->entryWidget(0), Qt::Key_Escape);
         },
         -1},
        {"a second open",
         [](PopupMenuTest& t, VeskPopupMenu*) { VeskPopupMenu::open(t.anchor, sortParams())->dismiss(); }, -1},
        {"Down, Down, Up wrapping round, then Return",
         [](PopupMenuTest&, VeskPopupMenu* m) {
             // From the menu the focus goes to 0, up and round to 2, down and round to 0, then to
             // 1, which Return chooses. Each key goes to the entry that has the focus at that
             // point.
             key(m, Qt::Key_Down);
             EXPECT_TRUE(m->entryWidget(0)->hasFocus());
             key(m->entryWidget(0), Qt::Key_Up);
             EXPECT_TRUE(m->entryWidget(2)->hasFocus());
             key(m->entryWidget(2), Qt::Key_Down);
             key(m->entryWidget(0), Qt::Key_Down);
             key(m->entryWidget(1), Qt::Key_Return);
         },
         1},
        {"Tab", [](PopupMenuTest&, VeskPopupMenu* m) { key(m, Qt::Key_Tab); }, -1},
        {"the focus going to the page", [](PopupMenuTest& t, VeskPopupMenu*) { t.beneath->setFocus(); }, -1},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        VeskPopupMenu* menu = VeskPopupMenu::open(anchor, sortParams());
        // Becomes null when the menu is deleted, so it can be tested safely after settle().
        QPointer<VeskPopupMenu> alive(menu);
        std::vector<std::string> heard;
        QObject::connect(menu, &VeskPopupMenu::chosen, [&](int i) { heard.push_back("chosen " + std::to_string(i)); });
        QObject::connect(menu, &VeskPopupMenu::closed, [&] { heard.push_back("closed"); });
        ending.end(*this, menu);
        // The pointer is still used after the ending, which works only because the deletion waits
        // for settle().
        menu->dismiss(); // once closed, nothing more is told
        settle();
        std::vector<std::string> expected;
        // A choice must be told before the closing, and both exactly once, since the whole list is
        // compared in order.
        if (ending.choice >= 0) expected.push_back("chosen " + std::to_string(ending.choice));
        expected.push_back("closed");
        EXPECT_EQ(heard, expected);
        EXPECT_FALSE(alive) << "the menu is gone";
        EXPECT_EQ(VeskPopupMenu::openIn(anchor), nullptr);
        EXPECT_EQ(overlay->entryCount(), 0) << "its barrier and shadow went with it";
    }
    // Checked after all the endings, so it also covers the click aimed at the button.
    EXPECT_EQ(beneathClicks, 0) << "a click outside the menu only closes it";
}

// A reader meets a popup menu of menu items; closed from the keyboard, the focus is back on the anchor.
TEST_F(PopupMenuTest, AReaderMeetsAMenuAndTheFocusReturnsToTheAnchor) {
    VeskPopupMenu* menu = VeskPopupMenu::open(anchor, sortParams());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(menu);
    EXPECT_EQ(a->role(), QAccessible::PopupMenu);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("SORT BY"));
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(menu->entryWidget(0));
    EXPECT_EQ(row->role(), QAccessible::MenuItem);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Newest first"));
    EXPECT_TRUE(row->state().checked);
    ASSERT_NE(row->actionInterface(), nullptr);
    EXPECT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    key(menu, Qt::Key_Down);
    // The focus is on an entry here, so its return to the anchor is a real move.
    key(menu->entryWidget(0), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(anchor->hasFocus());
}

TEST_F(PopupMenuTest, AnAnchorThatGoesClosesItsMenuAndTheCardStaysInsideTheWindow) {
    VeskPopupMenu* menu = VeskPopupMenu::open(anchor, sortParams());
    int closed = 0;
    QObject::connect(menu, &VeskPopupMenu::closed, [&] { ++closed; });
    delete anchor;
    // The fixture's pointer would otherwise dangle after the delete.
    anchor = nullptr;
    settle();
    EXPECT_EQ(closed, 1);

    auto* corner = new QWidget(window.get());
    // The anchor sits 20 from the right and lower edges, where a menu below it would run out of
    // the window. The card has to be moved in until it keeps a margin of 8.
    corner->setGeometry(window->width() - 20, window->height() - 20, 16, 16);
    corner->show();
    VeskPopupMenu* kept = VeskPopupMenu::open(corner, sortParams());
    EXPECT_LE(kept->geometry().right(), window->width() - 8);
    EXPECT_LE(kept->geometry().bottom(), window->height() - 8);
    EXPECT_GE(kept->x(), 8);
    kept->dismiss();
}

TEST_F(PopupMenuTest, Render) {
    window->resize(320, 260);
    VeskPopupMenu::Params params = sortParams();
    params.offset = QPointF(10, 20);
    VeskPopupMenu* menu = VeskPopupMenu::open(anchor, params);
    // Lights the second row, so the reference picture covers the hover look too.
    hover(menu->entryWidget(1));
    expectMatchesReference(shot(), QStringLiteral("popup_menu"));
    menu->dismiss();
}

TEST_F(PopupMenuTest, ACardOfItsOwnLookRenders) {
    // A compact card: white, radius 10, a lower shadow, 16 px icons and 13 px text.
    window->resize(320, 260);
    VeskPopupMenu::Params params = sortParams();
    params.caption.clear();
    params.offset = QPointF(10, 20);
    params.entryHeight = 36;
    params.background = QColor(Qt::white);
    params.radius = 10;
    params.elevation = 4;
    params.textSize = 13;
    params.iconSize = 16;
    VeskPopupMenu* compact = VeskPopupMenu::open(anchor, params);
    ASSERT_NE(compact, nullptr);
    EXPECT_EQ(compact->radius(), 10);
    EXPECT_EQ(compact->elevation(), 4);
    // Kept as a number because the compact menu is gone after settle() below.
    const int compactWidth = compact->width();
    expectMatchesReference(shot(), QStringLiteral("popup_menu_compact"));
    compact->dismiss();
    settle();
    // Empty values fall back to the theme. The icon size is given again as 18 instead of being
    // reset.
    params.textSize.reset();
    params.radius.reset();
    params.elevation.reset();
    params.background.reset();
    params.iconSize = 18;
    VeskPopupMenu* standard = VeskPopupMenu::open(anchor, params);
    EXPECT_EQ(standard->radius(), VeskTheme::lightTheme().controls.popupMenu.radius) << "the theme's where not given";
    EXPECT_GE(standard->width(), compactWidth);
    standard->dismiss();
}

// Opened from a control the keyboard reached, the menu starts on its first entry; opened by the
// pointer, it holds the focus with no entry lit.
TEST_F(PopupMenuTest, OpenedFromTheKeyboardItStartsOnItsFirstEntry) {
    auto* more = place(new ActionIcon(QStringLiteral("icons/plus.svg"), QStringLiteral("More")));
    for (const bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard);
        focusByKeyboard(more, keyboard ? Qt::TabFocusReason : Qt::MouseFocusReason);
        VeskPopupMenu* menu = VeskPopupMenu::open(more, sortParams());
        EXPECT_EQ(menu->entryWidget(0)->hasFocus(), keyboard);
        EXPECT_EQ(menu->hasFocus(), !keyboard);
        // Sent to the first entry in both rounds, so the menu also closes when that entry does not
        // have the focus.
        key(menu->entryWidget(0), Qt::Key_Escape);
        settle();
    }
}
