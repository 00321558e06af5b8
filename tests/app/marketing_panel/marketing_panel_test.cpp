// The sign-in marketing panel on the fake clock: the slides' turns and their timer, the
// showcase's cycle at the moments that matter, the code window's two lines, the mock pill's
// bars and dots, the dock (also with a logo that cannot load), frames only while shown, and
// renders of chosen moments against reference/*.png.
#include "app/glass/kit_test_support.h"

#include "app/view/auth/widgets/right_panel/auth_marketing_panel.h"
#include "app/view/auth/widgets/right_panel/components/app_showcase_carousel.h"
#include "support/reference_image.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include "support/mains/main_setup.h"
#include "support/test_fonts.h"

// The display fonts are registered once the application object exists, because Qt's font database
// needs one. Text in the rendered images depends on these fonts.
VESK_TEST_MAIN(.afterApplication = vesk::test::registerDisplayFonts);

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// The panel at the size it has on the 1120 x 760 sign-in screen: 11 of 19 parts of the width,
// below the 56 px title bar.
constexpr QSize kPanelSize{648, 704};

// Adds panel placing, jumps on the fake clock and off-screen rendering to the kit's fixture. Tests
// that need neither a window nor the clock use plain TEST and hand their times straight to the
// carousel.
class MarketingPanelTest : public test::KitTest {
protected:
    // The size is fixed after placing so that no layout can stretch the panel. The reference
    // images and the pixel positions in these tests hold for exactly 648 x 704.
    AuthMarketingPanel* placePanel() {
        auto* panel = place(new AuthMarketingPanel);
        panel->setFixedSize(kPanelSize);
        return panel;
    }

    // Moves the clock to `at` ms after the test began.
    void advanceTo(std::chrono::milliseconds at) { clock.advance(at - clock.now()); }

