// The style matching tab through synthetic clicks, against the real session and controller, the
// test's SQLite file and the real service, whose request log tells which writes went out.
#include "tabs_fixture.h"

#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/sideways_scroll_area.h"
#include "app/config/components/vesk_text.h"
#include "app/view/dashboard/style_matching_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <nlohmann/json.hpp>

using namespace vesk;
using namespace vesk::test;

namespace {

// Opens the style matching view over its controller and checks each gesture at two ends: what the
// widgets show, and what reached the service. The second end is read from the user's row by SQL or
// counted as PATCH lines in the request log after a mark. A test signs in first, because the
// controller is built on the fixture's session, then opens the view and turns the feature on where
// cards have to be live. Writes finish later than the click that causes them, so positive results
// are waited for, while the absence of a write is checked after the scheduler has run idle.
class StyleTabTest : public TabsFixture {
protected:
    // Made on the first openStyles and kept if the view is opened again, so a second view would
    // find the same selected category and styles.
    std::unique_ptr<StyleMatchingController> styles;

    StyleMatchingView* openStyles() {
        if (!styles) styles = std::make_unique<StyleMatchingController>(session.get());
        auto* view = showTab<StyleMatchingView>([this] { return new StyleMatchingView(styles.get(), session.get()); });
        settleMotion();
        return view;
    }
    void TearDown() override {
        // The window goes first, because the view inside it was given a plain pointer to the
        // controller.
        TabsFixture::TearDown();
        styles.reset();
    }

    // Asks the database itself and not the session's copy, so a match shows that the write was
    // stored. No result or an empty one becomes a null JSON value.
    [[nodiscard]] nlohmann::json rowStyles() const {
        const auto text = vesk::testing::BackendEnvironment::shared().cluster().query(
            "vesk", "SELECT style_settings::text FROM public.users WHERE id = '" + uid.toStdString() + "'");
        return text && !text->empty() ? nlohmann::json::parse(*text) : nlohmann::json();
    }
    // Compares the full name, so "Casual" does not find "Casual Lowercase". Null when no card has
    // the name.
    [[nodiscard]] static StyleOptionCard* card(StyleMatchingView* view, const char* name) {
        for (StyleOptionCard* c : view->cards())
            if (c->option().name == QLatin1String(name)) return c;
        return nullptr;
    }
    // Whether some ancestor cuts off the widget's top or bottom (sideways the row scrolls).
    [[nodiscard]] static bool cutAboveOrBelow(const QWidget* widget) {
        // The rectangle climbs towards the window, moved into each parent's coordinates in turn
        // and compared with that parent's own. A widget at y -3 has top -3, above 0, and counts as
        // cut. One of height 40 filling a parent of height 40 ends at row 39 in both and does not.
        QRect r = widget->rect();
        for (const QWidget* at = widget; at->parentWidget() && !at->isWindow(); at = at->parentWidget()) {
            r.translate(at->pos());
            const QRect room = at->parentWidget()->rect();
            if (r.top() < room.top() || r.bottom() > room.bottom()) return true;
        }
        return false;
    }
    // Expects the toggle to be off, since the click flips it. Waiting for the stored row keeps
    // this PATCH out of a count that a test starts afterwards. A failed ASSERT here leaves only
    // this helper, not the test that called it.
    void enable(StyleMatchingView* view) {
        click(view->toggle());
        ASSERT_TRUE(waitFor([&] { return rowStyles().value("isEnabled", false); }));
    }
};

} // namespace

