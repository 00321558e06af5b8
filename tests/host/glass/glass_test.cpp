// The host's glass: the layers' plan for a size and state, the shapes and gradient helpers,
// the named recipes against reference renders, and the glass button's animations on the
// fake clock.
#include "host/glass/glass_button.h"
#include "host/glass/glass_layers.h"
#include "host/glass/glass_recipe.h"
#include "host/glass/glass_shapes.h"

#include "engine/fake_scheduler.h"
#include "engine/outer_layer.h"
#include "support/reference_image.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>

using namespace std::chrono_literals;
using namespace vesk;
using host::GlassLayers;
using host::GlassRecipe;

namespace {

// The tests climb from numbers to pixels to behaviour. The first ones ask for a plan and compare
// its values without painting, with hover and focus given as amounts from 0 to 1. The shape and
// gradient helpers are then probed with single points and pixels, and whole recipes are painted
// into an image and compared with stored references. The last test sends events to a real button
// and advances a fake scheduler by hand, so each animated value is read at a known time.
GlassLayers::Plan planOf(const GlassRecipe& recipe, QSizeF size, std::optional<double> radius, double em, double hover,
                         double focus = 0) {
    return GlassLayers::plan(recipe, size, {radius, em, hover, focus});
}

} // namespace

// Without a radius the plan takes half the shorter side, so 22 by 22 gives 11 and 200 by 40 gives
// 20. The rim is em / 16, held between 1 and 4.
TEST(GlassLayersTest, RadiusAndRimFollowSizeAndEm) {
    const auto& r = GlassRecipe::button();
    EXPECT_DOUBLE_EQ(planOf(r, {22, 22}, std::nullopt, 11, 0).radius, 11) << "a circle";
    EXPECT_DOUBLE_EQ(planOf(r, {22, 22}, std::nullopt, 11, 0).rimWidth, 1) << "11 / 16 is raised to 1";
    EXPECT_DOUBLE_EQ(planOf(r, {22, 22}, std::nullopt, 80, 0).rimWidth, 4) << "80 / 16 is lowered to 4";
    // 32 / 16 is 2, inside the limits, so it passes unchanged.
    EXPECT_DOUBLE_EQ(planOf(r, {22, 22}, std::nullopt, 32, 0).rimWidth, 2);
    // A given radius is kept as long as it fits: 12 is below the 20 that half the height allows.
    EXPECT_DOUBLE_EQ(planOf(r, {200, 40}, 12.0, 16, 0).radius, 12);
    EXPECT_DOUBLE_EQ(planOf(r, {200, 40}, 50.0, 16, 0).radius, 20) << "never past half the shorter side";
    EXPECT_DOUBLE_EQ(planOf(r, {200, 40}, std::nullopt, 16, 0).radius, 20) << "a capsule";
}

