#include "app/config/components/glass_painter.h"
#include "app/config/theme/vesk_glass.h"
#include "engine/blur.h"

#include "glass_test_support.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;

namespace {

QColor argb(uint32_t value) { return QColor::fromRgba(value); }

// The glass painted at (margin, margin) on `background`.
QImage render(const GlassPainter& glass, QSizeF size, int margin = 24, QColor background = Qt::transparent) {
    QImage image(int(std::ceil(size.width())) + 2 * margin, int(std::ceil(size.height())) + 2 * margin,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter p(&image);
    glass.paint(p, QRectF(QPointF(margin, margin), size));
    return image;
}

GlassRecipe flat(uint32_t colour) {
    GlassRecipe r;
    r.tint = {argb(colour), argb(colour)};
    r.tintStops = {0, 1};
    return r;
}

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

void expectNear(const QColor& actual, const QColor& expected, int tolerance = 2) {
    EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance);
    EXPECT_NEAR(actual.red(), expected.red(), tolerance);
    EXPECT_NEAR(actual.green(), expected.green(), tolerance);
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
}

} // namespace

TEST(GlassPainter, EmptyAreasDrawNothing) {
    const GlassPainter glass(VeskGlass::dialog(), 999, 15);
    for (const QSizeF size : {QSizeF(0, 20), QSizeF(20, 0), QSizeF(-5, 20)}) {
        SCOPED_TRACE(size.width());
        QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        glass.paint(p, QRectF(QPointF(30, 30), size));
        p.end();
        QImage blank(80, 80, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        EXPECT_EQ(image, blank) << "no halo, no shadows";
    }
}

// Rules that decide whether a layer shows, each checked against the same glass without it.
TEST(GlassPainter, LayersShowOnlyWhereTheirRulesSay) {
    // A radius of 999 on 120 x 40 is a pill of radius 20.
    EXPECT_EQ(render(GlassPainter(VeskGlass::button(), 999, 15), QSizeF(120, 40)),
              render(GlassPainter(VeskGlass::button(), 20, 15), QSizeF(120, 40)));
    EXPECT_NE(render(GlassPainter(VeskGlass::button(), 999, 15), QSizeF(120, 40)),
              render(GlassPainter(VeskGlass::button(), 12, 15), QSizeF(120, 40)));
    const QImage pill = render(GlassPainter(makeRecipe(flat(0xFFFF0000)), 999, 15), QSizeF(120, 40), 0);
    EXPECT_EQ(at(pill, 4, 4).alpha(), 0) << "outside the round end";
    EXPECT_EQ(at(pill, 2, 20), QColor(255, 0, 0));

    // Transparent shadows draw nothing, however large their blur.
    GlassRecipe clear = *VeskGlass::chip();
    clear.drops.push_back({0, 10, 80, 12, argb(0x00000000)});
    clear.insets.push_back({0, -4, 60, 3, argb(0x00FF0000)});
    engine::ShadowPainter::clearCache();
    const QImage withClear = render(GlassPainter(makeRecipe(clear), 999, 15), QSizeF(100, 36));
    const int cached = engine::ShadowPainter::cacheCount();
    EXPECT_EQ(withClear, render(GlassPainter(VeskGlass::chip(), 999, 15), QSizeF(100, 36)));
    EXPECT_EQ(engine::ShadowPainter::cacheCount(), cached);

    // A halo needs a box larger than em / 4 each way.
    GlassRecipe haloOnly = flat(0x00000000);
    haloOnly.halo = GlassHalo{argb(0xFF000000), argb(0xFF000000), 0.5, 0.125};
    const GlassPainter haloPainter(makeRecipe(haloOnly), 999, 40); // em / 4 = 10
    const QImage none = render(GlassPainter(makeRecipe(flat(0x00000000)), 999, 40), QSizeF(10, 30));
    EXPECT_EQ(render(haloPainter, QSizeF(10, 30)), none);
    EXPECT_EQ(render(haloPainter, QSizeF(30, 10)),
              render(GlassPainter(makeRecipe(flat(0x00000000)), 999, 40), QSizeF(30, 10)));
    EXPECT_NE(render(haloPainter, QSizeF(11, 30)), none);

    // The top cap: on a 22-radius panel 200 high (88 > 34), not on a 40 px pill (17.6 <= 32).
    GlassRecipe noCap = *VeskGlass::panel();
    noCap.cap = false;
    const GlassPainter capped(VeskGlass::panel(), 22, 15), plain(makeRecipe(noCap), 22, 15);
    EXPECT_NE(render(capped, QSizeF(300, 200)), render(plain, QSizeF(300, 200)));
    const GlassPainter cappedPill(VeskGlass::panel(), 20, 15), plainPill(makeRecipe(noCap), 20, 15);
    EXPECT_EQ(render(cappedPill, QSizeF(160, 40)), render(plainPill, QSizeF(160, 40)));
}

TEST(GlassPainter, RimIsOneToFourPixelsAndBlendEndsNeedNoRepaint) {
    for (const auto& [em, width] : {std::pair{8.0, 1.0}, {16.0, 1.0}, {40.0, 2.5}, {80.0, 4.0}, {200.0, 4.0}})
        EXPECT_EQ(GlassPainter(VeskGlass::button(), 999, em).border(), width) << em;

    const GlassRecipePtr a = VeskGlass::button(), b = VeskGlass::buttonHover();
    const GlassPainter rest(a, 999, 15);
    EXPECT_FALSE(GlassPainter(GlassRecipe::lerp(a, b, 0), 999, 15).shouldRepaint(rest));
    EXPECT_FALSE(GlassPainter(GlassRecipe::lerp(b, a, 1), 999, 15).shouldRepaint(rest));
    EXPECT_TRUE(GlassPainter(GlassRecipe::lerp(a, b, 0.5), 999, 15).shouldRepaint(rest));
    EXPECT_TRUE(GlassPainter(a, 20, 15).shouldRepaint(rest));
    EXPECT_TRUE(GlassPainter(a, 999, 14).shouldRepaint(rest));
}

// Colours worked out by hand from opaque layers.
TEST(GlassPainter, PaintsHandComputedColours) {
    // The fill runs left to right at 90 degrees: pixel 25 samples 25.5 % of the way.
    GlassRecipe fill = flat(0);
    fill.tint = {argb(0xFFFF0000), argb(0xFF0000FF)};
    fill.tintAngle = 90;
    expectNear(at(render(GlassPainter(makeRecipe(fill), 0, 15), QSizeF(100, 40), 0), 25, 20), QColor(190, 0, 65));

    // A sharp outline from spread 3, outside only; a hard inset moved down 2 darkens the top two rows.
    GlassRecipe layers = flat(0xFFFFFFFF);
    layers.drops = {{0, 0, 0, 3, argb(0xFF00FF00)}};
    layers.insets = {{0, 2, 0, 0, argb(0x80000000)}};
    const QImage l = render(GlassPainter(makeRecipe(layers), 0, 15), QSizeF(100, 40), 10);
    EXPECT_EQ(at(l, 8, 30), QColor(0, 255, 0));
    EXPECT_EQ(at(l, 6, 30).alpha(), 0);
    expectNear(at(l, 50, 10), QColor(127, 127, 127)); // half black over white
    expectNear(at(l, 50, 11), QColor(127, 127, 127));
    EXPECT_EQ(at(l, 50, 12), QColor(255, 255, 255));

    // The rim at em 32 is 2 px: its outer pixel row takes `outer`, its inner row the sweep, which is
    // dark where the ring's angle points (the top) and opposite, light at the sides.
    GlassRecipe rim = flat(0xFF000000);
    rim.ring = GlassRing{argb(0xFFFF0000), argb(0xFF00FF00), argb(0xFF0000FF), argb(0xFF0000FF), argb(0xFFFFFFFF), 0};
    // An odd size puts the centre on a pixel's centre, so the samples sit exactly on the axes.
    const QImage r = render(GlassPainter(makeRecipe(rim), 0, 32), QSizeF(101, 61), 10);
    EXPECT_EQ(at(r, 60, 9), QColor(255, 255, 255));
    EXPECT_EQ(at(r, 60, 8).alpha(), 0);
    expectNear(at(r, 60, 10), QColor(255, 0, 0), 3);
    expectNear(at(r, 60, 70), QColor(255, 0, 0), 3);
    expectNear(at(r, 110, 40), QColor(0, 255, 0), 3);
    expectNear(at(r, 10, 40), QColor(0, 255, 0), 3);
    EXPECT_EQ(at(r, 60, 40), QColor(0, 0, 0)) << "the fill inside";
    rim.ring->angle = 90; // dark points now at the sides
    const QImage turned = render(GlassPainter(makeRecipe(rim), 0, 32), QSizeF(101, 61), 10);
    expectNear(at(turned, 110, 40), QColor(255, 0, 0), 3);
    expectNear(at(turned, 60, 10), QColor(0, 255, 0), 3);

    // The cap over black: half white at its top, 0x14 at 60 % of its height, nothing below it.
    GlassRecipe cap = flat(0xFF000000);
    cap.cap = true;
    const QImage k = render(GlassPainter(makeRecipe(cap), 22, 15), QSizeF(200, 200), 0);
    expectNear(at(k, 100, 0), QColor(126, 126, 126), 4);
    expectNear(at(k, 100, 52), QColor(20, 20, 20), 2);
    EXPECT_EQ(at(k, 100, 120), QColor(0, 0, 0));
}

TEST(CssLinearGradient, RunsAlongTheCssGradientLine) {
    struct Case {
        QRectF box;
        double angle;
        QPointF start, end;
    };
    const Case cases[] = {
        {QRectF(0, 0, 100, 40), 0, QPointF(50, 40), QPointF(50, 0)},
        {QRectF(0, 0, 100, 40), 90, QPointF(0, 20), QPointF(100, 20)},
        {QRectF(0, 0, 100, 40), 180, QPointF(50, 0), QPointF(50, 40)},
        {QRectF(0, 0, 100, 100), 45, QPointF(0, 100), QPointF(100, 0)}, // corner to corner
        {QRectF(10, 20, 100, 40), -90, QPointF(110, 40), QPointF(10, 40)},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.angle);
        const QLinearGradient g = cssLinearGradient(cs.box, {Qt::red, Qt::blue}, {0, 1}, cs.angle);
        EXPECT_NEAR(g.start().x(), cs.start.x(), 1e-9);
        EXPECT_NEAR(g.start().y(), cs.start.y(), 1e-9);
        EXPECT_NEAR(g.finalStop().x(), cs.end.x(), 1e-9);
        EXPECT_NEAR(g.finalStop().y(), cs.end.y(), 1e-9);
    }
    const QLinearGradient uneven = cssLinearGradient(QRectF(0, 0, 10, 10), {Qt::red, Qt::green, Qt::blue}, {0, 1}, 0);
    ASSERT_EQ(uneven.stops().size(), 3);
    EXPECT_EQ(uneven.stops()[1].first, 0.5) << "stops that do not match the colours are spread evenly";
}

