/*
 * Checks the snack bar toasts and the glass painter without waiting for real time. The toast tests
 * call showResponsiveSnackBar, look up the resulting VeskToast in the navigator's overlay, then
 * step the fake clock to watch its entrance value rest at 1 and fall as it leaves. The fixture
 * attaches its navigator to the global navigator key, through which a message finds the overlay,
 * and detaches it again before deleting it. The last test paints straight into an image and needs
 * neither window nor clock.
 */
#include "app/config/components/glass_painter.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_glass.h"
#include "app/utils/snackbar_utils.h"
#include "engine/fake_scheduler.h"
#include "engine/navigator.h"
#include "engine/overlay.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using vesk::SnackbarType;
using vesk::SnackbarUtils;
using vesk::VeskToast;

namespace {

struct ToastTest : testing::Test {
    vesk::engine::FakeScheduler clock;
    QWidget window;
    vesk::engine::Navigator* nav;

    ToastTest() {
        window.resize(800, 600);
        nav = new vesk::engine::Navigator(
            [](const vesk::engine::RouteSettings& s) {
                return new vesk::engine::Route(s, new QLabel(s.name), vesk::engine::RouteTransition::Instant);
            },
            &window);
        nav->resize(window.size());
        window.show();
        nav->pushNamed("dashboard_view");
        vesk::navigatorKey().attach(nav);
    }
    ~ToastTest() override {
        // The key is global, so it is cleared while nav still exists; otherwise it would be left
        // pointing at a deleted navigator.
        vesk::navigatorKey().attach(nullptr);
        delete nav; // toasts and their animations go before the clock
    }

    // Toasts still in the overlay and not on their way out of it.
    std::vector<VeskToast*> toasts() const {
        // No event loop runs here, so toasts released with deleteLater would still be found as
        // children until their deferred deletes are dispatched.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<VeskToast*> shown;
        for (auto* t : nav->overlay()->findChildren<VeskToast*>())
            if (!t->isHidden()) shown.push_back(t);
        return shown;
    }
    VeskToast* only() const {
        // Null stands for none as well as for several, so a non-null result proves that exactly
        // one toast is up.
        auto all = toasts();
        return all.size() == 1 ? all[0] : nullptr;
    }
    void hover(VeskToast* t, bool inside) {
        // The point is in the toast's own coordinates; (1, 1) stands for a spot in the widget but
        // off the card.
        const QPointF at = inside ? t->cardRect().center() : QPointF(1, 1);
        QMouseEvent move(QEvent::MouseMove, at, t->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(t, &move);
        if (!inside) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(t, &leave);
        }
    }
};

} // namespace

TEST_F(ToastTest, ReadingTimeStartsTheExitThenTheToastGoes) {
    struct Row {
        int length;
        std::chrono::milliseconds readingTime;
    };
    // The rows fit 2200 ms plus 40 ms per character, capped at 6000 ms: 50 characters give 4200,
    // 95 reach exactly 6000, and 100 would give 6200 without the cap.
    const Row rows[] = {{0, 2200ms}, {10, 2600ms}, {50, 4200ms}, {95, 6000ms}, {100, 6000ms}, {400, 6000ms}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const QString message(row.length, QLatin1Char('a'));
        EXPECT_EQ(VeskToast::readingTime(message), row.readingTime);
        SnackbarUtils::showResponsiveSnackBar(message, SnackbarType::info);
        VeskToast* t = only();
        ASSERT_NE(t, nullptr);
        EXPECT_DOUBLE_EQ(t->entrance(), 0.0);
        clock.advance(420ms + 16ms);
        EXPECT_DOUBLE_EQ(t->entrance(), 1.0) << "entrance over";
        // 436 ms have already passed, so this stops 1 ms short of the reading time counted from
        // the show: for the empty message, 2200 - 436 - 1 = 1763 ms.
        clock.advance(row.readingTime - 436ms - 1ms);
        EXPECT_DOUBLE_EQ(t->entrance(), 1.0) << "still resting just before the reading time";
        // The first millisecond reaches the reading time; the other 32 let the exit animation move
        // far enough to be seen.
        clock.advance(1ms + 32ms);
        EXPECT_LT(t->entrance(), 1.0) << "exit under way";
        EXPECT_EQ(only(), t);
        clock.advance(240ms);
        EXPECT_TRUE(toasts().empty()) << "gone after the 240 ms exit";
    }
}

TEST_F(ToastTest, SecondToastReplacesTheFirstWhoseTimerNoLongerCounts) {
    SnackbarUtils::showResponsiveSnackBar("First", SnackbarType::success);
    clock.advance(1000ms);
    SnackbarUtils::showResponsiveSnackBar("Retry failed — please try again.", SnackbarType::error);
    VeskToast* second = only();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->message(), "Retry failed — please try again.");
    EXPECT_EQ(second->type(), SnackbarType::error);

    // "First" reads for 2400 ms and was shown 1000 ms earlier, so its own dismissal would fall
    // 1400 ms after the second toast. Checking at 2900 ms is well past that, yet before the second
    // toast's own 3480 ms.
    const auto sinceSecond = VeskToast::readingTime("First") + 500ms;
    clock.advance(sinceSecond);
    EXPECT_EQ(only(), second) << "the first one's dismissal leaves the second alone";
    EXPECT_DOUBLE_EQ(second->entrance(), 1.0);
    // Time already spent on the second toast is subtracted, so the total since it was shown is its
    // reading time, the 240 ms exit and 32 ms to spare.
    clock.advance(VeskToast::readingTime(second->message()) - sinceSecond + 240ms + 32ms);
    EXPECT_TRUE(toasts().empty());
    SnackbarUtils::showResponsiveSnackBar("Again", SnackbarType::info);
    EXPECT_NE(only(), nullptr) << "a toast after a dismissal shows";
}

