/*
 * Drives the animated widgets with a fake clock and checks their numbers, their pixels and their
 * use of the shared animation ticker. Most checks follow one pattern: build and show a widget,
 * advance the clock to a chosen moment, then read its progress or render it to an image. The
 * ticker's listener count shows whether a widget still asks for frames, which matters when it is
 * hidden, finished or told to reduce motion. Counting paints shows when a fade copies its stored
 * picture and when it paints the widgets again.
 */
#include "app/config/components/loading_widget.h"
#include "app/config/components/vesk_motion.h"
#include "engine/fake_scheduler.h"
#include "engine/subtree_picture.h"
#include "engine/ticker.h"

#include "glass_test_support.h"
#include "support/env_guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using namespace vesk;
using vesk::test::EnvGuard;

// A duration and the frame that lands on or after its end.
constexpr auto kFrame = engine::AnimationTicker::kFrameInterval;

namespace {

class MotionTest : public ::testing::Test {
protected:
    // A member of the fixture, so it exists before the widgets a test body creates and outlives
    // its local ones.
    engine::FakeScheduler clock;

    // The ticker is one shared instance, so an exact count holds only while no other animated
    // widget is alive and running.
    static int listening() { return engine::AnimationTicker::instance().listenerCount(); }

    // A solid square in a parent of another colour, to see the subtree's opacity and rise.
    static QWidget* square(QColor colour) {
        auto* w = new QWidget;
        // Without this a child widget would leave its background unpainted and the palette colour
        // would not show.
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, colour);
        w->setPalette(p);
        w->setFixedSize(40, 40);
        return w;
    }
};

} // namespace

// A dot is 6 wide, so the row is 26.4 by 12 and becomes 27 by 12. The first centre lies one radius
// in at 3, the last at 23.4, measured from the unrounded width.
TEST_F(MotionTest, DotsRunAWaveLeftToRightEvery900Ms) {
    VeskDots dots(std::nullopt, 6);
    EXPECT_EQ(dots.size(), QSize(27, 12)) << "4.4 x 6 by 2 x 6, rounded up to whole pixels";
    EXPECT_EQ(dots.color(), QColor::fromRgba(0xFF034F46));
    dots.show();
    EXPECT_EQ(listening(), 1);

    const auto at0 = dots.dots();
    EXPECT_DOUBLE_EQ(at0[0].centre.x(), 3);
    EXPECT_DOUBLE_EQ(at0[2].centre.x(), 26.4 - 3) << "the outer dots at the edges";
    EXPECT_DOUBLE_EQ(at0[0].opacity, 0.55) << "at the bottom of its bounce";
    // The bounce goes from 6 + 1.5 = 7.5 at the bottom to 6 - 2.46 = 3.54 at the top.
    EXPECT_DOUBLE_EQ(at0[0].centre.y(), 6 + 6 * 0.25);
    // Half of the 900 ms cycle brings the first dot to its highest point.
    clock.advance(450ms);
    const auto top = dots.dots();
    EXPECT_NEAR(top[0].opacity, 1, 1e-9);
    EXPECT_NEAR(top[0].centre.y(), 6 - 6 * 0.41, 1e-9) << "0.41 of a dot above its resting place";
    // Each dot trails the one before by 150 ms.
    const double y0 = top[0].centre.y(), o0 = top[0].opacity;
    // The second dot reaches at 600 ms the state the first had at 450 ms, the third at 750 ms, and
    // the third again at 1650 ms, one cycle later.
    clock.advance(150ms);
    EXPECT_NEAR(dots.dots()[1].centre.y(), y0, 1e-9);
    EXPECT_NEAR(dots.dots()[1].opacity, o0, 1e-9);
    clock.advance(150ms);
    EXPECT_NEAR(dots.dots()[2].opacity, o0, 1e-9);
    clock.advance(900ms);
    EXPECT_NEAR(dots.dots()[2].opacity, o0, 1e-9) << "and again each cycle";

    dots.hide();
    EXPECT_EQ(listening(), 0) << "no frames while hidden";
}

