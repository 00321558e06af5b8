// The brand mark's drawing for any state, the typed caption line and the blinking cursor.
#include "host/voice_intro/intro_controls.h"
#include "host/voice_intro/vesk_mark_view.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vesk::host;
using namespace std::chrono_literals;

namespace {

MarkState drawn(double draw, double fold = 0, double flight = 0, std::array<double, 3> levels = {0, 0, 0}) {
    MarkState s;
    s.visible = true;
    s.draw = draw;
    s.fold = fold;
    s.flight = flight;
    s.levels = levels;
    return s;
}

constexpr double U = MarkGeometry::unit;

} // namespace

TEST(VeskMarkViewTest, TheTallestBarIsExactly76Points) {
    const MarkLayout m = VeskMarkView::layout(drawn(1), {0, 380});
    EXPECT_NEAR(U, 19.65856182100362, 1e-12);
    EXPECT_NEAR(m.bars[1].rect.height(), 76, 1e-9);
    EXPECT_NEAR(m.bars[0].rect.height(), 2.902 * U, 1e-9);
    // Unfolded each bar is a leaf: two opposite corners round, two square.
    EXPECT_EQ(m.bars[0].shape.radii[0], 0);
    EXPECT_NEAR(m.bars[0].shape.radii[1], 0.955 * U, 1e-9);
    EXPECT_NEAR(m.bars[0].rect.width(), U, 1e-9);
    // The box is 3.571 units wide, centred on the mark's centre.
    EXPECT_NEAR(m.bars[0].rect.left(), -1.7855 * U, 1e-9);
    EXPECT_NEAR(m.bars[2].rect.right(), (3.5714 - 1.7855) * U, 1e-9);
    EXPECT_NEAR(m.bars[1].rect.top(), -1.933 * U, 1e-9);
}

TEST(VeskMarkViewTest, BarsDrawInOneAfterAnother) {
    struct Row {
        double draw;
        std::array<double, 3> heightShare; // of each bar's full height
    };
    const auto s = [](double d) { return introSmoothstep(d); };
    const Row rows[] = {
        {0.0, {0, 0, 0}},
        {0.1, {s(0.1 / 0.68), 0, 0}}, // only bar 0 has started
        {0.5, {s(0.5 / 0.68), s(0.34 / 0.68), s(0.18 / 0.68)}},
        {0.9, {1, 1, s(0.58 / 0.68)}}, // bars 0 and 1 complete, bar 2 nearly
        {1.0, {1, 1, 1}},
    };
    for (const Row& row : rows) {
        const MarkLayout m = VeskMarkView::layout(drawn(row.draw), {});
        for (size_t i = 0; i < 3; ++i) {
            const double full = MarkGeometry::bars[i].height * U;
            EXPECT_NEAR(m.bars[i].rect.height(), std::max(0.1, full * row.heightShare[i]), 1e-9)
                << "draw " << row.draw << " bar " << i;
        }
    }
    EXPECT_GT(introSmoothstep(0.58 / 0.68), 0.9);
    // Bar 0 grows down from its top, bar 2 up from its bottom, bar 1 about its middle.
    const MarkLayout half = VeskMarkView::layout(drawn(0.5), {});
    EXPECT_NEAR(half.bars[0].rect.top(), -1.933 * U, 1e-9);
    EXPECT_NEAR(half.bars[2].rect.bottom(), (0.839 + 3.026 - 1.933) * U, 1e-9);
    EXPECT_NEAR(half.bars[1].rect.center().y(), 0, 1e-9);
}

TEST(VeskMarkViewTest, LoudnessShortensABarAboutItsMiddle) {
    const MarkLayout m = VeskMarkView::layout(drawn(1, 0, 0, {0, 1, 0}), {});
    EXPECT_NEAR(m.bars[1].rect.height(), 0.58 * 76, 1e-9);
    EXPECT_NEAR(m.bars[1].rect.center().y(), 0, 1e-9);
    EXPECT_NEAR(m.bars[0].rect.height(), 2.902 * U, 1e-9);
}

TEST(VeskMarkViewTest, FoldingMakesTheWordmarksCursor) {
    const MarkLayout folded = VeskMarkView::layout(drawn(1, 1), {0, 380});
    EXPECT_NEAR(folded.bars[1].rect.width(), 5, 1e-9);
    EXPECT_NEAR(folded.bars[1].rect.height(), 72, 1e-9);
    EXPECT_NEAR(folded.bars[1].rect.center().x(), 0, 1e-9);
    EXPECT_NEAR(folded.bars[1].rect.center().y(), 0, 1e-9);
    EXPECT_EQ(folded.bars[1].opacity, 1);
    EXPECT_EQ(folded.bars[0].opacity, 0);
    EXPECT_EQ(folded.bars[2].opacity, 0);
    EXPECT_NEAR(folded.bars[1].shape.radii[0], 2.5, 1e-9);
    EXPECT_NEAR(folded.bars[1].shape.radii[1], 2.5, 1e-9);
    // Where the wordmark sits: 26 points above the window's centre.
    EXPECT_EQ(folded.offset, QPointF(0, -26));
    EXPECT_EQ(folded.scale, 1);

    const MarkLayout half = VeskMarkView::layout(drawn(1, 0.5), {});
    EXPECT_NEAR(half.bars[0].opacity, 0.5, 1e-12);
    EXPECT_NEAR(half.bars[2].opacity, 0.5, 1e-12);
}