TEST_F(StyleTabTest, CardsAreInertWhileOffTappableAtOnceWhenOnAndTheChosenStyleSendsNothing) {
    signIn("StyleTab");
    StyleMatchingView* view = openStyles();
    ASSERT_EQ(view->cards().size(), 5u);
    EXPECT_FALSE(view->toggle()->value());
    EXPECT_TRUE(card(view, "Default")->isSelected());

    // Off: a tap writes nothing, and the card shows no hand.
    std::size_t mark = logMark();
    StyleOptionCard* casual = card(view, "Casual");
    EXPECT_FALSE(casual->isTappable());
    EXPECT_NE(casual->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(casual->contentOpacity(), StyleOptionCard::kInertOpacity) << "drawn inert, not live";
    click(casual);
    // Gives a write that was wrongly queued the chance to run before the style is checked.
    scheduler.runUntilIdle();
    EXPECT_EQ(styles->styleSettings().getStyleFor("Casual Messaging"), "Default");

    // On: tappable as soon as the session holds the change.
    click(view->toggle());
    ASSERT_TRUE(waitFor([&] { return view->toggle()->value(); }));
    EXPECT_TRUE(casual->isTappable());
    EXPECT_EQ(casual->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(casual->contentOpacity(), 1.0);
    ASSERT_TRUE(waitFor([&] { return rowStyles().value("isEnabled", false); }));
    // The mark was taken before the tap on the inert card, so a count of one also shows that that
    // tap sent nothing.
    EXPECT_EQ(requests(mark, "PATCH /rest/v1/users"), 1) << "only the toggle's";

    // The chosen style again sends nothing; another one is one PATCH, in order after it.
    mark = logMark();
    click(card(view, "Default"));
    scheduler.runUntilIdle();
    click(casual);
    ASSERT_TRUE(waitFor([&] { return rowStyles()["stylesByCategory"].value("Casual Messaging", "") == "Casual"; }));
    // Two taps and one PATCH: a second would mean that the style already chosen had been written
    // again.
    EXPECT_EQ(requests(mark, "PATCH /rest/v1/users"), 1) << backend().log().substr(mark);
    EXPECT_TRUE(casual->isSelected());
    EXPECT_FALSE(card(view, "Default")->isSelected());
    // The glass shows the choice with its focused state, and the card that was chosen before must
    // fall back to rest.
    EXPECT_EQ(casual->surface()->state(), GlassFieldState::focused);
    EXPECT_EQ(card(view, "Default")->surface()->state(), GlassFieldState::rest);

    // Off again: the chosen style still shows, and nothing can be tapped.
    click(view->toggle());
    ASSERT_TRUE(waitFor([&] { return !view->toggle()->value(); }));
    EXPECT_TRUE(casual->isSelected());
    // Goes through the chosen card as well: being selected does not keep it tappable.
    for (StyleOptionCard* c : view->cards()) EXPECT_FALSE(c->isTappable()) << c->option().name.toStdString();
}

TEST_F(StyleTabTest, TheCardsRowShowsItScrollsAndScrollsByDragShiftWheelAndArrows) {
    signIn("StyleScroll");
    StyleMatchingView* view = openStyles();
    // The cards must be live, or the drag below would leave the style alone merely because they
    // are inert.
    enable(view);
    SidewaysScrollArea* row = view->cardScroll();
    // Without room to scroll, the checks on offset, fades and bar below would have nothing to
    // measure.
    ASSERT_GT(row->maxOffset(), 0) << "five cards are wider than the pane";
    EXPECT_FALSE(row->fadesLeft());
    EXPECT_TRUE(row->fadesRight()) << "the cut edge says there is more";
    EXPECT_FALSE(row->showsBar());
    hover(row);
    EXPECT_TRUE(row->showsBar());

    // Sends the turn as an angle with no pixel distance, as a plain mouse wheel does, where 120 is
    // one notch. The result tells whether the row took the event or left it for the page around
    // it.
    const auto wheel = [&](QPoint delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent e(QPointF(20, 20), row->mapToGlobal(QPointF(20, 20)), QPoint(), delta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(row->viewport(), &e);
        return e.isAccepted();
    };
    EXPECT_FALSE(wheel(QPoint(0, -120), Qt::NoModifier)) << "a plain wheel is the page's";
    EXPECT_EQ(row->offset(), 0);
    EXPECT_TRUE(wheel(QPoint(0, -120), Qt::ShiftModifier));
    // One notch with Shift moves the row by one arrow step. The sideways notch after it goes the
    // other way and brings the offset back to 0.
    EXPECT_EQ(row->offset(), SidewaysScrollArea::kArrowStep);
    EXPECT_TRUE(row->fadesLeft());
    (void)wheel(QPoint(120, 0), Qt::NoModifier); // a sideways wheel
    EXPECT_EQ(row->offset(), 0);

    // The arrows, while a card has the keyboard's focus.
    StyleOptionCard* first = view->cards().front();
    focusByKeyboard(first);
    // The key goes to the card and not to the row, so the row has to act on keys that reach the
    // card in focus.
    key(first, Qt::Key_Right);
    EXPECT_EQ(row->offset(), SidewaysScrollArea::kArrowStep);
    key(first, Qt::Key_Left);
    EXPECT_EQ(row->offset(), 0);

    // A drag that starts on a card scrolls and does not choose it.
    StyleOptionCard* casual = card(view, "Casual");
    const std::size_t mark = logMark();
    const QPointF at = centreOf(casual);
    // The pointer moves on the screen; the card moves under it as the row scrolls.
    const QPointF screenAt = casual->mapToGlobal(at);
    const auto send = [&](QEvent::Type type, QPointF pointer, Qt::MouseButtons buttons) {
        // The pointer's place on the screen is counted from where the press began, and its place
        // on the card is worked out anew for each event. Once the row has scrolled by 60, a
        // pointer 150 to the left of the start is only 90 to the left of it on the card.
        const QPointF global = screenAt + (pointer - at);
        // Qt's convention: a move names no button of its own but lists those held, and a release
        // names the button while listing none.
        QMouseEvent e(type, casual->mapFromGlobal(global), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(casual, &e);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseMove, at - QPointF(60, 0), Qt::LeftButton);
    send(QEvent::MouseMove, at - QPointF(150, 0), Qt::LeftButton);
    EXPECT_TRUE(row->isDragging());
    // The offset equals the whole way from the press, 150, so the distance used up before the drag
    // was recognised is not lost.
    EXPECT_EQ(row->offset(), 150);
    send(QEvent::MouseButtonRelease, at - QPointF(150, 0), Qt::NoButton);
    scheduler.runUntilIdle();
    EXPECT_FALSE(row->isDragging());
    EXPECT_EQ(styles->styleSettings().getStyleFor("Casual Messaging"), "Default");
    EXPECT_EQ(requests(mark, "PATCH /rest/v1/users"), 0);
    // And a plain click still chooses.
    click(casual);
    // The same card now takes a click, so the drag has left no state behind that blocks it.
    ASSERT_TRUE(waitFor([&] { return styles->styleSettings().getStyleFor("Casual Messaging") == "Casual"; }));
}

TEST_F(StyleTabTest, TheCardTheKeyboardFocusesIsScrolledIntoView) {
    signIn("StyleFocus");
    StyleMatchingView* view = openStyles();
    enable(view);
    SidewaysScrollArea* row = view->cardScroll();
    const std::vector<StyleOptionCard*>& cards = view->cards();
    ASSERT_GT(row->maxOffset(), 0);
    // Whole within the row's view, not only a sliver of it.
    const auto inView = [&](const StyleOptionCard* c) {
        // The card's rectangle is moved into the viewport's coordinates and must lie inside it
        // completely, so a card cut by one pixel does not count.
        return row->viewport()->rect().contains(QRect(c->mapTo(row->viewport(), QPoint(0, 0)), c->size()));
    };
    // Scrolled to its end by the pointer, the row has the first card out of view; Tab from the
    // category chips above arrives on it there.
    row->scrollTo(row->maxOffset());
    // Confirms that the card really starts out of view, or its arrival by Tab would prove nothing.
    ASSERT_FALSE(inView(cards.front()));
    // The last chip is the stop just before the cards, so a single Tab must reach the first one.
    test::focusByKeyboard(view->chips().back());
    test::key(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), cards.front()) << "the cards follow the chips";
    EXPECT_TRUE(inView(cards.front()));
    ASSERT_FALSE(inView(cards.back())) << "the last card is beyond the pane again";

    for (std::size_t i = 1; i < cards.size(); ++i) {
        test::key(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), cards[i]) << "Tab goes from card to card";
        EXPECT_TRUE(inView(cards[i])) << cards[i]->option().name.toStdString();
    }
    // The first card has been scrolled away again, so the way back has to scroll as well.
    EXPECT_FALSE(inView(cards.front()));
    // The index is lowered after the test and before the body. With five cards it starts at 4, the
    // body sees 3, 2, 1 and 0, and the unsigned value is never compared below zero.
    for (std::size_t i = cards.size() - 1; i-- > 0;) {
        // Backtab with Shift is what Qt delivers for Shift and Tab together.
        test::key(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), cards[i]);
        EXPECT_TRUE(inView(cards[i])) << cards[i]->option().name.toStdString();
    }
}

TEST_F(StyleTabTest, EachCategoryShowsItsIconsAndPreviewAndKeepsItsOwnStyle) {
    signIn("Categories");
    StyleMatchingView* view = openStyles();
    enable(view);
    // Each category is given a different style, so a choice that leaked from one into another
    // would show up in the second loop.
    const struct {
        const char* category;
        const char* infoLine;
        double iconsWidth;
        StylePreview::Kind preview;
        const char* style;
    } rows[] = {
        {"Casual Messaging", "This style applies in personal messengers", 80, StylePreview::Kind::bubble, "Gen-Z"},
        {"Work Messaging", "This style applies in work messengers", 80, StylePreview::Kind::teamChat, "Casual"},
        {"Email Clients", "This style applies in email applications", 80, StylePreview::Kind::email, "Excited"},
        {"All Other Apps", "This style applies in all other applications", 32, StylePreview::Kind::bubble,
         "Casual Lowercase"},
    };
    ASSERT_EQ(view->chips().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.category);
        click(view->chips()[size_t(i)]);
        EXPECT_EQ(styles->selectedCategory(), row.category);
        // Checks the other chips too, so that exactly one is checked after each click.
        for (int j = 0; j < 4; ++j) EXPECT_EQ(view->chips()[size_t(j)]->isChecked(), i == j);
        EXPECT_EQ(view->infoLine()->text(), row.infoLine);
        EXPECT_EQ(view->infoIcons()->width(), row.iconsWidth);
        EXPECT_EQ(view->infoIcons()->height(), 32);
        std::vector<QString> names;
        for (StyleOptionCard* c : view->cards()) {
            names.push_back(c->option().name);
            EXPECT_EQ(c->preview()->kind(), row.preview);
            EXPECT_EQ(c->preview()->text(), c->option().example);
            EXPECT_EQ(c->surface()->size(), StyleOptionCard::kSize);
        }
        // Compares the order as well as the names, and the order has to be the same in each
        // category.
        EXPECT_EQ(names, (std::vector<QString>{"Default", "Casual", "Excited", "Casual Lowercase", "Gen-Z"}));
        click(card(view, row.style));
        // Waits until this choice is stored before the next category is opened, so the writes do
        // not overlap.
        ASSERT_TRUE(waitFor([&] { return rowStyles()["stylesByCategory"].value(row.category, "") == row.style; }));
    }
    // Comes back after the four choices have been made, to see that the later ones left the
    // earlier ones alone. Comparing every card also rules out a second selected one.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].category);
        click(view->chips()[size_t(i)]);
        for (StyleOptionCard* c : view->cards())
            EXPECT_EQ(c->isSelected(), c->option().name == QLatin1String(rows[i].style))
                << c->option().name.toStdString();
    }
    // A stack without icons takes no width, not even a margin.
    EXPECT_EQ(AppIconStack::widthFor(0), 0);
}

TEST_F(StyleTabTest, Renders) {
    signIn("StyleRenders");
    StyleMatchingView* view = openStyles();
    enable(view);
    const char* names[] = {"style_casual_messaging", "style_work_messaging", "style_email_clients",
                           "style_all_other_apps"};
    for (int i = 0; i < 4; ++i) {
        click(view->chips()[size_t(i)]);
        if (i == 2) {
            // Card 1 is "Casual", so the email picture shows a chosen card other than the first.
            // The selection is waited for, as it follows the controller and not the click.
            click(view->cards()[1]);
            ASSERT_TRUE(waitFor([&] { return view->cards()[1]->isSelected(); }));
        }
        // Just the first category is passed as a main screen, so one picture of this tab goes to
        // docs/screens when references are written.
        expectRender(QString::fromLatin1(names[i]), i == 0);
        // Looks at the glass layer of the selected card and not at the card's own rectangle,
        // because the rim is drawn there and an ancestor could clip it.
        for (const StyleOptionCard* c : view->cards())
            if (c->isSelected()) EXPECT_FALSE(cutAboveOrBelow(c->surface()->glassLayer()->layer())) << "its rim whole";
    }
}