TEST_F(MotionTest, SkeletonBandSweepsAcrossEvery1400Ms) {
    VeskSkeleton bar(120, 12);
    bar.show();
    // The bar spans -1 to 1 on this scale, so -1.5 is half a unit, a quarter of the width, outside
    // it. The centre moves 3 units in 1400 ms: 0 at 700 ms, just under 1.5 at 1399 ms, then back
    // to the start.
    EXPECT_DOUBLE_EQ(bar.bandCentre(), -1.5) << "a quarter beyond the left edge";
    clock.advance(700ms);
    EXPECT_NEAR(bar.bandCentre(), 0, 1e-9);
    // Band in the middle: light at the centre, the base colour at the ends.
    const QImage mid = bar.grab().toImage();
    // Allows each channel to be off by one, as gradient colours are rounded.
    auto near = [](QColor a, QRgb b) {
        return std::abs(a.red() - qRed(b)) <= 1 && std::abs(a.green() - qGreen(b)) <= 1
               && std::abs(a.blue() - qBlue(b)) <= 1;
    };
    EXPECT_TRUE(near(mid.pixelColor(60, 6), 0xFFF7F7F4)) << mid.pixelColor(60, 6).name().toStdString();
    EXPECT_TRUE(near(mid.pixelColor(1, 6), 0xFFEDEDE9)) << mid.pixelColor(1, 6).name().toStdString();
    clock.advance(699ms);
    EXPECT_NEAR(bar.bandCentre(), 1.5 - 3.0 / 1400, 1e-9);
    clock.advance(1ms);
    EXPECT_DOUBLE_EQ(bar.bandCentre(), -1.5) << "and round again";
}

TEST_F(MotionTest, ReduceMotionStillsDotsAndSkeleton) {
    // Declared before the widgets, so it is in force while they are built and shown and goes only
    // after them.
    EnvGuard reduce("VESK_REDUCE_MOTION", "1");
    VeskDots dots(QColor(Qt::red), 10);
    VeskSkeleton bar(100, 10);
    dots.show();
    bar.show();
    EXPECT_EQ(listening(), 0);
    clock.advance(300ms);
    for (const auto& dot : dots.dots()) {
        EXPECT_DOUBLE_EQ(dot.opacity, 1);
        // The dots stand at the top of their bounce, 10 - 4.1 = 5.9, and not at the bottom where a
        // running wave starts.
        EXPECT_NEAR(dot.centre.y(), 10 - 10 * 0.41, 1e-9) << "fully opaque and raised";
    }
    EXPECT_EQ(bar.bandCentre(), 0);
}

TEST_F(MotionTest, CountUpRunsThroughFractionalNumbersAndOnToNewValues) {
    QStringList texts;
    // Records each text it makes, so the end of the test can tell which numbers were ever
    // formatted.
    auto format = [&texts](double v) {
        const QString t = QString::number(v, 'f', 2);
        texts << t;
        return t;
    };
    CountUpText count(1250, format, engine::TextStyle{});
    EXPECT_EQ(count.text(), "0.00") << "from 0 once shown";
    count.show();
    clock.advance(100ms);
    const double early = count.shown();
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 1250);
    EXPECT_NE(early, std::floor(early)) << "fractional: format rounds";
    // An even pace over the 1100 ms allowed here would give about 114 after 100 ms; the test asks
    // for more than 250.
    EXPECT_GT(early, 1250 * 0.2) << "glassEase starts fast";
    clock.advance(1000ms + kFrame);
    EXPECT_EQ(count.text(), "1250.00");

    count.setValue(2000);
    clock.advance(550ms);
    // The second run starts from the number on show, so it never drops below 1250 on its way to
    // 2000.
    EXPECT_GT(count.shown(), 1250);
    EXPECT_LT(count.shown(), 2000);
    clock.advance(550ms + kFrame);
    EXPECT_EQ(count.shown(), 2000);

    EnvGuard reduce("VESK_REDUCE_MOTION", "1");
    // The first counter used the same format function, so its numbers are cleared before the still
    // one is built.
    texts.clear();
    CountUpText still(1250, format, engine::TextStyle{});
    still.show();
    EXPECT_EQ(still.text(), "1250.00");
    clock.advance(2000ms);
    for (const QString& t : texts) EXPECT_EQ(t, "1250.00") << "no number but the last is ever shown";
}