// Hover blends each number of the drop between two forms, while the drop's two colours are faded
// against each other by opacity.
TEST(GlassLayersTest, HoverMovesTheDropToItsHoverFormAndTurnsTheRim) {
    const auto& r = GlassRecipe::button();
    const auto rest = planOf(r, {120, 36}, std::nullopt, 16, 0);
    const auto hover = planOf(r, {120, 36}, std::nullopt, 16, 1);
    ASSERT_TRUE(rest.drop && hover.drop);
    EXPECT_DOUBLE_EQ(rest.drop->dy, 4);
    EXPECT_DOUBLE_EQ(hover.drop->dy, 2.4);
    EXPECT_DOUBLE_EQ(hover.drop->blur, 0.8);
    EXPECT_DOUBLE_EQ(hover.drop->spread, -1.6);
    EXPECT_DOUBLE_EQ(hover.restDropOpacity, 0);
    EXPECT_DOUBLE_EQ(hover.hoverDropOpacity, 1);
    EXPECT_EQ(hover.hoverDropColor, r.dropHover->color);
    // Halfway between 4 at rest and 2.4 hovered is 3.2. The tolerance allows for rounding in the
    // blend.
    EXPECT_NEAR(planOf(r, {120, 36}, std::nullopt, 16, 0.5).drop->dy, 3.2, 1e-9);
    EXPECT_DOUBLE_EQ(rest.ringStartDegrees, -165);
    // The rim turns by 50 degrees on hover, and the next check shows that focus alone turns it
    // just as far.
    EXPECT_DOUBLE_EQ(hover.ringStartDegrees, -215);
    EXPECT_DOUBLE_EQ(planOf(r, {120, 36}, std::nullopt, 16, 0, 1).ringStartDegrees, -215);
    // Hover takes 0.025 off the scale and the fourth value, when 1, a further 0.03, which gives
    // 0.945. This state has five values, one more than the plan's, so focus comes last here and
    // fourth there.
    EXPECT_DOUBLE_EQ(host::GlassModifier::scale({std::nullopt, 16, 1, 0, 0}), 0.975);
    EXPECT_DOUBLE_EQ(host::GlassModifier::scale({std::nullopt, 16, 1, 1, 0}), 0.945);
    EXPECT_DOUBLE_EQ(host::GlassModifier::scale({std::nullopt, 16, 0, 0, 1}), 1) << "focus does not scale";

    // The text field has no hover forms: only the rim's angle changes.
    const auto& field = GlassRecipe::field();
    const auto fieldRest = planOf(field, {200, 36}, 10.0, 16, 0);
    const auto fieldHover = planOf(field, {200, 36}, 10.0, 16, 1);
    EXPECT_DOUBLE_EQ(fieldHover.drop->dy, fieldRest.drop->dy);
    EXPECT_DOUBLE_EQ(fieldHover.drop->blur, fieldRest.drop->blur);
    // With no hover colour of its own the recipe falls back to the rest colour, so fading from one
    // to the other changes nothing.
    EXPECT_EQ(fieldHover.hoverDropColor, fieldRest.restDropColor);
    EXPECT_FALSE(fieldRest.halo);
    EXPECT_FALSE(fieldRest.sheen);
    EXPECT_EQ(fieldHover.hoverGlow->spread, field.glow->spread) << "hovering keeps the rest glow";
    EXPECT_NE(fieldHover.ringStartDegrees, fieldRest.ringStartDegrees);

    // The ring is planned as soon as focus is above zero, so it is already there while focus is
    // still fading in.
    EXPECT_TRUE(planOf(r, {120, 36}, std::nullopt, 16, 0, 0.5).focusRing);
    EXPECT_FALSE(planOf(r, {120, 36}, std::nullopt, 16, 0, 0).focusRing);
    EXPECT_TRUE(GlassRecipe::clear().sheen);
    EXPECT_FALSE(GlassRecipe::clearField().sheen);
    // The two clear recipes share their ink and differ in the sheen.
    EXPECT_EQ(GlassRecipe::clearField().ink, GlassRecipe::clear().ink);
}