TEST_F(ToastTest, HoverHoldsTheToastAndLeavingDismissesItLater) {
    SnackbarUtils::showResponsiveSnackBar("Copied", SnackbarType::success);
    VeskToast* t = only();
    ASSERT_NE(t, nullptr);
    clock.advance(500ms);
    hover(t, true);
    EXPECT_TRUE(t->isHovered());
    // "Copied" would be dismissed after 2440 ms, so ten seconds at rest can only come from the
    // hover.
    clock.advance(10s);
    EXPECT_EQ(only(), t);
    EXPECT_DOUBLE_EQ(t->entrance(), 1.0);
    hover(t, false);
    // Leaving starts a fresh wait of 1500 ms, whatever reading time had passed before; one
    // millisecond short of it the toast still rests.
    clock.advance(1499ms);
    EXPECT_DOUBLE_EQ(t->entrance(), 1.0);
    clock.advance(1ms + 240ms + 32ms);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(ToastTest, SitsAtTheBottomCentreAndCutsLongMessagesAfterTwoLines) {
    SnackbarUtils::showResponsiveSnackBar("Saved", SnackbarType::info);
    VeskToast* t = only();
    ASSERT_NE(t, nullptr);
    // cardRect is relative to the toast, so the toast's position is added to compare it with the
    // 800 by 600 overlay.
    const QRectF card = t->cardRect().translated(t->pos());
    EXPECT_NEAR(card.center().x(), 400, 1);
    EXPECT_NEAR(card.bottom(), 600 - 26, 1);
    EXPECT_LT(card.width(), 200) << "as wide as its row";
    EXPECT_EQ(t->lines(), QStringList{"Saved"});

    const QString words = QStringLiteral("word ").repeated(60).trimmed();
    SnackbarUtils::showResponsiveSnackBar(words, SnackbarType::error);
    t = only();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->lines().size(), 2);
    // U+2026 is the ellipsis that marks the cut; 60 words are far more than two lines of at most
    // 460 px can hold.
    EXPECT_TRUE(t->lines()[1].endsWith(QChar(0x2026))) << t->lines()[1].toStdString();
    EXPECT_LE(t->cardRect().width(), 460 + 0.5);
    EXPECT_NEAR(t->cardRect().translated(t->pos()).center().x(), 400, 1);

    window.resize(300, 400);
    nav->resize(window.size());
    // Delivers whatever the resize posted, so that the geometry read next is the settled one.
    QCoreApplication::sendPostedEvents();
    const QRectF narrow = t->cardRect().translated(t->pos());
    // A margin of 24 px on each side leaves at most 252 px for the card in a 300 px window.
    EXPECT_GE(narrow.left(), 24 - 0.5);
    EXPECT_LE(narrow.right(), 300 - 24 + 0.5);
    EXPECT_NEAR(narrow.bottom(), 400 - 26, 1);

    // Painted whole: glass, glyph and text land inside the card, its shadow below it; the kit's
    // outer layer in the overlay paints them. (The window is rendered: rendering the masked overlay
    // itself puts its children's pixels at the mask's origin.)
    clock.advance(500ms);
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // no window background
    // The image has the window's coordinates, so the card is mapped through to the window and not
    // just to the overlay.
    const QRectF placed = t->cardRect().translated(t->mapTo(&window, QPoint(0, 0)));
    const QPoint centre = placed.center().toPoint();
    EXPECT_GT(qAlpha(image.pixel(centre)), 200) << "the card is nearly opaque";
    EXPECT_GT(qAlpha(image.pixel(centre.x(), int(placed.bottom()) + 6)), 0) << "its shadow falls below it";
    const QPoint glyph(int(placed.left()) + 14 + 9 - 5, centre.y());
    EXPECT_GT(qRed(image.pixel(glyph)), 150) << "the error glyph is red";
    EXPECT_LT(qGreen(image.pixel(glyph)), 120);
}

TEST_F(ToastTest, NoNavigatorShowsNothing) {
    // Only the key is cleared; nav lives on, so toasts() can still search its overlay.
    vesk::navigatorKey().attach(nullptr);
    EXPECT_NO_THROW(SnackbarUtils::showResponsiveSnackBar("Nobody sees this", SnackbarType::info));
    EXPECT_TRUE(toasts().empty());
}

TEST(GlassPanelTest, PaintsTheDialogRecipeWithSoftShadowsAndRim) {
    QImage image(240, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    vesk::GlassPainter(vesk::VeskGlass::dialog(), 999, 15).paint(p, QRectF(40, 30, 160, 50));
    p.end();
    const QRgb inside = image.pixel(120, 55);
    EXPECT_GE(qAlpha(inside), 215) << "86 % white or more";
    // The image is premultiplied, so white shows as a red value equal to alpha, not as 255: at
    // alpha 219 red must reach 208.
    EXPECT_GE(qRed(inside), qAlpha(inside) * 95 / 100) << "white";
    // The panel ends at y = 80, so this pixel lies 12 px below it.
    EXPECT_GT(qAlpha(image.pixel(120, 92)), 0) << "a drop shadow below";
    EXPECT_LT(qAlpha(image.pixel(41, 31)), 40) << "pill corners stay clear of the glass";
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);
    EXPECT_EQ(vesk::toString(SnackbarType::success), "SnackbarType.success");
}