TEST_F(MotionTest, CountUpFiguresKeepOneWidthAndAWideNumberShrinksInsteadOfLosingItsEnd) {
    engine::TextStyle style;
    style.family = QStringLiteral("Inter");
    style.pixelSize = 24;
    style.weight = 800;
    style.letterSpacing = -0.5;
    auto whole = [](double v) { return QString::number(v, 'f', 0); };
    CountUpText proportional(0, whole, style);
    // A precondition: if the font's own digits were equally wide, the equal widths below would
    // prove nothing about tabular figures.
    ASSERT_LT(proportional.naturalWidth("111"), proportional.naturalWidth("888")) << "the jitter's cause";
    CountUpText count(12345, whole, style);
    count.setTabularFigures(true);
    EXPECT_EQ(count.naturalWidth("111"), count.naturalWidth("888")) << "every count frame as wide";
    EXPECT_EQ(count.naturalWidth("1.2k"), count.naturalWidth("8.8k"));

    count.setShrinkToFit(true);
    const double natural = count.naturalWidth("12345");
    EXPECT_EQ(count.minimumSizeHint().width(), 0) << "a layout may make it narrower";
    // The cast cuts off the fraction, so adding 2 makes the widget wider than the text by at least
    // one pixel and the full size of 24 must stay.
    count.resize(int(natural) + 2, 40);
    EXPECT_DOUBLE_EQ(count.fittedPixelSize(), 24);
    // At half the width the text has to shrink, yet it stays above 10 pixels. The fitted size is
    // then measured afresh to show that the whole number goes in.
    count.resize(int(natural / 2), 40);
    const double fitted = count.fittedPixelSize();
    EXPECT_LT(fitted, 24);
    EXPECT_GT(fitted, 10);
    engine::TextStyle shrunk = style;
    shrunk.pixelSize = fitted;
    EXPECT_LE(engine::TextLayout::tabularWidth("12345", shrunk), count.width()) << "all of it, no ellipsis";
}

TEST_F(MotionTest, FadeInOnceStaggersByIndex) {
    struct Case {
        int index;
        std::chrono::milliseconds start;
    };
    // Each index waits 30 ms longer, so 3 starts at 90 ms. At that rate 20 would start at 600 ms,
    // but the wait is capped at 240 ms.
    for (const Case c : {Case{0, 0ms}, Case{3, 90ms}, Case{20, 240ms}}) {
        SCOPED_TRACE(c.index);
        FadeInOnce fade(square(Qt::red), c.index, 8);
        EXPECT_EQ(fade.progress(), 0);
        // Index 0 starts as it is built. The others are tested one millisecond before their start
        // and then on it.
        if (c.start.count() > 0) {
            clock.advance(c.start - 1ms);
            EXPECT_EQ(listening(), 0) << "not started yet";
            clock.advance(1ms);
        }
        EXPECT_EQ(listening(), 1) << "started";
        EXPECT_EQ(fade.rise(), 8);
        clock.advance(FadeInOnce::kDuration + kFrame);
        EXPECT_EQ(fade.progress(), 1);
        EXPECT_EQ(fade.opacity(), 1);
        EXPECT_EQ(fade.rise(), 0);
    }
    {
        auto gone = std::make_unique<FadeInOnce>(square(Qt::red), 5, 8);
        // Its start would be due at 150 ms. The advance below goes well past that, so a start left
        // pending would show up as a listener.
        gone.reset();
        clock.advance(500ms); // a row gone before its start never starts
        EXPECT_EQ(listening(), 0);
    }
}

TEST_F(MotionTest, FadeInOnceAnimatesAKeyOnlyTheFirstTime) {
    // The key is recorded on construction, before any frame has run. The record is shared by all
    // these widgets, so a key used elsewhere in the same process could take away an entrance
    // expected here.
    FadeInOnce first(square(Qt::red), 0, 8, QStringLiteral("entry-41"));
    EXPECT_TRUE(FadeInOnce::seen().contains("entry-41"));
    FadeInOnce again(square(Qt::red), 0, 8, QStringLiteral("entry-41"));
    EXPECT_EQ(again.progress(), 1) << "at full opacity and in place at once";
    EXPECT_EQ(again.rise(), 0);
    FadeInOnce keyless(square(Qt::red), 0, 8), keylessAgain(square(Qt::red), 0, 8);
    EXPECT_EQ(keylessAgain.progress(), 0) << "without a key it animates every time";

    EnvGuard reduce("VESK_REDUCE_MOTION", "1");
    // The key is new and the index would delay the start, so only the reduced motion explains a
    // progress of 1 with the clock untouched.
    FadeInOnce reduced(square(Qt::red), 3, 8, QStringLiteral("entry-42"));
    EXPECT_EQ(reduced.progress(), 1);
}