// The one conversion from clockwise-from-the-top angles to QConicalGradient's.
TEST(ClockwiseSweep, StartsAtItsAngleFromTheTopAndRunsClockwise) {
    const QGradientStops stops{{0, Qt::red},       {0.2, Qt::red},    {0.25, Qt::green},
                               {0.3, Qt::green},   {0.5, Qt::blue},   {0.55, Qt::blue},
                               {0.75, Qt::yellow}, {0.8, Qt::yellow}, {1, Qt::red}};
    for (double start : {0.0, 90.0, -75.0, 200.0}) {
        SCOPED_TRACE(start);
        QImage image(201, 201, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        p.fillRect(image.rect(), clockwiseSweep(QPointF(100.5, 100.5), start, stops));
        p.end();
        const QColor expected[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
        for (int quarter = 0; quarter < 4; ++quarter) {
            // 2.5 degrees past each quarter, inside its flat stretch; screen y grows downward.
            const double a = (start + 90 * quarter + 2.5) * M_PI / 180;
            const QPoint point(int(100.5 + 90 * std::sin(a)), int(100.5 - 90 * std::cos(a)));
            expectNear(image.pixelColor(point), expected[quarter], 3);
        }
    }
}

TEST(GlassDecoration, PaintsTheRecipeWithEm13AndComparesByValue) {
    const GlassDecoration tooltip{VeskGlass::tooltip(), 8};
    EXPECT_EQ(tooltip, (GlassDecoration{VeskGlass::tooltip(), 8}));
    EXPECT_NE(tooltip, (GlassDecoration{VeskGlass::tooltip(), 9}));
    EXPECT_NE(tooltip, (GlassDecoration{VeskGlass::dialog(), 8}));
    EXPECT_EQ(qHash(tooltip), qHash(GlassDecoration{VeskGlass::tooltip(), 8}));

    QImage decorated(120, 60, QImage::Format_ARGB32_Premultiplied), direct = decorated, blank = decorated;
    for (QImage* i : {&decorated, &direct, &blank}) i->fill(Qt::transparent);
    QPainter p(&decorated);
    tooltip.paint(p, QPointF(20, 15), QSizeF(80, 28));
    tooltip.paint(p, QPointF(0, 0), QSizeF(0, 28));
    p.end();
    QPainter q(&direct);
    GlassPainter(VeskGlass::tooltip(), 8, 13).paint(q, QRectF(20, 15, 80, 28));
    q.end();
    EXPECT_EQ(decorated, direct);
    EXPECT_NE(decorated, blank);
}

// Whole renderings of the kit's main looks at two sizes, against pictures checked by eye.
TEST(GlassPainter, MatchesReferenceRenderings) {
    struct Case {
        const char* name;
        GlassRecipePtr recipe;
        double radius, em;
        QSizeF small, large;
    };
    const Case cases[] = {
        {"button", VeskGlass::button(), 999, 15, QSizeF(96, 32), QSizeF(200, 48)},
        {"button_half_hover", GlassRecipe::lerp(VeskGlass::button(), VeskGlass::buttonHover(), 0.5), 999, 15,
         QSizeF(96, 32), QSizeF(200, 48)},
        {"solid", VeskGlass::solid(), 999, 14, QSizeF(96, 32), QSizeF(200, 48)},
        {"field_focused", VeskGlass::fieldFocused(), 14, 14, QSizeF(120, 36), QSizeF(240, 48)},
        {"panel", VeskGlass::panel(), 22, 15, QSizeF(120, 80), QSizeF(200, 160)},
        {"key_lit", VeskGlass::keyLit(), 14, 15, QSizeF(60, 40), QSizeF(140, 52)},
    };
    for (const Case& cs : cases) {
        const GlassPainter glass(cs.recipe, cs.radius, cs.em);
        const QMarginsF reach = glass.reach();
        const int margin = int(std::ceil(std::max({reach.left(), reach.top(), reach.right(), reach.bottom()}))) + 2;
        for (const auto& [suffix, size] : {std::pair{"small", cs.small}, std::pair{"large", cs.large}}) {
            const QString name = QStringLiteral("%1_%2").arg(cs.name, suffix);
            SCOPED_TRACE(name.toStdString());
            test::expectMatchesReference(render(glass, size, margin, argb(0xFFFAF9F6)), name);
        }
    }
}

// A box taller than four bands is painted in bands of a three-band glass: its ends exactly as
// that glass's ends, its middle as that glass's middle band again and again.
TEST(GlassPainter, ATallBoxIsPaintedInBandsOfAShortOne) {
    const GlassPainter glass(VeskGlass::panel(), 14, 15);
    const double band = GlassPainter::kTallBand;
    const int margin = 24;
    for (const double height : {4 * band + 1, 20 * band + 37.0}) {
        SCOPED_TRACE(height);
        const QImage tall = render(glass, QSizeF(300, height), margin);
        const QImage reference = render(glass, QSizeF(300, 3 * band), margin);
        const int top = margin + int(band) - 1;       // the last row of the top band
        const int bottom = margin + int(height) - int(band); // the first row of the bottom band
        const int shortBottom = margin + 2 * int(band);
        for (int x : {0, margin + 1, margin + 150, margin + 298, 300 + 2 * margin - 1}) {
            for (int y = 0; y <= top; y += 17) EXPECT_EQ(tall.pixel(x, y), reference.pixel(x, y)) << x << "," << y;
            for (int y = 0; bottom + y < tall.height(); y += 13)
                EXPECT_EQ(tall.pixel(x, bottom + y), reference.pixel(x, shortBottom + y)) << x << "," << y;
            for (int y = top + 1; y < bottom; y += 97)
                EXPECT_EQ(tall.pixel(x, y), reference.pixel(x, top + 1 + (y - top - 1) % int(band))) << x << "," << y;
        }
    }
}

// Over its ground, the glass gives the very bits it gives when blended over that colour, short
// or tall, at either pixel ratio, at a fractional place, and again once its picture is kept.
TEST(GlassPainter, OverItsGroundPaintsTheBitsItWouldBlendThere) {
    const QColor page = argb(0xFFFAF9F6);
    GlassPainter blended(VeskGlass::panel(), 14, 15);
    GlassPainter grounded(VeskGlass::panel(), 14, 15);
    grounded.setGround(page);
    struct Case {
        double height, ratio, x;
    };
    for (const Case& cs :
         {Case{120, 1, 24}, Case{120, 2, 24}, Case{120, 1, 24.5}, Case{6 * GlassPainter::kTallBand + 9, 2, 24}}) {
        SCOPED_TRACE(testing::Message() << cs.height << " at ratio " << cs.ratio << ", x " << cs.x);
        auto paint = [&](const GlassPainter& glass) {
            QImage image(QSize(360, int(cs.height) + 48) * cs.ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(cs.ratio);
            image.fill(page);
            QPainter p(&image);
            glass.paint(p, QRectF(cs.x, 24, 300, cs.height));
            return image;
        };
        const QImage expected = paint(blended);
        for (int time = 0; time < 2; ++time) EXPECT_TRUE(paint(grounded) == expected) << "paint " << time;
    }
}