    // Paints the widget into an image of its logical size times `dpr`: at ratio 2 the panel gives
    // 1296 x 1408 pixels. Setting the ratio on the image lets the widget go on painting in logical
    // coordinates. The white fill comes first because a new QImage holds undefined pixels, and
    // translucent parts would blend with them.
    [[nodiscard]] static QImage render(QWidget* widget, double dpr = 1) {
        QImage image((QSizeF(widget->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::white);
        widget->render(&image);
        return image;
    }
};

void expectMatchesReference(const QImage& rendered, const QString& name) {
    EXPECT_TRUE(test::matchesReferenceImage(rendered, QStringLiteral("app/marketing_panel/reference/") + name));
}

// Within a step or two of `expected`: gradients round differently at the edge.
::testing::AssertionResult colorNear(const QImage& image, QPoint at, QRgb expected) {
    // QImage::pixel counts device pixels, so `at` equals a widget position only for images of
    // ratio 1. Alpha is left out of the comparison, which is why the expected colours can be
    // written as plain 0xRRGGBB.
    const QRgb got = image.pixel(at);
    // The worst channel decides, not the sum: a pixel that is off by 2 in red, green and blue
    // still passes, while one that is off by 3 in blue alone fails.
    const int d = std::max({std::abs(qRed(got) - qRed(expected)), std::abs(qGreen(got) - qGreen(expected)),
                            std::abs(qBlue(got) - qBlue(expected))});
    if (d <= 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << at.x() << "," << at.y() << ": " << std::hex << got << " not "
                                         << expected;
}

// The expected curves are worked out here, apart from the carousel's own code. Half-way, easing
// out has reached 1 - 0.125 = 0.875 and easing in 0.125.
double easeOutCubic(double t) { return 1 - std::pow(1 - t, 3); }
double easeInCubic(double t) { return t * t * t; }

// One round lasts 36 s: the headline for 8 s, then the showcase for 28 s. Each turn is looked at 1
// ms before it is due and again on the millisecond, so a timer that drifts by even 1 ms fails.
// Three rounds show that the delays do not add up to an error over time.
TEST_F(MarketingPanelTest, SlidesTakeTurnsOfEightAndTwentyEightSeconds) {
    auto* panel = placePanel();
    EXPECT_EQ(panel->slide(), 0);
    EXPECT_TRUE(panel->slideTimerPending());
    EXPECT_EQ(panel->carousel(), nullptr);

    std::chrono::milliseconds at{0};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        advanceTo(at + 7999ms);
        EXPECT_EQ(panel->slide(), 0);
        advanceTo(at + 8000ms);
        EXPECT_EQ(panel->slide(), 1);
        ASSERT_NE(panel->carousel(), nullptr);
        // A `t` of 0 at the turn means the carousel counts from this moment and not from the
        // panel's creation. In the second round that is 44 s on the clock, so a carousel kept from
        // the first round would show up here.
        EXPECT_EQ(panel->carousel()->frame(panel->carouselArea(), clock.now()).t, 0) << "the showcase starts anew";
        advanceTo(at + 8000ms + 27999ms);
        EXPECT_EQ(panel->slide(), 1);
        advanceTo(at + 36000ms);
        EXPECT_EQ(panel->slide(), 0);
        EXPECT_NE(panel->carousel(), nullptr) << "still fading out";
        // One frame interval is added to the switch's length, so that a ticker frame falls after
        // its end and the panel gets a chance to drop the carousel.
        advanceTo(at + 36000ms + AuthMarketingPanel::kSwitch + engine::AnimationTicker::kFrameInterval);
        EXPECT_EQ(panel->carousel(), nullptr) << "gone once the switch has ended";
        at += 36000ms;
    }
}

TEST_F(MarketingPanelTest, ThePanelGoneWithItsTimerPendingLeavesNothingToFire) {
    auto* panel = placePanel();
    advanceTo(3s);
    ASSERT_TRUE(panel->slideTimerPending());
    // Deleting the panel directly is allowed although it sits in the window: a QWidget takes
    // itself out of its parent when it is destroyed, so the window does not delete it a second
    // time.
    delete panel;
    runFor(0ms); // the ticker's last frame
    EXPECT_EQ(clock.pendingCount(), 0) << "a pending slide timer would call into the freed panel";
    // Going on to 40 s passes the turns at 8 s and 36 s, where a timer left behind would have run.
    advanceTo(40s);
}

TEST_F(MarketingPanelTest, FramesOnlyWhileShown) {
    auto* panel = placePanel();
    EXPECT_TRUE(panel->animating());
    panel->hide();
    EXPECT_FALSE(panel->animating());
    // With the panel hidden the shared ticker has no listener left at all, so it drives no frames
    // for anyone. The slide timer does not hang on the ticker, and the turn at 8 s still comes.
    EXPECT_EQ(engine::AnimationTicker::instance().listenerCount(), 0);
    advanceTo(8000ms);
    EXPECT_EQ(panel->slide(), 1) << "the turns go on while hidden";
    panel->show();
    EXPECT_TRUE(panel->animating());
}

// Checks the first app's cycle at its turning points. The window enters until 420 ms, text is
// typed between 1000 and 2900 ms, and leaving begins at 4180 ms. At 210 ms the entry is half done:
// opacity 0.875, offset 230 * 0.125 = 28.75 and rotation -0.055 * 0.125 = -0.006875. At 4390 ms,
// 210 ms into leaving, the opacity is 0.875 again and the offset -28.75, on the other side.
TEST(ShowcaseCycleTest, TheWindowEntersIsTypedIntoAndLeaves) {
    const QString text = showcaseApps()[0].text;
    // The number of typed characters is rounded to the nearest whole one, with halves going up:
    // half of a 41-character text would be 21 characters.
    const auto typedAt = [&](double fraction) { return text.left(int(std::lround(text.size() * fraction))); };
    struct Row {
        double t;
        double opacity;
        double offsetX;
        double rotation;
        QString visible;
        bool typing;
        bool listening;
    } rows[] = {
        {0, 0, 230, -0.055, QString(), false, false},
        {210, easeOutCubic(0.5), 230 * (1 - easeOutCubic(0.5)), -0.055 * (1 - easeOutCubic(0.5)), QString(), false,
         false},
        {1000, 1, 0, 0, QString(), false, true},
        {1950, 1, 0, 0, typedAt(0.5), true, true},
        {2900, 1, 0, 0, text, false, false},
        {4180, 1, 0, 0, text, false, false},
        {4390, 1 - easeInCubic(0.5), -230 * easeInCubic(0.5), -0.055 * easeInCubic(0.5), text, false, false},
    };
    // Begun at 0, so the clock times passed to frame() equal the time within the first cycle.
    const AppShowcaseCarousel carousel(0ms);
    const QRectF area(0, 0, 648, 560);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.t);
        const ShowcaseFrame f = carousel.frame(area, std::chrono::milliseconds(qint64(r.t)));
        EXPECT_EQ(f.appIndex, 0);
        EXPECT_NEAR(f.moment.opacity, r.opacity, 1e-9);
        EXPECT_NEAR(f.moment.offsetX, r.offsetX, 1e-9);
        EXPECT_NEAR(f.moment.rotation, r.rotation, 1e-9);
        EXPECT_EQ(f.moment.visibleText, r.visible);
        EXPECT_EQ(f.moment.typing, r.typing);
        EXPECT_EQ(f.moment.listening, r.listening);
        // The bars outlast the listening: it ends at 2900 ms, yet they stay visible until their
        // fade is over at 3120 ms. The row at 2900 ms is that case, with `listening` false and the
        // bars still shown.
        EXPECT_EQ(f.pillLook.barsOpacity > 0, r.listening || (r.t >= 2900 && r.t < 3120)) << "bars while listening";
        EXPECT_EQ(f.window.size(), QSizeF(400, 264));
        // The window's rectangle stays centred even at 0 ms, when the offset is 230. Shift and
        // rotation are handed out in `moment`, separate from the rectangle, and whoever paints the
        // frame has to apply them.
        EXPECT_EQ(f.window.center(), f.windowArea.center());
    }
    // The pill cross-fades over 220 ms each way.
    EXPECT_NEAR(carousel.frame(area, 530ms).pillLook.barsOpacity, 0.5, 1e-9);
    // Listening stops at 2900 ms, so 3010 ms is 110 of the 220 ms and the bars stand at one half.
    // On the way in, 530 ms is likewise 110 ms after the entry ends at 420 ms.
    EXPECT_NEAR(carousel.frame(area, 3010ms).pillLook.barsOpacity, 0.5, 1e-9);
}