TEST(VeskMarkViewTest, TheFlightCurvesDownIntoThePill) {
    struct Place {
        double flight;
        QPointF offset;
        double scale;
    };
    // The pill straight below the centre; the curve swings out 90 points to its right.
    const Place places[] = {{0, {0, -26}, 1}, {0.5, {45, 136.4}, 1 - 0.881578947368421 * 0.5}, {1, {0, 380}, 9.0 / 76}};
    for (const Place& row : places) {
        const MarkLayout m = VeskMarkView::layout(drawn(1, 0, row.flight), {0, 380});
        EXPECT_NEAR(m.offset.x(), row.offset.x(), 1e-9) << row.flight;
        EXPECT_NEAR(m.offset.y(), row.offset.y(), 1e-9) << row.flight;
        EXPECT_NEAR(m.scale, row.scale, 1e-9) << row.flight;
    }
    EXPECT_NEAR(VeskMarkView::layout(drawn(1, 0, 0.5), {0, 380}).scale, 0.559, 1e-3);
    // It vanishes over the last 8 % of the flight.
    const std::pair<double, double> fades[] = {{0, 1}, {0.92, 1}, {0.96, 0.5}, {1, 0}};
    for (const auto& [flight, opacity] : fades)
        EXPECT_NEAR(VeskMarkView::layout(drawn(1, 0, flight), {0, 380}).opacity, opacity, 1e-9) << flight;
}

TEST(BarShapeTest, RadiiAreCappedAtHalfTheHeightAndTheWidth) {
    const QRectF rect(10, 20, 8, 30);
    const QPainterPath wide = BarShape{{100, 100, 100, 100}}.path(rect);
    EXPECT_NEAR(wide.boundingRect().left(), rect.left(), 1e-6);
    EXPECT_NEAR(wide.boundingRect().bottom(), rect.bottom(), 1e-6);
    // Capped at the width (8): the top corners' arcs meet the sides below y 20 + 8.
    EXPECT_TRUE(wide.contains(QPointF(14, 35)));
    EXPECT_FALSE(wide.contains(QPointF(10.3, 20.3)));
    const QPainterPath square = BarShape{{0, 0, 0, 0}}.path(rect);
    EXPECT_TRUE(square.contains(QPointF(10.2, 20.2)));
    EXPECT_NEAR(square.boundingRect().width(), 8, 1e-6);
}

TEST(TypedLineTest, RevealsWholeCharactersWithTheBarOnlyOnTheCurrentLine) {
    const qint64 all = std::numeric_limits<qint64>::max();
    const QString emoji = QString::fromUtf8("Hi \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD!"); // waving hand, skin tone
    const QString accent = QString::fromUtf8("Ce\xCC\x81line"); // e with a combining acute
    struct Row {
        QString text;
        qint64 typed;
        bool current;
        QString shown;
        bool bar;
    };
    const Row rows[] = {
        {QStringLiteral("Hello"), all, true, QStringLiteral("Hello"), false},
        {QStringLiteral("Hello"), 9, true, QStringLiteral("Hello"), false},
        {QStringLiteral("Hello"), 0, true, QString(), true},
        {QStringLiteral("Hello"), 2, true, QStringLiteral("He"), true},
        {QStringLiteral("Hello"), 2, false, QStringLiteral("He"), false},
        {emoji, 4, true, emoji.left(emoji.size() - 1), true}, // the waving hand and its tone are one
        {emoji, 3, true, QStringLiteral("Hi "), true},
        {accent, 2, true, QString::fromUtf8("Ce\xCC\x81"), true},
    };
    for (const Row& row : rows) {
        const TypedLine::Runs r = TypedLine::runs(row.text, row.typed, row.current);
        EXPECT_EQ(r.shown, row.shown) << row.text.toStdString() << " " << row.typed;
        EXPECT_EQ(r.bar, row.bar) << row.text.toStdString() << " " << row.typed;
        EXPECT_EQ(r.shown + r.rest, row.text);
    }
    // The rest is laid out too: a line takes its final size from the first character on.
    EXPECT_EQ(TypedLine::measure(QStringLiteral("Hello there"), 0, false, 720),
              TypedLine::measure(QStringLiteral("Hello there"), all, false, 720));
}

TEST(CursorBlinkTest, BlinksFromOpaqueAtEachStartAndStopsSteady) {
    CursorBlink c;
    c.setBlinking(true, 1000ms); // created blinking: starts at once
    EXPECT_EQ(c.opacity(1000ms), 1);
    EXPECT_NEAR(c.opacity(1275ms), 0.5, 1e-9);
    EXPECT_EQ(c.opacity(1550ms), 0);
    EXPECT_EQ(c.opacity(2100ms), 1);
    c.setBlinking(true, 2300ms); // no change: no restart
    EXPECT_EQ(c.opacity(2650ms), 0);
    c.setBlinking(false, 2400ms); // mid-blink: opaque from then on
    EXPECT_EQ(c.opacity(2400ms), 1);
    EXPECT_EQ(c.opacity(2700ms), 1);
    c.setBlinking(true, 3000ms);
    EXPECT_EQ(c.opacity(3000ms), 1);
    EXPECT_EQ(c.opacity(3550ms), 0);
}