// The whole subtree fades and rises as one picture.
TEST_F(MotionTest, FadeInOnceDrawsTheSubtreeFadedAndLowered) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, Qt::white);
    parent.setPalette(p);
    parent.resize(60, 60);
    auto* fade = new FadeInOnce(square(Qt::black), 0, 8, std::nullopt, &parent);
    fade->setGeometry(10, 10, 40, 40);
    parent.show();
    // A moment in mid-fade, when the square is both partly transparent and clearly below its
    // place. The ASSERTs keep the pixel checks meaningful if the easing changes.
    clock.advance(96ms);
    const double opacity = fade->opacity(), rise = fade->rise();
    ASSERT_GT(opacity, 0.1);
    ASSERT_LT(opacity, 0.9);
    // Above 1.5 the row tested below is at least y = 10, inside the area the square covers once at
    // rest, so white there means it has been lowered.
    ASSERT_GT(rise, 1.5);
    auto shoot = [&parent] {
        QImage image(parent.size(), QImage::Format_ARGB32_Premultiplied);
        parent.render(&image);
        return image;
    };
    const QImage shot = shoot();
    // The square spans y = 10 to 49 at rest and is at most 8 lower, so y = 40 is covered at either
    // end. At an opacity of 0.4 the red would be 153.
    EXPECT_NEAR(qRed(shot.pixel(30, 40)), 255 * (1 - opacity), 3) << "black at its opacity over white";
    EXPECT_EQ(shot.pixelColor(30, 10 + int(std::floor(rise)) - 1), QColor(Qt::white)) << "moved down";
    clock.advance(500ms);
    EXPECT_EQ(shoot().pixelColor(30, 10), QColor(Qt::black)) << "in place at the end";
}

TEST_F(MotionTest, FadeIndexedStackKeepsPagesAndFadesTheNewOneIn) {
    auto* first = new QSpinBox;
    auto* third = new QSpinBox;
    auto* big = new QLabel(QStringLiteral("A page whose title is wider than a spin box\nand two lines high"));
    FadeIndexedStack stack(0, {first, big, third});
    stack.show();
    EXPECT_EQ(stack.progress(), 1) << "no entrance when first shown";
    EXPECT_EQ(stack.sizeHint(), big->sizeHint().expandedTo(first->sizeHint())) << "as large as the largest page";
    first->setValue(7);

    stack.setIndex(2);
    EXPECT_TRUE(third->isVisible());
    EXPECT_FALSE(first->isVisible()) << "the old page goes at once";
    EXPECT_EQ(stack.progress(), 0);
    EXPECT_EQ(stack.rise(), 6);
    // Half of the 320 ms fade. The second half gets one frame more, so that a frame falls on or
    // after the end.
    clock.advance(160ms);
    EXPECT_GT(stack.opacity(), 0);
    EXPECT_LT(stack.opacity(), 1);
    clock.advance(160ms + kFrame);
    EXPECT_EQ(stack.progress(), 1);
    EXPECT_EQ(stack.rise(), 0);
    third->setValue(3);

    stack.setIndex(0);
    EXPECT_EQ(first->value(), 7) << "both pages keep their state";
    EXPECT_EQ(third->value(), 3);

    // A hidden window paints nothing: its switch keeps no animation on the ticker.
    clock.advance(320ms + kFrame);
    stack.hide();
    // This local hides the fixture's function of the same name, so the ticker is asked directly
    // here and below.
    const int listening = engine::AnimationTicker::instance().listenerCount();
    stack.setIndex(2);
    EXPECT_EQ(stack.progress(), 1) << "switched without a fade while hidden";
    EXPECT_EQ(engine::AnimationTicker::instance().listenerCount(), listening);
    stack.show();
    // Starts a fade that is still running when motion is reduced; the next switch must be at its
    // end at once all the same.
    stack.setIndex(0);

    EnvGuard reduce("VESK_REDUCE_MOTION", "1");
    stack.setIndex(1);
    EXPECT_EQ(stack.progress(), 1) << "switched without a fade";
    EXPECT_EQ(stack.currentPage(), big);
}