// Follows the turns past the sixth app, so that the wrap back to the first is covered, and looks
// at the dock before, during and after its highlight moves.
TEST(ShowcaseCycleTest, EachCycleMovesToTheNextAppAndTheDockFollows) {
    const AppShowcaseCarousel carousel(1000ms); // began a second into the clock
    const QRectF area(0, 0, 648, 560);
    const ShowcaseFrame first = carousel.frame(area, 1000ms);
    // The very first cycle has no app before it to take the highlight from, so the first logo is
    // at full scale at once. In later cycles the scale has to grow from 1.
    EXPECT_DOUBLE_EQ(first.dock.items[0].scale, 1.1) << "the first app starts highlighted";
    EXPECT_DOUBLE_EQ(first.dock.items[0].dotOpacity, 1);

    for (int cycle = 1; cycle <= 7; ++cycle) {
        SCOPED_TRACE(cycle);
        const auto start = 1000ms + cycle * AppShowcaseCarousel::kCycle;
        // Adding 5 is one step back modulo 6. In cycle 6 the current app is 0 and the previous one
        // 11 % 6 = 5; in cycle 7 they are 1 and 0.
        const int current = cycle % 6, previous = (cycle + 5) % 6;
        const ShowcaseFrame begin = carousel.frame(area, start);
        EXPECT_EQ(begin.appIndex, current);
        EXPECT_EQ(begin.t, 0);
        EXPECT_EQ(begin.moment.visibleText, QString()) << "the next app starts empty";
        EXPECT_DOUBLE_EQ(begin.dock.items[size_t(current)].scale, 1);
        EXPECT_DOUBLE_EQ(begin.dock.items[size_t(previous)].scale, 1.1);

        // 160 ms is half of the 320 ms move, so the dot is half faded in. The scale is checked
        // just for having left 1, which leaves its curve open.
        const ShowcaseFrame mid = carousel.frame(area, start + 160ms);
        EXPECT_GT(mid.dock.items[size_t(current)].scale, 1);
        EXPECT_NEAR(mid.dock.items[size_t(current)].dotOpacity, 0.5, 1e-9);

        const ShowcaseFrame settled = carousel.frame(area, start + 320ms);
        for (int i = 0; i < 6; ++i) {
            EXPECT_DOUBLE_EQ(settled.dock.items[size_t(i)].scale, i == current ? 1.1 : 1.0) << i;
            EXPECT_DOUBLE_EQ(settled.dock.items[size_t(i)].dotOpacity, i == current ? 1.0 : 0.0) << i;
        }
    }
    // The dot sits 4 px below its logo, the logos 34 px wide and 10 px apart, on a centred dock.
    const DockLook& dock = first.dock;
    // These are floating-point rectangles, whose right() is left plus width, so the gap is exactly
    // 10; the integer QRect would be one off. The first logo is at scale 1.1 in this frame and the
    // gap still holds, so the rectangles do not include the scale.
    EXPECT_EQ(dock.items[1].logo.left() - dock.items[0].logo.right(), 10);
    EXPECT_EQ(dock.items[0].dot.top() - dock.items[0].logo.bottom(), 4);
    EXPECT_EQ(dock.panel.center().x(), area.center().x());
    EXPECT_EQ(first.pill.size(), QSizeF(74, 26));
    // The column is stacked without slack: the window's area, 14 px, the 26 px pill, 14 px, and
    // the dock, which ends at the bottom of the whole area.
    EXPECT_EQ(first.pill.top() - first.windowArea.bottom(), 14);
    EXPECT_EQ(dock.panel.top() - first.pill.bottom(), 14);
    EXPECT_EQ(dock.panel.bottom(), area.bottom());
}

