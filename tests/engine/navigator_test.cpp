/*
 * Exercises the Navigator and the parts it stands on: overlay, ticker, animation curves and the
 * first-frame hook. Routes are pushed and popped directly, while observers record the changes and
 * small coroutines collect each route's result. Stack changes show at once, but results and
 * animation frames arrive when the FakeScheduler is run or advanced, so the tests check the state
 * both before and after moving the clock. Painting and deferred deletion belong to Qt's own event
 * queue and are pumped separately.
 */
#include "engine/async.h"
#include "engine/fake_scheduler.h"
#include "engine/navigator.h"
#include "engine/overlay.h"
#include "engine/ticker.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QImage>
#include <QCoroTask>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk::engine;

namespace {

// Turns each notification into a line of text, so that a test can compare the whole sequence at
// once. A null route prints as -, as when the first page is pushed over nothing.
struct Recorder : NavigatorObserver {
    std::vector<std::string> events;
    static std::string n(const Route* r) { return r ? r->name().toStdString() : "-"; }
    void didPush(const Route& r, const Route* p) override { events.push_back("push " + n(&r) + " over " + n(p)); }
    void didPop(const Route& r, const Route* p) override { events.push_back("pop " + n(&r) + " to " + n(p)); }
    // The new route comes first in the signature but last in the text, which reads old by new.
    void didReplace(const Route* r, const Route* o) override { events.push_back("replace " + n(o) + " by " + n(r)); }
    void didRemove(const Route& r, const Route* p) override { events.push_back("remove " + n(&r) + " above " + n(p)); }
};

// The page widget carries the route's name as its object name, which lets tests find it with
// findChild.
Route* page(const RouteSettings& s, RouteTransition t = RouteTransition::Instant) {
    auto* label = new QLabel(s.name);
    label->setObjectName(s.name);
    return new Route(s, label, t);
}

// nav is a plain pointer because window is its parent and deletes it. The clock and the ticker are
// declared before window, so they outlive the navigator that uses them.
struct NavigatorTest : testing::Test {
    FakeScheduler clock;
    AnimationTicker ticker{&clock};
    QWidget window;
    Recorder recorder;
    Navigator* nav;

    NavigatorTest() {
        window.resize(400, 300);
        nav = new Navigator(
            [](const RouteSettings& s) -> Route* {
                // The name chooses the behaviour: missing gives no route, a name starting with
                // animated fades in, and the rest appear at once.
                if (s.name == "missing") return nullptr;
                return page(s, s.name.startsWith("animated") ? RouteTransition::Animated : RouteTransition::Instant);
            },
            &window, &ticker);
        nav->resize(window.size());
        nav->addObserver(&recorder);
    }
};

QCoro::Task<void> awaitInto(Future<RouteResult> f, std::vector<RouteResult>& out) { out.push_back(co_await f); }

// QCoro starts a task eagerly, so the modal is already on the stack when this returns its task,
// and the caller can check or pop it on the next line.
QCoro::Task<void> awaitModal(Navigator& nav, QWidget* content, std::vector<RouteResult>& out) {
    const ModalOptions options{"dialog"};
    auto result = nav.showModal(content, options);
    out.push_back(co_await result);
}

} // namespace

TEST_F(NavigatorTest, TellsObserversOfPushReplacePopAndReset) {
    nav->pushNamed("splash_view");
    nav->pushNamed("auth_view");
    nav->pushReplacementNamed("dashboard_view");
    nav->pushNamed("settings");
    EXPECT_TRUE(nav->pop());
    // The new page goes on top first and the old ones are then removed from the top down:
    // dashboard_view while splash_view is still below it, then splash_view with nothing below.
    nav->pushNamedAndRemoveUntil("auth_view", Navigator::removeAll());
    EXPECT_FALSE(nav->pop()) << "the last route stays";
    EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                   "push splash_view over -",
                                   "push auth_view over splash_view",
                                   "replace auth_view by dashboard_view",
                                   "push settings over dashboard_view",
                                   "pop settings to dashboard_view",
                                   "push auth_view over dashboard_view",
                                   "remove dashboard_view above splash_view",
                                   "remove splash_view above -",
                               }));
    EXPECT_EQ(nav->routeNames(), (std::vector<QString>{"auth_view"}));
    EXPECT_EQ(nav->currentRouteName(), "auth_view");
    EXPECT_FALSE(nav->canPop());
}