TEST(GlassShapesTest, ShapesGradientsAndStops) {
    // An inset of 3 on both sides needs 6, and the rectangle has only 4.
    EXPECT_TRUE(host::GlassShape::path(QRectF(0, 0, 4, 4), 2, 3).isEmpty()) << "smaller than twice its inset";
    // A negative inset grows the shape: 3 on each side turns 40 by 20 into 46 by 26, starting at
    // -3.
    EXPECT_EQ(host::GlassShape::path(QRectF(0, 0, 40, 20), 8, -3).boundingRect(), QRectF(-3, -3, 46, 26));
    // This path is everything around the shape, so the shape's centre is outside it and a point to
    // its left is inside.
    const QPainterPath outside = host::GlassOutside::path(QRectF(0, 0, 40, 20), 10);
    EXPECT_FALSE(outside.contains(QPointF(20, 10)));
    EXPECT_TRUE(outside.contains(QPointF(-20, 10)));
    // A band 3 wide, shifted 2 down: 5 wide at the top, 1 at the bottom, 3 at the sides.
    const QPainterPath band = host::GlassInnerBand::path(QRectF(0, 0, 100, 40), 0, 2, 3);
    // Each pair of points lies half a unit on either side of an edge: the top edge at 5, the
    // bottom one at 39 and the left one at 3.
    EXPECT_TRUE(band.contains(QPointF(50, 4.5)));
    EXPECT_FALSE(band.contains(QPointF(50, 5.5)));
    EXPECT_TRUE(band.contains(QPointF(50, 39.5)));
    EXPECT_FALSE(band.contains(QPointF(50, 38.5)));
    EXPECT_TRUE(band.contains(QPointF(2.5, 20)));
    EXPECT_FALSE(band.contains(QPointF(3.5, 20)));

    struct Row {
        double angle;
        QPointF start, end;
    };
    // Points are fractions of the frame with y growing downwards, so angle 0 starts at the bottom
    // middle (0.5, 1) and ends at the top middle, as in CSS.
    const Row rows[] = {
        {0, {0.5, 1}, {0.5, 0}},   // up
        {90, {0, 0.5}, {1, 0.5}},  // right
        {180, {0.5, 0}, {0.5, 1}}, // down
        {45, {0, 1}, {1, 0}},      // corner to corner
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.angle);
        // The square frame matters for the 45 degree row: only there does that angle run exactly
        // from corner to corner.
        const auto pts = host::CSSGradient::points(row.angle, QRectF(0, 0, 100, 100), QSizeF(100, 100));
        EXPECT_NEAR(pts.start.x(), row.start.x(), 1e-9);
        EXPECT_NEAR(pts.start.y(), row.start.y(), 1e-9);
        EXPECT_NEAR(pts.end.x(), row.end.x(), 1e-9);
        EXPECT_NEAR(pts.end.y(), row.end.y(), 1e-9);
    }
    // The tint's −75 degrees runs from the lower right towards the upper left.
    const auto tint = host::CSSGradient::points(-75, QRectF(0, 0, 120, 36), QSizeF(120, 36));
    EXPECT_GT(tint.start.x(), tint.end.x());
    EXPECT_GT(tint.start.y(), tint.end.y());
    // The result is a point of the rectangle divided by the frame size. The right middle (10, 5)
    // over a frame counted as 1 by 1 stays (10, 5); a size of 0 would otherwise be a division by
    // zero.
    EXPECT_EQ(host::CSSGradient::points(90, QRectF(0, 0, 10, 10), QSizeF(0, 0)).end, QPointF(10, 5))
        << "frames below 1 count as 1";

    EXPECT_EQ(host::GlassPaint::stops({Qt::red}, {0, 0.5, 1}).size(), 1) << "the shorter list decides";
    EXPECT_EQ(host::GlassPaint::stops({Qt::red, Qt::blue, Qt::green}, {0, 0.5, 1}).size(), 3);

    // The sweep runs clockwise on screen: a quarter of the way round lies below the centre.
    QImage image(101, 101, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&image);
        p.fillRect(image.rect(),
                   host::GlassPaint::clockwiseAngular(
                       QPointF(50.5, 50.5), 0,
                       {{0, Qt::red}, {0.25, Qt::blue}, {0.5, Qt::red}, {0.75, Qt::green}, {1, Qt::red}}));
    }
    // Blue sits at a quarter and green at three quarters. Qt's own conical gradient runs
    // anticlockwise, which would swap the two and fail both checks.
    const QColor below = image.pixelColor(50, 95), above = image.pixelColor(50, 5);
    EXPECT_GT(below.blue(), 200);
    EXPECT_GT(above.green(), 200);
}