TEST(ShowcaseCycleTest, TheCodeWindowShowsExactlyTwoLines) {
    struct Row {
        const char* visible;
        bool typing;
        const char* first;
        const char* second;
        int caretLine;
    } rows[] = {
        {"// one\n// two\n// three", true, "// one", "// two", 1},
        {"// one\n// two\n// three", false, "// one", "// two", -1},
        {"// only one", true, "// only one", "", 0},
        {"// only one", false, "// only one", "", -1},
        {"// one\n", true, "// one", "", 1},
        {"", false, "", "", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.visible);
        const CodeLines lines = codeWindowLines(QString::fromUtf8(r.visible), r.typing);
        EXPECT_EQ(lines.first, QString::fromUtf8(r.first));
        EXPECT_EQ(lines.second, QString::fromUtf8(r.second));
        EXPECT_EQ(lines.caretLine, r.caretLine);
    }
}

// Each bar follows a triangle wave between 3 and 21 px, or 3 and 14 px when compact, shifted per
// bar. Bar 1 starts 0.3 into the loop, so at phase 0.25 it is at 0.55: 3 + 18 * 2 * 0.45 = 19.2.
// Bar 5 starts at 0.8 and wraps to 0.05, which gives 3 + 18 * 0.1 = 4.8.
TEST(MockPillTest, BarsAndDotsFollowTheLoop) {
    struct Row {
        bool compact;
        double phase;
        double bar0, bar1, bar5; // heights
        double dot0, dot1;       // opacities
    } rows[] = {
        {false, 0.0, 3, 3 + 18 * 0.6, 3 + 18 * 0.4, 1.0, 0.42},
        {false, 0.25, 3 + 18 * 0.5, 3 + 18 * (2 * (1 - 0.55)), 3 + 18 * 2 * 0.05, 0.42, 0.42 + 0.58 * (1 - 0.15 / 0.22)},
        {true, 0.0, 3, 3 + 11 * 0.6, 3 + 11 * 0.4, 1.0, 0.42},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.phase);
        const MockPillLook look = mockPillLook(r.compact, 1, r.phase);
        EXPECT_EQ(look.size, r.compact ? QSizeF(74, 26) : QSizeF(118, 42));
        ASSERT_EQ(look.bars.size(), 7u);
        ASSERT_EQ(look.dots.size(), 10u);
        EXPECT_NEAR(look.bars[0].height(), r.bar0, 1e-9);
        EXPECT_NEAR(look.bars[1].height(), r.bar1, 1e-9);
        EXPECT_NEAR(look.bars[5].height(), r.bar5, 1e-9);
        // A dot is at full opacity when the phase reaches it and falls back to 0.42 within 0.22 of
        // the loop. Dot 1 peaks at 0.1, so at phase 0.25 it is 0.15 past: 0.42 + 0.58 * (1 - 0.15
        // / 0.22), about 0.60. At phase 0 it is still at 0.42, since the glow trails behind and
        // does not run ahead.
        EXPECT_NEAR(look.dots[0].opacity, r.dot0, 1e-9);
        EXPECT_NEAR(look.dots[1].opacity, r.dot1, 1e-9);
        EXPECT_NEAR(look.bars[0].width(), r.compact ? 2.2 : 3, 1e-9);
        EXPECT_NEAR(look.dots[0].rect.width(), r.compact ? 2.6 : 3.6, 1e-9);
        // Bars grow up and down from the pill's middle line, whatever their height.
        EXPECT_NEAR(look.bars[0].center().y(), look.size.height() / 2, 1e-9);
    }
    // The highlight runs along the dots once per loop.
    for (int i = 0; i < 10; ++i) {
        // With ten dots, phase i / 10 is the moment the highlight reaches dot i. At 0.3 dot 3 has
        // opacity 1 while dot 2, reached 0.1 earlier, is down to about 0.74, so the brightest one
        // is clear.
        const MockPillLook look = mockPillLook(false, 0, i / 10.0);
        const auto brightest = std::max_element(look.dots.begin(), look.dots.end(),
                                                [](const auto& a, const auto& b) { return a.opacity < b.opacity; });
        EXPECT_EQ(brightest - look.dots.begin(), i);
    }
}