// A square whose colour changes without any event reaching it (as a ticker's frame changes a
// demo), counting its paints.
class Swatch final : public QWidget {
public:
    // Changing it calls no update(), so the new colour shows only if something else has the swatch
    // painted again.
    QColor colour = Qt::black;
    int paints = 0;
    Swatch() { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), colour);
    }
};

// A fade's frames copy the picture taken as it began: the page is painted once, a live part
// anew each frame, a widget a key reached once more, and everything again after a resize.
TEST_F(MotionTest, AFadesFramesCopyOnePictureRepaintingOnlyWhatChanges) {
    QWidget parent;
    parent.resize(120, 80);
    auto* page = new QWidget;
    auto* still = new Swatch;
    auto* live = new Swatch;
    auto* field = new QLineEdit;
    still->setParent(page);
    live->setParent(page);
    field->setParent(page);
    // The swatches and the field do not overlap, so a repaint of one area cannot touch the others.
    live->move(30, 0);
    field->setGeometry(0, 40, 100, 30);
    auto* stack = new FadeIndexedStack(0, {new QWidget, page}, &parent);
    stack->setGeometry(parent.rect());
    parent.show();
    // Marked before the fade begins, so the first picture already knows which part to paint
    // afresh.
    engine::SubtreePicture::setLive(live, true);
    auto frame = [&parent] {
        QImage image(parent.size(), QImage::Format_ARGB32_Premultiplied);
        // The image starts black and no window background is drawn, so a colour in the result is
        // simply the page's colour times its opacity.
        image.fill(Qt::black);
        parent.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };

    stack->setIndex(1);
    EXPECT_EQ(still->paints, 1) << "the picture is taken as the fade begins";
    for (int i = 0; i < 4; ++i) {
        live->colour = QColor(60 * i, 0, 0);
        clock.advance(kFrame);
        const QImage shot = frame();
        // With i = 3 the swatch is 180 red, so an opacity of 0.5 would give 90. The pixel stays
        // inside the swatch, which is at most 6 lower than its place.
        EXPECT_NEAR(qRed(shot.pixel(40, 10)), 60 * i * stack->opacity(), 2) << "the live part as it is now";
    }
    EXPECT_EQ(still->paints, 1) << "frames copy the picture";
    EXPECT_GE(live->paints, 5);

    // The clock stands still between this frame and the next, so opacity and position are equal
    // and only the typed letter can make them differ.
    const QImage untyped = frame();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, QStringLiteral("W"));
    QCoreApplication::sendEvent(field, &key);
    ASSERT_EQ(field->text(), QStringLiteral("W"));
    // The field is drawn lower by the current rise, so the compared area moves down with it.
    const QRect fieldArea(0, 40 + int(stack->rise()), 100, 30);
    EXPECT_NE(frame().copy(fieldArea), untyped.copy(fieldArea)) << "the typed letter shows";
    EXPECT_EQ(still->paints, 1) << "only the field the key reached is painted again";
    // The size changes while the fade is still running, which makes the stored picture useless.
    stack->resize(110, 80);
    (void)frame();
    EXPECT_EQ(still->paints, 2) << "a new size is a new picture";

    // Four frames have already passed, so one more full duration ends the fade without an added
    // frame.
    clock.advance(FadeIndexedStack::kDuration);
    ASSERT_EQ(stack->progress(), 1);
    const int before = still->paints;
    (void)frame();
    EXPECT_EQ(still->paints, before + 1) << "at rest the real widgets paint";
    engine::SubtreePicture::setLive(live, false);
}