TEST_F(NavigatorTest, PopHandsItsResultToThePusherOnTheEventLoop) {
    std::vector<RouteResult> results;
    nav->pushNamed("home");
    auto waiting = awaitInto(nav->pushNamed("picker"), results);
    nav->pop(EncodableValue("de"));
    EXPECT_TRUE(results.empty()) << "never resumed inside pop()";
    clock.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0] && *results[0] == EncodableValue("de"));

    // Entry 1 belongs to other, which is replaced before it returns a value, and entry 2 to
    // missing, which gets no route at all. The failed push leaves the stack alone, so next stays
    // current.
    auto replaced = awaitInto(nav->pushNamed("other"), results);
    nav->pushReplacementNamed("next");
    LogCapture logs;
    auto unknown = awaitInto(nav->pushNamed("missing"), results);
    EXPECT_EQ(logs.take(), "Navigator: no route named missing\n");
    clock.runUntilIdle();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[1]) << "a replaced route completes empty";
    EXPECT_FALSE(results[2]) << "an unknown route completes empty";
    EXPECT_EQ(nav->currentRouteName(), "next");
}

TEST_F(NavigatorTest, AModalCompletesExactlyOnceEvenWhenTheStackIsReset) {
    window.show();
    nav->pushNamed("dashboard_view");
    std::vector<RouteResult> results;
    auto dialog = awaitModal(*nav, new QLabel("Sure?"), results);
    EXPECT_EQ(nav->currentRouteName(), "dialog");
    EXPECT_TRUE(nav->currentRoute()->isModal());
    ASSERT_NE(OverlayLayer::of(nav->currentRoute()->page()), nullptr);
    EXPECT_TRUE(nav->overlay()->isVisible());
    EXPECT_TRUE(nav->currentRoute()->page()->isVisible());

    nav->pushNamedAndRemoveUntil("auth_view", Navigator::removeAll());
    // The reset has already ended the dialog and auth_view is the last route, so this pop is
    // refused. Its true must not reach the dialog's waiter, whose result stays empty.
    EXPECT_FALSE(nav->pop(EncodableValue(true)));
    clock.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(dialog.isReady());
    EXPECT_FALSE(nav->overlay()->isVisible()) << "nothing left over the pages";

    // Popped with a value, then the barrier of a second dialog dismisses it empty.
    auto second = awaitModal(*nav, new QLabel("Pick"), results);
    nav->pop(EncodableValue(int32_t(2)));
    auto third = awaitModal(*nav, new QLabel("Again"), results);
    QWidget* barrier = nullptr;
    // Looks for a visible barrier, so that a hidden one left behind by a closed dialog would not
    // get the click.
    for (QWidget* b : nav->overlay()->findChildren<QWidget*>("overlayBarrier"))
        if (b->isVisible()) barrier = b;
    ASSERT_NE(barrier, nullptr);
    // A click is a press followed by a release on the same widget, here in the corner and away
    // from the dialog's content. sendEvent delivers both before it returns.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(barrier, &press);
    QApplication::sendEvent(barrier, &release);
    clock.runUntilIdle();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[1] && *results[1] == EncodableValue(int32_t(2)));
    EXPECT_FALSE(results[2]);
    EXPECT_EQ(nav->currentRouteName(), "auth_view");
}

// A page that plays its own exit: it holds on until told it is done.
struct ExitingPage : QLabel, ModalExit {
    std::function<void()> done;
    int exits = 0;
    ExitingPage() : QLabel("Leaving") {}
    // Keeps the callback instead of calling it, so the exit stays open until the test calls done.
    // exits shows whether the navigator asked for one.
    void playExit(std::function<void()> finished) override {
        ++exits;
        done = std::move(finished);
    }
};