TEST_F(MarketingPanelTest, ALogoThatCannotLoadIsAGreySquareAndTheShowcaseGoesOn) {
    // The path is changed in this test's own vector, so other tests still get the real list.
    std::vector<ShowcaseApp> apps = showcaseApps();
    apps[2].logo = QStringLiteral("icons/no-such-logo.svg");
    const AppShowcaseCarousel carousel(0ms, apps);
    const QRectF area(QPointF(0, 0), QSizeF(kPanelSize.width(), 560));
    // Two whole cycles bring the third app's turn, and 1950 ms into it half of its text is typed.
    const ShowcaseFrame f = carousel.frame(area, 2 * AppShowcaseCarousel::kCycle + 1950ms);
    EXPECT_EQ(f.appIndex, 2) << "the missing logo's app still gets its turn";
    EXPECT_FALSE(f.moment.visibleText.isEmpty());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.dock.items[size_t(i)].loaded, i != 2) << i;

    QImage image(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block destroys the painter, and so finishes the painting, before the image is
        // read.
        QPainter p(&image);
        carousel.paint(p, area, 2 * AppShowcaseCarousel::kCycle + 1950ms);
    }
    const QRectF logo = f.dock.items[2].logo;
    EXPECT_TRUE(colorNear(image, logo.center().toPoint(), 0xE3E3E3)) << "grey square";
    // The neighbour's logo did load. Its centre must differ from the grey, or the check above
    // would prove nothing about the missing one.
    EXPECT_FALSE(colorNear(image, f.dock.items[1].logo.center().toPoint(), 0xE3E3E3));
    expectMatchesReference(image, QStringLiteral("showcase_missing_logo"));
}