// Each strip shows one recipe three times, from left to right at rest, hovered and focused, so one
// reference image covers all its states.
TEST(GlassRenders, TheNamedRecipesAtRestHoveredAndFocused) {
    struct Row {
        const char* name;
        const GlassRecipe& recipe;
        QColor backdrop;
        std::optional<double> radius;
    };
    const Row rows[] = {
        {"glass_button", GlassRecipe::button(), QColor(214, 230, 224), std::nullopt},
        {"glass_frosted", GlassRecipe::frosted(), QColor(120, 160, 150), std::nullopt},
        {"glass_field", GlassRecipe::field(), QColor(214, 230, 224), 10.0},
        {"glass_clear", GlassRecipe::clear(), QColor(28, 44, 48), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QImage strip(3 * 150, 70, QImage::Format_ARGB32_Premultiplied);
        strip.fill(row.backdrop);
        QPainter p(&strip);
        for (int i = 0; i < 3; ++i) {
            // Each pane is 120 by 36 in a cell of 150 by 70, which leaves 15 at the sides and 17
            // above and below for what the glass paints outside its edge.
            host::GlassModifier::paint(p, QRectF(15 + 150 * i, 17, 120, 36), row.recipe,
                                       {row.radius, 16, i == 1 ? 1.0 : 0.0, 0, i == 2 ? 1.0 : 0.0});
        }
        // Painting must be finished before the image is compared.
        p.end();
        EXPECT_TRUE(
            test::matchesReferenceImage(strip, QStringLiteral("host/glass/references/") + QLatin1String(row.name)));
    }
}

TEST(GlassButtonTest, HoverAndPressAnimateOnTheClock) {
    engine::FakeScheduler clock;
    engine::AnimationTicker ticker(&clock);
    QWidget parent;
    parent.resize(300, 120);
    // The parent owns the button and is declared after the clock and the ticker, so the button is
    // destroyed before the ticker it uses.
    auto* button = new host::GlassButton({GlassRecipe::frosted(), std::nullopt, 16}, &parent, &ticker);
    button->setText(QStringLiteral("Continue"));
    button->setGeometry(50, 40, 140, 36);
    // A widget cannot paint outside its own rectangle, so the layer for the outer glass is looked
    // for under the parent.
    const auto* layer = parent.findChild<engine::OuterLayer*>();
    ASSERT_NE(layer, nullptr) << "the glass reaches past the button";
    EXPECT_GE(layer->margins().bottom(), 4);

    // The local point (10, 10) is (60, 50) in the parent, as the button stands at (50, 40).
    QEnterEvent enter(QPointF(10, 10), QPointF(60, 50), QPointF(60, 50));
    QApplication::sendEvent(button, &enter);
    clock.advance(96ms);
    const double early = button->hoverValue();
    // Only 96 of 450 ms have passed, about a fifth of the time, yet more than half the way is
    // done.
    EXPECT_GT(early, 0.5) << "the hover curve starts fast";
    EXPECT_LT(early, 1);
    clock.advance(400ms); // 0.45 s and the next frame
    EXPECT_DOUBLE_EQ(button->hoverValue(), 1);

    // The signals are emitted directly, so the press is tested apart from mouse handling.
    emit button->pressed();
    clock.advance(96ms);
    EXPECT_DOUBLE_EQ(button->pressedValue(), 1) << "pressed in 0.09 s";
    emit button->released();
    clock.advance(96ms);
    EXPECT_GT(button->pressedValue(), 0) << "a release eases out over 0.26 s";
    // 96 + 176 is 272 ms, just past the 260 ms of the release.
    clock.advance(176ms);
    EXPECT_DOUBLE_EQ(button->pressedValue(), 0);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    clock.advance(500ms);
    EXPECT_DOUBLE_EQ(button->hoverValue(), 0);
    // Hover is back at 0 before the button is disabled, so a value above 0 afterwards could only
    // come from the second enter event.
    button->setEnabled(false);
    QApplication::sendEvent(button, &enter);
    clock.advance(500ms);
    EXPECT_DOUBLE_EQ(button->hoverValue(), 0) << "a disabled button does not light up";
}