TEST_F(NavigatorTest, APoppedModalPlaysItsExitWhileItsResultIsAlreadyDelivered) {
    window.show();
    nav->pushNamed("home");
    std::vector<RouteResult> results;
    // A QPointer turns null when its widget is deleted, which is how the test sees the page go.
    QPointer<ExitingPage> popped = new ExitingPage;
    auto first = awaitModal(*nav, popped, results);
    nav->pop(EncodableValue(true));
    clock.runUntilIdle();
    ASSERT_EQ(results.size(), 1u) << "the result does not wait for the exit";
    EXPECT_EQ(nav->currentRouteName(), "home");
    ASSERT_TRUE(popped);
    EXPECT_EQ(popped->exits, 1);
    EXPECT_TRUE(popped->isVisible()) << "still shown while it leaves";
    // While it leaves, the page is still in front but lets mouse events through, so the pages
    // below can be used again.
    EXPECT_TRUE(popped->testAttribute(Qt::WA_TransparentForMouseEvents));
    popped->done();
    EXPECT_FALSE(popped->isVisible());
    // The finished page is hidden at once but deleted through a posted event. No event loop is
    // running here, so the test delivers that event itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(popped) << "gone once its exit is done";

    // A reset removes a modal at once, without an exit.
    QPointer<ExitingPage> reset = new ExitingPage;
    auto second = awaitModal(*nav, reset, results);
    nav->pushNamedAndRemoveUntil("auth_view", Navigator::removeAll());
    clock.runUntilIdle();
    ASSERT_EQ(results.size(), 2u);
    // After a reset the page may be deleted already or still await deletion; if it is still there,
    // it must be hidden and must not have been asked for an exit.
    if (reset) {
        EXPECT_EQ(reset->exits, 0);
        EXPECT_FALSE(reset->isVisible());
    }
}

TEST_F(NavigatorTest, AnimatedPagesFadeInOnTheTickerInstantOnesDoNot) {
    window.show();
    nav->pushNamed("home");
    QWidget* home = nav->findChild<QWidget*>("home");
    nav->pushNamed("instant");
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_FALSE(home->isVisible());
    nav->pop();

    nav->pushNamed("animated_page");
    QWidget* animated = nav->findChild<QWidget*>("animated_page");
    EXPECT_TRUE(nav->isTransitioning());
    EXPECT_TRUE(home->isVisible() && animated->isVisible()) << "both show while it fades in";
    // Stops 20 ms short of the end, then goes 20 ms past it. Frames are 16 ms apart, so the second
    // step is sure to include a frame after the end, whatever the length of the transition.
    clock.advance(Navigator::kPageTransition - 20ms);
    EXPECT_TRUE(nav->isTransitioning());
    clock.advance(40ms);
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_FALSE(home->isVisible());
    EXPECT_TRUE(animated->isVisible());
    // An effect left on the page would make Qt draw it through an offscreen pixmap at each later
    // paint.
    EXPECT_EQ(animated->graphicsEffect(), nullptr);

    // Popping fades the leaving page out; a push meanwhile ends that at once.
    nav->pop();
    EXPECT_TRUE(nav->isTransitioning());
    // The push comes in the middle of the fade. The leaving page must be gone from the stack, and
    // the listener count of 0 below shows that the ended fade has also let go of the ticker.
    nav->pushNamed("instant");
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_EQ(nav->routeNames(), (std::vector<QString>{"home", "instant"}));
    EXPECT_EQ(ticker.listenerCount(), 0);
}

namespace {

// A page part that changes at every frame, and counts the frames it painted.
struct Moving : QWidget {
    int paints = 0;
    int frame = 0;
    explicit Moving(QWidget* parent) : QWidget(parent) { setGeometry(20, 20, 120, 80); }
    void step() {
        ++frame;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        ++paints;
        // The hue moves 7 degrees a frame: frame 0 is red and frame 10 has hue 70, so a picture
        // taken after ten steps cannot match the first one.
        QPainter(this).fillRect(rect(), QColor::fromHsv(frame * 7 % 360, 200, 200));
    }
};

// Renders the widget and its children straight into an image over white. This runs their paint
// events, so a shot can itself raise a paint counter.
QImage shot(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    w.render(&image);
    return image;
}

} // namespace