TEST_F(MarketingPanelTest, RendersAtChosenMoments) {
    auto* panel = placePanel();
    // The showcase begins at 8000 ms, so its rows are that plus whole cycles plus a moment within
    // the cycle. For example, four cycles plus 2500 ms is the fifth app while it is typed into,
    // and five cycles plus 4390 ms is the sixth when it is half-way out.
    struct Row {
        std::chrono::milliseconds at;
        const char* name;
    } rows[] = {
        {1000ms, "speak_slide"},
        {8000ms + 260ms, "slides_switching"},
        {8000ms + 210ms, "showcase_entering_while_slides_switch"},
        {8000ms + 1950ms, "showcase_chat_typing"},
        {8000ms + AppShowcaseCarousel::kCycle + 2900ms, "showcase_mail_typed"},
        {8000ms + 4 * AppShowcaseCarousel::kCycle + 2500ms, "showcase_code_typing"},
        {8000ms + 5 * AppShowcaseCarousel::kCycle + 4390ms, "showcase_document_leaving"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        advanceTo(r.at);
        const QImage image = render(panel);
        expectMatchesReference(image, QString::fromLatin1(r.name));
        if (r.at == 1000ms) {
            // The gradient runs from the top-right to the bottom-left corner; a 1 px line on the left edge.
            EXPECT_TRUE(colorNear(image, QPoint(kPanelSize.width() - 1, 0), 0xFFFDF0));
            // Taken at x = 1, because column 0 belongs to the edge line and would not show the
            // gradient.
            EXPECT_TRUE(colorNear(image, QPoint(1, kPanelSize.height() - 1), 0xEFE9EE));
            EXPECT_TRUE(colorNear(image, QPoint(0, 300), 0xE8E8E8));
        }
    }
    advanceTo(8000ms + 1950ms + 6 * AppShowcaseCarousel::kCycle);
    expectMatchesReference(render(panel, 2), QStringLiteral("showcase_chat_typing_2x"));
}

// The largest channel difference between two images of one size.
int worstDifference(const QImage& a, const QImage& b) {
    // Both images are brought to one 32-bit format without premultiplied alpha, so that a scan
    // line can be read as QRgb values. The loops run over the first image's size, so the second
    // must be no smaller.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            worst = std::max({worst, std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                              std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
    }
    return worst;
}