// A row's entrance ending inside a kept picture puts its content back in place: only the row's
// area is painted anew, the picture is not taken again.
TEST_F(MotionTest, AnEntranceEndingInsideAFadeKeepsThePicture) {
    QWidget parent;
    parent.resize(120, 80);
    auto* page = new QWidget;
    auto* still = new Swatch;
    still->setParent(page);
    auto* row = new FadeInOnce(square(Qt::blue), 0, 8, std::nullopt, page);
    row->setGeometry(40, 20, 40, 40);
    auto* faded = new FadedContent(page, &parent);
    faded->setGeometry(parent.rect());
    parent.show();
    // The opacity is set once and not animated, so the page stays a stored picture while the row
    // inside it moves.
    faded->setOpacity(0.5);
    const auto frame = [&parent] {
        QImage image(parent.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        parent.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    (void)frame();
    // Read after the first frame, when the picture exists; a later rise in the count means it was
    // taken again.
    const int taken = still->paints;
    clock.advance(FadeInOnce::kDuration + kFrame);
    ASSERT_EQ(row->progress(), 1);
    const QImage shot = frame();
    EXPECT_EQ(still->paints, taken) << "the row's own move took the whole picture again";
    // Blue at half opacity over black is 255 x 0.5, about 128.
    EXPECT_NEAR(qBlue(shot.pixel(60, 40)), 128, 3) << "the row in place, at the fade's opacity";
    // This point is 4 below the row's top edge, so it would be black if the square still stood
    // more than 4 too low.
    EXPECT_NEAR(qBlue(shot.pixel(60, 24)), 128, 3) << "risen all the way";
}

// Nobody sees motion in a hidden tab or window: it stands at its end, off the ticker.
TEST_F(MotionTest, HiddenEntrancesAndCountsEndAtOnce) {
    QWidget window;
    auto* count = new CountUpText(1250, [](double v) { return QString::number(v, 'f', 0); }, {}, &window);
    auto* entrance = new FadeInOnce(square(Qt::red), 0, 8, std::nullopt, &window);
    window.show();
    clock.advance(100ms);
    // Makes sure something is running, or the zero after hiding would mean nothing.
    ASSERT_GT(listening(), 0);
    window.hide();
    EXPECT_EQ(listening(), 0);
    EXPECT_EQ(count->shown(), 1250);
    EXPECT_EQ(entrance->progress(), 1);

    window.show();
    count->setValue(2000);
    // Hidden before the clock moves, so the new count ends without a single frame.
    window.hide();
    EXPECT_EQ(count->shown(), 2000) << "a new value while hidden";

    // This window gets no hide event, so the entrance cannot end the way it did above. It waits
    // for its first frame and ends there.
    QWidget neverShown;
    auto* unseen = new FadeInOnce(square(Qt::red), 0, 8, std::nullopt, &neverShown);
    EXPECT_EQ(unseen->progress(), 0);
    clock.advance(kFrame);
    EXPECT_EQ(unseen->progress(), 1) << "built in a tab not shown: it ends with its first frame";
    EXPECT_EQ(listening(), 0);
}

TEST_F(MotionTest, LoadingWidgetCentresDotsFortyPixelsWide) {
    LoadingWidget loading;
    loading.resize(300, 200);
    loading.show();
    EXPECT_EQ(loading.dots()->width(), 40);
    EXPECT_EQ(loading.dots()->color(), QColor::fromRgba(0xFF034F46));
    EXPECT_EQ(loading.dots()->geometry().center(), QRect(0, 0, 300, 200).center());
}

// The indicators at a fixed clock, against pictures checked by eye.
TEST_F(MotionTest, IndicatorsMatchReferenceRenderings) {
    VeskDots dots(std::nullopt, 10);
    VeskSkeleton bar(120, 12);
    dots.show();
    bar.show();
    // At 300 ms the third dot is at the bottom, where the first began, and the band's centre is at
    // -1.5 + 0.64, about -0.86.
    clock.advance(300ms);
    for (const auto& [name, widget] : {std::pair<QString, QWidget*>{"dots_300ms", &dots}, {"skeleton_300ms", &bar}}) {
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        // render() is asked for the children only and leaves the window background out, so the
        // picture needs a fixed ground to be comparable.
        image.fill(QColor::fromRgba(0xFFFAF9F6));
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        test::expectMatchesReference(image, name);
    }
}