// Under a modal that asks for it the pages stand still: their picture shows in their place and
// what moves on them paints nothing until the modal is popped (one that does not ask leaves them
// live); the window looks the same throughout.
TEST_F(NavigatorTest, AModalThatFreezesThePagesStopsTheirPaintingUntilItGoes) {
    window.show();
    nav->pushNamed("home");
    auto* moving = new Moving(nav->findChild<QWidget*>("home"));
    moving->show();
    QCoreApplication::processEvents();
    const QImage before = shot(window);

    for (const bool freezes : {false, true}) {
        SCOPED_TRACE(freezes);
        std::vector<RouteResult> results;
        // The barrier is transparent and the content an empty widget, so the window with the modal
        // open can be compared directly with the picture taken before.
        ModalOptions options{"dialog", true, QColor(Qt::transparent)};
        options.freezesPages = freezes;
        // The closure is a temporary that is gone after this statement, while its coroutine is
        // still suspended. Everything it needs is therefore passed as an argument, and the options
        // are copied into the frame.
        auto shown = [](Navigator& nav, ModalOptions options, std::vector<RouteResult>& out) -> QCoro::Task<void> {
            auto result = nav.showModal(new QWidget, options);
            out.push_back(co_await result);
        }(*nav, options, results);
        QCoreApplication::processEvents();
        EXPECT_EQ(shot(window), before) << "the same look as the modal comes";
        // Read after the shot above, which may have painted the moving part. For the same reason
        // the next shot is taken after the counts are compared.
        const int paints = moving->paints;
        // update() only requests a paint, and Qt may merge several requests into one, so the live
        // case asks for at least one paint and not for ten.
        for (int i = 0; i < 10; ++i) {
            moving->step();
            QCoreApplication::processEvents();
        }
        if (freezes) EXPECT_EQ(moving->paints, paints) << "nothing beneath paints";
        else EXPECT_GE(moving->paints, paints + 1);
        if (freezes) EXPECT_EQ(shot(window), before) << "the picture of the pages stands in their place";
        nav->pop();
        clock.runUntilIdle();
        QCoreApplication::processEvents();
        EXPECT_GT(moving->paints, paints) << "live again once the modal goes";
        EXPECT_NE(shot(window), before);
        // Back to frame 0, the one shown in the first picture, so that the second round can
        // compare against it too.
        moving->frame = 0;
        moving->update();
        QCoreApplication::processEvents();
    }
}

TEST(AnimationTicker, TicksOnlyWhileListenedToAndAnimationsEndExactly) {
    FakeScheduler clock;
    AnimationTicker ticker(&clock);
    std::vector<long> frames;
    {
        // The subscription lasts as long as sub. Frames come every 16 ms, so 50 ms hold three of
        // them; leaving the scope ends the listening and must leave nothing scheduled.
        auto sub = ticker.listen([&](std::chrono::milliseconds now) { frames.push_back(now.count()); });
        clock.advance(50ms);
        EXPECT_EQ(frames, (std::vector<long>{16, 32, 48}));
    }
    EXPECT_EQ(clock.pendingCount(), 0) << "no frames without listeners";

    Animation animation(&ticker);
    std::vector<double> values;
    bool done = false;
    animation.start(
        0, 10, 100ms, [&](double v) { values.push_back(v); }, curves::linear, [&] { done = true; });
    clock.advance(99ms);
    EXPECT_FALSE(done);
    EXPECT_DOUBLE_EQ(values.front(), 0);
    // The last frame within 99 ms is the sixth, at 96 ms, so the linear value is 10 * 96 / 100 =
    // 9.6.
    EXPECT_NEAR(values.back(), 9.6, 1e-9);
    // The next frame falls at 112 ms, past the end. The value has to stop at exactly 10 and not
    // run on to 11.2.
    clock.advance(20ms);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(values.back(), 10);
    EXPECT_FALSE(animation.isRunning());
    EXPECT_EQ(clock.pendingCount(), 0);
    // Only the end points are checked, since a curve such as easeOutBack may leave the range from
    // 0 to 1 on its way.
    for (auto curve :
         {curves::easeIn, curves::easeOut, curves::easeInOut, curves::fastOutSlowIn, curves::easeOutBack}) {
        EXPECT_NEAR(curve(0), 0, 1e-6);
        EXPECT_NEAR(curve(1), 1, 1e-6);
    }
    // A lightly damped spring overshoots once and has settled when it says it has.
    const double settled = curves::springSettlingSeconds(0.42, 0.82);
    EXPECT_NEAR(settled, 0.608, 0.01);
    double peak = 0;
    // Samples every 5 ms up to the settling time. The limits below ask for an overshoot of between
    // 0.5 and 2 percent, and the last check for a value within 0.1 percent of the target.
    for (double t = 0; t < settled; t += 0.005) peak = std::max(peak, curves::spring(0.42, 0.82, t));
    EXPECT_GT(peak, 1.005);
    EXPECT_LT(peak, 1.02);
    EXPECT_DOUBLE_EQ(curves::spring(0.42, 0.82, 0), 0);
    EXPECT_NEAR(curves::spring(0.42, 0.82, settled), 1, 0.001);
}