// A screen that repaints only what the showcase says changed each frame (as the panel asks,
// a frame on) must show what one whole paint of that moment shows: the window while it moves,
// is typed into and leaves, the pill, the dock's highlight, and the next app's turn.
TEST(ShowcasePaintTest, RepaintingOnlyWhatChangedShowsTheWholeFrame) {
    const QRectF area(0, 0, 648, 560);
    const QColor ground = QColor::fromRgb(0xF4F1E5);
    for (const double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const AppShowcaseCarousel live(0ms);
        QImage screen((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        screen.setDevicePixelRatio(dpr);
        screen.fill(ground);
        {
            QPainter p(&screen);
            // One whole paint at 0 ms is the starting point. From here on `screen` is never
            // painted whole again, so whatever a changed region misses stays visible as a
            // leftover.
            live.paint(p, area, 0ms);
        }
        int checked = 0;
        for (auto at = 16ms; at <= AppShowcaseCarousel::kCycle + 500ms; at += 16ms) {
            // The region spans from the frame before to the frame after, so it has to cover both
            // where the moving parts were and where they are now.
            const QRegion changed = live.changed(area, at - 16ms, at + 16ms);
            {
                QPainter p(&screen);
                p.setClipRegion(changed);
                // The old content is wiped within the clip first. Without this, translucent and
                // antialiased pixels would pile up from frame to frame.
                p.fillRect(area, ground);
                live.paint(p, area, at);
            }
            // Every 13th frame, 208 ms apart, is compared with a whole paint. The frames between
            // still paint into `screen`, and their leftovers remain until something covers them.
            if ((at.count() / 16) % 13 != 0) continue;
            SCOPED_TRACE(at.count());
            // A new carousel has painted nothing yet, so nothing that `live` may keep between
            // paints can slip into the picture it is compared with.
            const AppShowcaseCarousel fresh(0ms);
            QImage whole(screen.size(), QImage::Format_ARGB32_Premultiplied);
            whole.setDevicePixelRatio(dpr);
            whole.fill(ground);
            {
                QPainter p(&whole);
                fresh.paint(p, area, at);
            }
            ASSERT_LE(worstDifference(screen, whole), 2) << at.count() << " ms at ratio " << dpr;
            ++checked;
        }
        // Guards against a loop that compares too little: 21 comparisons need it to reach 21 * 208
        // = 4368 ms.
        EXPECT_GT(checked, 20);
    }
}

TEST_F(MarketingPanelTest, FramesLeaveTheCornerOfTheSpeakerButtonAlone) {
    window->resize(kPanelSize + QSize(80, 80)); // the whole panel on screen
    auto* panel = placePanel();
    QCoreApplication::processEvents(); // the window exposed
    // Collects the regions of the panel's paint events. Returning false passes each event on, so
    // the panel paints as usual. The filter can be a local object, since Qt drops a destroyed
    // filter from the object it watched.
    struct Paints : QObject {
        QRegion painted;
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                painted += static_cast<QPaintEvent*>(event)->region();
                ++count;
            }
            return false;
        }
    } paints;
    panel->installEventFilter(&paints);
    // The guide's mute button stands 16 px from the screen's bottom-right corner, over the panel's.
    const QRect corner(kPanelSize.width() - 72, kPanelSize.height() - 72, 72, 72);
    qint64 headlineArea = 0;
    for (auto at = 16ms; at <= 8000ms + 2 * AppShowcaseCarousel::kCycle; at += 16ms) {
        paints.painted = QRegion();
        advanceTo(at);
        // An update only queues a paint. Sending the queued events here brings this frame's paint
        // to the filter before its region is measured.
        QCoreApplication::sendPostedEvents();
        ASSERT_FALSE(paints.painted.intersects(corner)) << at.count() << " ms";
        qint64 area = 0;
        // The rectangles of a QRegion do not overlap, so their areas can simply be added.
        for (const QRect& r : paints.painted) area += qint64(r.width()) * r.height();
        if (at < 8000ms) headlineArea = std::max(headlineArea, area);
        // Typed out, the window rests: only the pill's dots move.
        const auto t = (at - 8000ms) % AppShowcaseCarousel::kCycle;
        // Before 8000 ms the remainder is negative or zero, hence the first condition. The span
        // from 3200 to 4100 ms lies between the end of the bars' fade at 3120 and the start of
        // leaving at 4180. The limit of 2400 px leaves a little room around the 74 x 26 pill.
        if (at > 8000ms && t > 3200ms && t < 4100ms) EXPECT_LE(area, 80 * 30) << at.count() << " ms";
    }
    // A panel that never painted would pass the corner check as well, so at least one paint is
    // required.
    EXPECT_GT(paints.count, 0);
    EXPECT_LT(headlineArea, 200 * 100) << "the headline slide's frames paint its pill only";
}

TEST(ShowcaseWindowsTest, EveryWindowEmptyAndFull) {
    const QSizeF size = AppShowcaseCarousel::kWindowSize;
    // The sheet has two columns, empty and full, and six rows. The extra 30 and 70 px are the 10
    // px gaps: three across and seven down. A seventh app would be painted below the sheet's edge.
    QImage sheet(QSize(int(size.width() * 2 + 30), int(size.height() * 6 + 70)), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor::fromRgb(0xF0F0F0));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    for (size_t i = 0; i < showcaseApps().size(); ++i) {
        for (int full = 0; full < 2; ++full) {
            const QRectF box(QPointF(10 + full * (size.width() + 10), 10 + double(i) * (size.height() + 10)), size);
            p.save();
            // The clip keeps each window inside its own cell. It and whatever else the window's
            // painting sets are undone by restore() before the next cell.
            p.setClipRect(box);
            p.fillRect(box, Qt::white);
            const ShowcaseApp& app = showcaseApps()[i];
            paintShowcaseWindow(p, box, app.window, full ? app.text : QString(), false);
            p.restore();
        }
    }
    // The painter lives until the end of the test, so it is ended by hand before the sheet is
    // compared.
    p.end();
    expectMatchesReference(sheet, QStringLiteral("showcase_windows"));
}

} // namespace