TEST(OverlayLayer, TakesInputOnlyWhereItsEntriesAre) {
    QWidget window;
    window.resize(300, 200);
    auto* layer = new OverlayLayer(&window);
    window.show();
    EXPECT_FALSE(layer->isVisible()) << "empty, it is out of the way";
    auto* toast = new QLabel("Saved");
    toast->setGeometry(10, 150, 100, 30);
    layer->insert(toast);
    EXPECT_TRUE(layer->isVisible());
    // The mask cuts the layer down to the toast's rectangle, so clicks elsewhere reach the pages
    // beneath it.
    EXPECT_EQ(layer->mask(), QRegion(10, 150, 100, 30));
    EXPECT_EQ(OverlayLayer::of(toast), layer);
    auto* barrier = layer->insertBarrier(Qt::black);
    window.resize(400, 300);
    EXPECT_EQ(layer->size(), QSize(400, 300));
    EXPECT_EQ(barrier->geometry(), QRect(0, 0, 400, 300)) << "a barrier covers the whole layer";
    EXPECT_EQ(toast->geometry(), QRect(10, 150, 100, 30)) << "an entry keeps its place on resize";
    // The entries are simply deleted, without a call to the layer, which has to notice that it is
    // empty and hide.
    delete barrier;
    delete toast;
    EXPECT_FALSE(layer->isVisible());
}

TEST(AfterFirstFrame, RunsOnceAfterThePaint) {
    FakeScheduler clock;
    QWidget widget;
    int calls = 0;
    afterFirstFrame(&widget, [&] { ++calls; });
    widget.show();
    QApplication::processEvents(); // exposes and paints it
    clock.runUntilIdle();
    // A second paint, to show that the callback does not run again.
    widget.repaint();
    clock.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST(AfterFirstFrame, AWidgetCoveredByAnOpaqueChildHasItsFrameWhenTheChildPaints) {
    FakeScheduler clock;
    QWidget window;
    auto* page = new QWidget(&window);
    auto* cover = new QWidget(page);
    cover->setAttribute(Qt::WA_OpaquePaintEvent); // Qt then sends the page no paint event at all
    page->setGeometry(0, 0, 200, 100);
    cover->setGeometry(page->rect());
    int pagePaints = 0;
    struct Count : QObject {
        int* paints;
        explicit Count(int* p) : paints(p) {}
        // Counts the page's paint events and returns false, so each event still goes on to the
        // page.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*paints;
            return false;
        }
    } count(&pagePaints);
    page->installEventFilter(&count);
    int calls = 0;
    afterFirstFrame(page, [&] { ++calls; });
    window.resize(200, 100);
    window.show();
    QImage frame(200, 100, QImage::Format_ARGB32_Premultiplied);
    window.render(&frame);
    clock.runUntilIdle();
    // Confirms the setup: the page really got no paint event, so the one call below must come from
    // the covering child's paint.
    EXPECT_EQ(pagePaints, 0);
    EXPECT_EQ(calls, 1);
    window.render(&frame);
    clock.runUntilIdle();
    EXPECT_EQ(calls, 1);
}
