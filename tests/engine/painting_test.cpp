/*
 * Checks the painting engine by rendering into small images and comparing pixels with a formula,
 * with a second way of painting, or with an earlier result. Blurs are tested first, then the box
 * shadows built on them, then the cache that keeps whole pictures and manages the shadows painted
 * inside them; colours, text layout, tinted icons and the layer around a control follow. The
 * shadow and picture caches are static and outlive a test, so the tests that count their entries
 * clear them first. Inside such a test the order of paints matters, because each expected count
 * builds on the paints before it.
 */
#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/outer_layer.h"
#include "engine/picture_cache.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <malloc.h>
#include <utility>

using namespace vesk::engine;

// An 11 x 11 opaque square is centred in a 61 x 61 mask, leaving 25 clear pixels on each side.
// That is well over three sigmas (12), so practically no alpha is lost at the mask's border and
// the two sums can be compared.
TEST(Blur, SpreadsAlphaSymmetricallyAndKeepsItsMass) {
    QImage mask(61, 61, QImage::Format_Alpha8);
    mask.fill(0);
    for (int y = 25; y < 36; ++y)
        for (int x = 25; x < 36; ++x) mask.scanLine(y)[x] = 255;
    const QImage blurred = blurAlphaMask(mask, 4);
    ASSERT_EQ(blurred.format(), QImage::Format_Alpha8);
    auto at = [&](int x, int y) { return int(blurred.constScanLine(y)[x]); };
    long before = 0, after = 0;
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 61; ++x) {
            before += mask.constScanLine(y)[x];
            after += at(x, y);
        }
    // Two percent leaves room for the rounding of every pixel to a whole level.
    EXPECT_NEAR(double(after) / double(before), 1.0, 0.02);
    // The square reaches only 5 pixels from its centre, little more than one sigma, so even the
    // middle pixel loses alpha to its surroundings.
    EXPECT_LT(at(30, 30), 255);
    EXPECT_GT(at(22, 30), 0) << "reaches outside the square";
    EXPECT_EQ(at(0, 0), 0);
    // The square covers 25 to 35, so columns 22 and 38 both lie three pixels outside it, and so do
    // rows 22 and 38. A kernel shifted by half a pixel would make the pairs differ.
    EXPECT_NEAR(at(22, 30), at(38, 30), 1);
    EXPECT_NEAR(at(30, 22), at(30, 38), 1);
    EXPECT_TRUE(blurAlphaMask(mask, 0) == mask);
}

// The blurred edge of a half plane against the Gaussian's own integral: the exact kernel within a
// level, the box passes within a few.
TEST(Blur, FollowsTheGaussianOfItsSigma) {
    // One sigma with the largest error allowed, in levels of 0 to 255. The tolerance changes
    // between 1.9 and 2, where the looser bound of the box passes begins.
    struct Case {
        double sigma;
        int tolerance;
    };
    for (const Case c : {Case{0.4, 1}, Case{1, 1}, Case{1.9, 1}, Case{2, 5}, Case{5, 5}, Case{12, 5}}) {
        SCOPED_TRACE(c.sigma);
        // The largest sigma, 12, checks columns 63 to 137 of 200. The middle row has 60 rows on
        // either side, more than three sigmas, so the clear area beyond the mask does not disturb
        // the result.
        const int n = 200, edge = 100, rows = 121;
        QImage mask(n, rows, QImage::Format_Alpha8);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < n; ++x) mask.scanLine(y)[x] = x < edge ? 255 : 0;
        const QImage blurred = blurAlphaMask(mask, c.sigma);
        // The range spans the whole slope and one pixel more on each side. With sigma 1 the
        // expected values next to the edge are about 176 at x = 99 and 79 at x = 100, which add up
        // to 255 because the two pixel centres lie half a pixel on either side of it.
        for (int x = edge - int(3 * c.sigma) - 1; x <= edge + int(3 * c.sigma) + 1; ++x) {
            // Pixel x covers [x, x + 1); the plane ends at `edge`.
            const double expected = 255 * 0.5 * std::erfc((x + 0.5 - edge) / (c.sigma * std::sqrt(2.0)));
            EXPECT_NEAR(blurred.constScanLine(rows / 2)[x], expected, c.tolerance) << "x " << x;
        }
    }
}

// A tall box's alike middle rows are blurred cut short: the result must be the very picture the
// whole blur gives. The same mask with a far column that makes no two rows alike takes the whole
// blur, and its part within reach of the box is the reference.
TEST(Blur, ATallBoxBlursToTheSamePictureAsItsWholeBlur) {
    for (const double sigma : {0.5, 1.5, 3.0, 16.0}) {
        SCOPED_TRACE(sigma);
        // The extra column stands more than four margins to the right of the part that is
        // compared, so its own blur cannot reach into that part.
        const int w = 140, h = 900, margin = blurMargin(sigma), far = w + 4 * margin + 8;
        const auto mask = [&](int width) {
            QImage m(width, h, QImage::Format_Alpha8);
            m.fill(0);
            QPainter p(&m);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath box;
            // The fractional position and size give the box partly covered edge pixels, so the
            // comparison includes soft rows and columns and not just 0 and 255.
            box.addRoundedRect(QRectF(margin + 0.3, margin + 0.6, w - 2 * margin - 0.9, h - 2 * margin - 1.1), 24, 24);
            p.fillPath(box, Qt::black);
            return m;
        };
        QImage striped = mask(far + 1);
        // Setting every second row makes neighbouring rows differ all the way down, including the
        // rows through the straight middle of the box.
        for (int y = 0; y < h; y += 2) striped.scanLine(y)[far] = 255;
        const QImage whole = blurAlphaMask(striped, sigma).copy(0, 0, w, h);
        const QImage cut = blurAlphaMask(mask(w), sigma);
        // QImage compares size, format and pixels, so no tolerance applies here: a single level of
        // difference fails.
        EXPECT_TRUE(cut == whole);
    }
}

// A picture in colour: every channel spreads as an alpha mask of it would, and the result stays
// valid premultiplied colour, at the exact kernel's sigmas and the box passes' alike.
TEST(Blur, APictureBlursEachChannelAsItsMaskWould) {
    // An opaque rectangle and a half transparent one overlap, so the picture holds opaque,
    // translucent, mixed and clear areas. In the premultiplied format the stored channels are
    // already scaled by alpha, which is why each of them can be blurred as a plain mask.
    QImage picture(48, 40, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.fillRect(QRect(8, 8, 20, 16), QColor(200, 40, 0));
    p.fillRect(QRect(20, 14, 18, 18), QColor(0, 60, 240, 128));
    // Painting has to end before the image is changed and read below.
    p.end();
    picture.setDevicePixelRatio(2);
    for (const double sigma : {0.8, 3.0}) {
        SCOPED_TRACE(sigma);
        const QImage blurred = blurImage(picture, sigma);
        ASSERT_EQ(blurred.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(blurred.size(), picture.size());
        // The device pixel ratio is carried over to the result, while sigma counts image pixels:
        // the masks below have no ratio set and are blurred with the same number.
        EXPECT_EQ(blurred.devicePixelRatio(), 2);
        // Each entry pairs a name for the failure message with the Qt function that takes that
        // channel out of a pixel.
        for (const auto& [name, take] : std::initializer_list<std::pair<const char*, int (*)(QRgb)>>{
                 {"alpha", qAlpha}, {"red", qRed}, {"blue", qBlue}}) {
            SCOPED_TRACE(name);
            QImage mask(picture.size(), QImage::Format_Alpha8);
            for (int y = 0; y < mask.height(); ++y)
                for (int x = 0; x < mask.width(); ++x)
                    mask.scanLine(y)[x] = uchar(take(reinterpret_cast<const QRgb*>(picture.constScanLine(y))[x]));
            const QImage expected = blurAlphaMask(mask, sigma);
            // The largest difference over the image is collected first, so a failure reports one
            // number per channel and not one line per pixel.
            int worst = 0;
            for (int y = 0; y < mask.height(); ++y)
                for (int x = 0; x < mask.width(); ++x) {
                    const QRgb pixel = reinterpret_cast<const QRgb*>(blurred.constScanLine(y))[x];
                    worst = std::max(worst, std::abs(take(pixel) - int(expected.constScanLine(y)[x])));
                    // In premultiplied colour no channel may exceed alpha. Rounding the channels
                    // apart from each other could break this by one level, and this is asserted on
                    // each pixel.
                    ASSERT_LE(qRed(pixel), qAlpha(pixel));
                    ASSERT_LE(qBlue(pixel), qAlpha(pixel));
                }
            EXPECT_LE(worst, 1);
        }
    }
    EXPECT_EQ(blurImage(picture, 0), picture);
}

// A picture's blur: each channel follows the same Gaussian, and its edges continue outwards, so
// an opaque picture keeps its colour and opacity up to the border.
TEST(Blur, BlursPicturesPerChannelWithClampedEdges) {
    // The colour edge at 80 is more than five sigmas from the left and right borders even at sigma
    // 14, so the border pixels must keep their exact colours.
    for (const double sigma : {1.0, 7.0, 14.0}) {
        SCOPED_TRACE(sigma);
        const int n = 160, edge = 80, rows = 60;
        QImage picture(n, rows, QImage::Format_ARGB32);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < n; ++x) picture.setPixel(x, y, x < edge ? qRgb(255, 40, 0) : qRgb(0, 40, 255));
        const QImage blurred = blurImage(picture, sigma, BlurEdges::Clamped);
        ASSERT_EQ(blurred.size(), picture.size());
        // The first and last rows show the clamping. If the area beyond the picture counted as
        // transparent, about half of the kernel there would add nothing and alpha would drop far
        // below 255.
        for (const int y : {0, rows / 2, rows - 1}) {
            EXPECT_EQ(blurred.pixel(0, y), qRgb(255, 40, 0)) << "the border continues outwards";
            EXPECT_EQ(blurred.pixel(n - 1, y), qRgb(0, 40, 255));
            for (int x = edge - int(3 * sigma); x < edge + int(3 * sigma); ++x) {
                const QRgb p = blurred.pixel(x, y);
                const double expected = 255 * 0.5 * std::erfc((x + 0.5 - edge) / (sigma * std::sqrt(2.0)));
                EXPECT_NEAR(qRed(p), expected, 5) << "x " << x;
                // Red falls from 255 to 0 where blue rises from 0 to 255, so their sum stays at
                // 255 if both use the same weights. Green is 40 on both sides and must not move at
                // all.
                EXPECT_NEAR(qRed(p) + qBlue(p), 255, 2) << "the channels blur alike";
                EXPECT_EQ(qGreen(p), 40);
                EXPECT_EQ(qAlpha(p), 255);
            }
        }
    }
}

// The shape covers x 20 to 80 and y 20 to 50, and each shadow is probed at pixels just inside and
// outside its expected edges. The values of a shadow are its colour, blur, offset, spread and
// whether it lies inside the shape.
TEST(Blur, BoxShadowsShowOnlyOutsideOrInsideTheirShape) {
    ShadowPainter::clearCache();
    const QRectF rect(20, 20, 60, 30);
    auto render = [&](const ShadowPainter::Shadow& shadow) {
        QImage image(100, 70, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        ShadowPainter::paint(p, rect, 8, shadow);
        return image;
    };
    const QImage drop = render({QColor(10, 20, 30, 200), 3, QPointF(0, 4), 0});
    EXPECT_EQ(qAlpha(drop.pixel(50, 35)), 0) << "never under the shape";
    // The shadow's lower edge moves from 50 to 54, so row 53 is still just inside it and gets a
    // little more than half of the alpha of 200. At the top the edge moves down to 24, which
    // leaves row 17 almost clear.
    EXPECT_GT(qAlpha(drop.pixel(50, 53)), 100) << "below it, moved down";
    EXPECT_GT(qAlpha(drop.pixel(50, 53)), qAlpha(drop.pixel(50, 17)));
    // pixelColor divides the stored colour by alpha again, which can shift the value by a level.
    EXPECT_NEAR(drop.pixelColor(50, 53).red(), 10, 1);

    const QImage outline = render({QColor(0, 0, 255, 255), 0, QPointF(), 3});
    // The spread widens the shape to x 17 to 83. Column 18 is in the ring, 16 is beyond it, and 22
    // is under the shape, where the shadow is cut away.
    EXPECT_EQ(outline.pixelColor(18, 35), QColor(0, 0, 255)) << "spread 3 without blur: a sharp outline";
    EXPECT_EQ(qAlpha(outline.pixel(16, 35)), 0);
    EXPECT_EQ(qAlpha(outline.pixel(22, 35)), 0);

    const QImage inset = render({QColor(0, 0, 0, 255), 0, QPointF(0, 2), 0, true});
    // The hole covers y 22 to 52 after the offset, so only rows 20 and 21 of the shape are filled.
    EXPECT_EQ(qAlpha(inset.pixel(50, 20)), 255) << "the hole moved down leaves a band at the top";
    EXPECT_EQ(qAlpha(inset.pixel(50, 30)), 0);
    EXPECT_EQ(qAlpha(inset.pixel(50, 18)), 0) << "never outside the shape";

    const int before = ShadowPainter::cacheCount();
    // With this blur and spread a visible shadow would cover the whole image, so the clear pixels
    // show that a colour with alpha 0 is skipped before any work is done.
    const QImage clear = render({QColor(0, 0, 0, 0), 40, QPointF(), 10});
    EXPECT_EQ(ShadowPainter::cacheCount(), before) << "a transparent shadow renders nothing";
    EXPECT_EQ(clear.pixel(5, 5), 0u);
    EXPECT_EQ(clear.pixel(50, 60), 0u);
}

TEST(Blur, ShadowsAreCachedPerShapeColourAndPixelRatio) {
    ShadowPainter::clearCache();
    const ShadowPainter::Shadow shadow{QColor(10, 20, 30, 200), 6, QPointF(0, 4), 0};
    // Every call paints the same 100 x 40 box into a fresh image. Only position, pixel ratio and
    // colour vary, so a change in the count can be traced to one of them.
    auto drawAt = [&](QPointF at, double dpr, QColor colour = QColor(10, 20, 30, 200)) {
        QImage target(QSize(200, 120) * dpr, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(dpr);
        target.fill(Qt::transparent);
        QPainter p(&target);
        auto s = shadow;
        s.color = colour;
        ShadowPainter::paint(p, QRectF(at, QSizeF(100, 40)), 8, s);
        return target;
    };
    const QImage first = drawAt(QPointF(20, 20), 1);
    EXPECT_EQ(ShadowPainter::cacheCount(), 1);
    const QImage moved = drawAt(QPointF(41, 33), 1);
    EXPECT_EQ(ShadowPainter::cacheCount(), 1) << "moving by whole pixels reuses the image";
    // The second box lies 21 pixels to the right and 13 down. The first shadow spans x 2 to 138
    // and y 6 to 82, so the 150 x 90 part holds all of it and must match the shifted part of the
    // other image.
    EXPECT_EQ(first.copy(0, 0, 150, 90), moved.copy(21, 13, 150, 90));
    drawAt(QPointF(20, 20), 2);
    EXPECT_EQ(ShadowPainter::cacheCount(), 2) << "rendered again at twice the pixels";
    drawAt(QPointF(20, 20), 1, QColor(200, 0, 0, 200));
    EXPECT_EQ(ShadowPainter::cacheCount(), 3) << "another colour";

    // Prepared under a moved and scaled painter: drawn there later, it is the same image.
    QImage target(QSize(200, 120) * 2, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    target.fill(Qt::transparent);
    QPainter p(&target);
    p.translate(3.25, 1.5);
    // Ratio 2 and scale 0.75 give 1.5 device pixels per unit, a scale not used above, so preparing
    // must add a fourth image. The translation puts the box at a fractional device position (36.5
    // across), which the later paint has to match as well.
    p.scale(0.75, 0.75);
    ShadowPainter::prepare(p, QRectF(20, 20, 100, 40), 8, shadow);
    EXPECT_EQ(ShadowPainter::cacheCount(), 4) << "blurred ahead";
    // A cleared copy has the same size and format as the target, so the comparisons depend on the
    // pixels alone.
    QImage empty = target.copy();
    empty.fill(Qt::transparent);
    EXPECT_EQ(target, empty) << "and nothing drawn";
    ShadowPainter::paint(p, QRectF(20, 20, 100, 40), 8, shadow);
    EXPECT_EQ(ShadowPainter::cacheCount(), 4) << "the frame it shows in blurs nothing";
    EXPECT_NE(target, empty);

    QPointF topLeft;
    // The box here starts at the origin, so the returned corner tells directly how far the image
    // extends to its left: three times the blur of 6, or 18 units. The width is in device pixels,
    // at least 2 x 136 = 272.
    const QImage sharp = ShadowPainter::image(ShadowPainter::boxShadow(QRectF(0, 0, 100, 40), 8, shadow), 2, &topLeft);
    EXPECT_EQ(sharp.devicePixelRatio(), 2);
    EXPECT_GE(sharp.width(), 2 * (100 + 2 * 18));
    EXPECT_LE(topLeft.x(), -18);
    // The offset moves the reach of 18 downwards: 18 - 4 = 14 above and 18 + 4 = 22 below. A
    // shadow inside its shape needs no room around it.
    EXPECT_EQ(ShadowPainter::extent(shadow), QMarginsF(18, 14, 18, 22));
    EXPECT_EQ(ShadowPainter::extent({QColor(0, 0, 0), 6, QPointF(0, 4), 0, true}), QMarginsF());
}

// The device's grid and scale decide the resolution, however the painter gets there.
TEST(Blur, ShadowsRenderAtTheDeviceScale) {
    const ShadowPainter::Shadow shadow{QColor(0, 0, 0, 255), 2, QPointF(0, 1), 0};
    QImage hidpi(QSize(60, 40) * 2, QImage::Format_ARGB32_Premultiplied);
    hidpi.setDevicePixelRatio(2);
    QImage scaled(QSize(60, 40) * 2, QImage::Format_ARGB32_Premultiplied);
    for (QImage* i : {&hidpi, &scaled}) i->fill(Qt::transparent);
    QPainter a(&hidpi);
    // Both paints fill the same device pixels. The ratio of 2 takes the corner (10, 10) to (20,
    // 20); below, the scale and translation take (8, 7) to 8 x 2 + 4 = 20 and 7 x 2 + 6 = 20.
    ShadowPainter::paint(a, QRectF(10, 10, 40, 20), 6, shadow);
    a.end();
    QPainter b(&scaled);
    b.translate(4, 6);
    b.scale(2, 2);
    ShadowPainter::paint(b, QRectF(8, 7, 40, 20), 6, shadow);
    b.end();
    hidpi.setDevicePixelRatio(1);
    EXPECT_EQ(hidpi, scaled);
}

// The cache calls the drawing function with its origin at the top left of the given area. The
// direct painting therefore translates by (20, 10) to be the reference for an area at (20, 10).
TEST(PictureCache, KeepsWhatIsPaintedTwiceAndDrawsItPixelForPixel) {
    PictureCache::clear();
    auto draw = [](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 0, 0));
        p.drawEllipse(QRectF(2, 2, 30, 20));
        p.setBrush(QColor(0, 0, 200));
        p.drawEllipse(QRectF(12, 6, 30, 20));
    };
    for (double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        auto target = [dpr] {
            QImage i(QSize(80, 50) * dpr, QImage::Format_ARGB32_Premultiplied);
            i.setDevicePixelRatio(dpr);
            i.fill(Qt::transparent);
            return i;
        };
        QImage direct = target(), first = target(), again = target();
        {
            QPainter p(&direct);
            p.translate(20, 10);
            draw(p);
        }
        // The count is taken anew in each round, because the picture kept at ratio 1 is still
        // there when ratio 2 adds its own under the same key.
        const int before = PictureCache::count();
        // The first paint is drawn and the second one also keeps the picture, so the two images
        // cover both paths and must equal the direct painting.
        for (QImage* image : {&first, &again}) {
            QPainter p(image);
            PictureCache::paint(p, "ellipses", QRectF(20, 10, 44, 28), draw);
        }
        EXPECT_EQ(PictureCache::count(), before + 1) << "kept on the second paint";
        EXPECT_EQ(first, direct);
        EXPECT_EQ(again, direct);
    }

    // Opacity applies to the picture as a whole: where the ellipses overlap, only the top one shows.
    QImage faded(80, 50, QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::white);
    QPainter p(&faded);
    p.setOpacity(0.5);
    PictureCache::paint(p, "ellipses", QRectF(20, 10, 44, 28), draw);
    p.end();
    // Pixel (42, 26) lies in both ellipses and (57, 26) in the blue one alone. If opacity applied
    // to each ellipse separately, red would shine through at the first.
    EXPECT_EQ(faded.pixelColor(42, 26), faded.pixelColor(57, 26)) << "overlap and blue alone look alike";
    // Half of blue 200 over half of white 255 gives 227.5.
    EXPECT_NEAR(faded.pixelColor(42, 26).blue(), 227, 2);
}

// A panel that grows a little at a time (a day's list of dictations) must not leave a shadow of
// every size it had: a picture kept in the cache already holds its shadows.
TEST(PictureCache, AKeptPictureTakesItsShadowsOutOfTheShadowCache) {
    PictureCache::clear();
    ShadowPainter::clearCache();
    const ShadowPainter::Shadow shadow{QColor(0, 0, 0, 120), 6, QPointF(0, 4), 0};
    QImage target(400, 400, QImage::Format_ARGB32_Premultiplied);
    for (int height = 40; height < 200; height += 20) {
        SCOPED_TRACE(height);
        const QRectF box(20, 20, 200, height);
        const QByteArray key = "panel" + QByteArray::number(height);
        const auto paintOnce = [&] {
            target.fill(Qt::transparent);
            QPainter p(&target);
            // The area is 30 units larger than the box on each side, so the box starts at (30, 30)
            // inside the picture. The shadow reaches at most 22 units, below the box, and is not
            // cut off.
            PictureCache::paint(p, key, box.adjusted(-30, -30, 30, 30), [&](QPainter& q) {
                ShadowPainter::paint(q, QRectF(QPointF(30, 30), box.size()), 12, shadow);
            });
        };
        paintOnce();
        EXPECT_EQ(ShadowPainter::cacheCount(), 1) << "kept for the second paint, which keeps the picture";
        paintOnce();
        EXPECT_EQ(ShadowPainter::cacheCount(), 0);
        // QImage shares its pixels until one copy is written to, so this keeps the second paint's
        // result when the target is cleared and painted again.
        const QImage kept = target;
        paintOnce();
        EXPECT_EQ(target, kept) << "drawn from the kept picture";
    }
    // Heights 40 to 180 in steps of 20 are eight sizes, each kept as a picture of its own.
    EXPECT_EQ(PictureCache::count(), 8);

    // A size that will not come again is dropped at every scale it was kept at, and only it:
    // "panel40" is not a prefix match for "panel400".
    QImage hidpi(800, 800, QImage::Format_ARGB32_Premultiplied);
    hidpi.setDevicePixelRatio(2);
    // Each image is listed twice because a picture is kept only at its second paint at that scale.
    for (QImage* image : {&target, &target, &hidpi, &hidpi}) {
        QPainter p(image);
        PictureCache::paint(p, "panel400", QRectF(0, 0, 10, 10), [](QPainter& q) { q.fillRect(0, 0, 5, 5, Qt::red); });
        PictureCache::paint(p, "panel40", QRectF(0, 0, 10, 10), [](QPainter& q) { q.fillRect(0, 0, 5, 5, Qt::red); });
    }
    // Two keys at two scales add four pictures to the eight. Forgetting panel40 then removes
    // three, its first size and the two new ones, and forgetting panel400 removes the last two:
    // 12, 9, 7.
    EXPECT_EQ(PictureCache::count(), 12) << "both at two scales, panel40 also at its first size";
    PictureCache::forget("panel40");
    EXPECT_EQ(PictureCache::count(), 9);
    PictureCache::forget("panel400");
    EXPECT_EQ(PictureCache::count(), 7);

    // Painted outside any picture, a shadow stays cached as before.
    QPainter p(&target);
    ShadowPainter::paint(p, QRectF(20, 20, 100, 40), 8, shadow);
    EXPECT_EQ(ShadowPainter::cacheCount(), 1);
}

// A panel that grows again before its next paint shows each size once; forgetting a size drops
// what that paint left in the shadow cache, and so does forgetting a picture kept with its
// shadows (a content in motion).
TEST(PictureCache, AForgottenSizeTakesItsShadowsAlong) {
    PictureCache::clear();
    ShadowPainter::clearCache();
    const ShadowPainter::Shadow shadow{QColor(0, 0, 0, 120), 6, QPointF(0, 4), 0};
    QImage target(400, 400, QImage::Format_ARGB32_Premultiplied);
    // The last argument decides what happens to the shadows when the picture is kept: release
    // drops them from the shadow cache, keep leaves them there.
    const auto paint = [&](const QByteArray& key, double height, PictureCache::Shadows shadows) {
        QPainter p(&target);
        const QSizeF size(200, height);
        PictureCache::paint(
            p, key, QRectF(QPointF(20, 20), size + QSizeF(60, 60)),
            [&](QPainter& q) { ShadowPainter::paint(q, QRectF(QPointF(30, 30), size), 12, shadow); }, shadows);
    };
    for (int height = 40; height < 200; height += 20) {
        const QByteArray previous = "day" + QByteArray::number(height - 20);
        // The first round forgets a key that was never painted, which must do no harm.
        PictureCache::forget(previous);
        // Each size is painted only once, so no picture is kept and the shadow stays behind for a
        // second paint. Forgetting the key has to find that shadow even though there is no picture
        // to remove.
        paint("day" + QByteArray::number(height), height, PictureCache::Shadows::release);
        EXPECT_EQ(ShadowPainter::cacheCount(), 1) << "only the shadow of the size on screen, at " << height;
    }
    PictureCache::forget("day180");
    EXPECT_EQ(ShadowPainter::cacheCount(), 0);

    paint("moving", 60, PictureCache::Shadows::keep);
    // The second paint keeps the picture, and with keep its shadow stays too. Both then belong to
    // the key and go together when it is forgotten.
    paint("moving", 60, PictureCache::Shadows::keep);
    EXPECT_EQ(PictureCache::count(), 1);
    EXPECT_EQ(ShadowPainter::cacheCount(), 1) << "kept for the content's return";
    PictureCache::forget("moving");
    EXPECT_EQ(PictureCache::count(), 0);
    EXPECT_EQ(ShadowPainter::cacheCount(), 0);
}

// A motion paints each of its frames once, at a size of its own: what those paints leave in the
// shadow cache for a second paint stays bounded, and a size that does come again is still kept.
TEST(PictureCache, FramesPaintedOnceLeaveBoundedShadows) {
    PictureCache::clear();
    ShadowPainter::clearCache();
    const ShadowPainter::Shadow shadow{QColor(0, 0, 0, 120), 6, QPointF(0, 4), 0};
    QImage target(400, 400, QImage::Format_ARGB32_Premultiplied);
    // All frames share one key and differ only in height, so the size has to tell them apart.
    const auto frame = [&](int step) {
        QPainter p(&target);
        const QSizeF size(100, 40 + step);
        PictureCache::paint(p, "growing", QRectF(QPointF(20, 20), size + QSizeF(60, 60)), [&](QPainter& q) {
            ShadowPainter::paint(q, QRectF(QPointF(30, 30), size), 12, shadow);
        });
    };
    qint64 oneShadow = 0;
    for (int step = 0; step < 200; ++step) {
        frame(step);
        // The average size of a cached shadow, at its largest over the run, serves as the
        // allowance for one entry above the limit. The divisor is at least 1, so an empty cache
        // does not divide by zero.
        oneShadow = std::max(oneShadow, ShadowPainter::cacheBytes() / std::max(1, ShadowPainter::cacheCount()));
    }
    EXPECT_LE(ShadowPainter::cacheBytes(), 8 * 1024 * 1024 + oneShadow) << "of about 200 x " << oneShadow;
    EXPECT_EQ(PictureCache::count(), 0);
    // This repeats the size of the last frame, whose record must have outlived the limit. The
    // frames before it were each painted once and left no picture.
    frame(199);
    EXPECT_EQ(PictureCache::count(), 1) << "the last size, painted again, is kept";
}

// Pictures that share one shadow larger than all the records may hold (a tall panel painted in
// bands) are each kept at their second paint: a record that cost the whole cache would push out
// the other's, and neither would ever be kept.
TEST(PictureCache, BandsOfOneLargeShadowAreKept) {
    PictureCache::clear();
    ShadowPainter::clearCache();
    const ShadowPainter::Shadow shadow{QColor(0, 0, 0, 120), 8, QPointF(0, 4), 0};
    QImage target(400, 400, QImage::Format_ARGB32_Premultiplied);
    int draws = 0;
    const auto band = [&](int index) {
        QPainter p(&target);
        const QRectF area(0, 100.0 * index, 400, 100);
        PictureCache::paint(p, "band" + QByteArray::number(index), area, [&](QPainter& q) {
            ++draws;
            // Each band moves the drawing up by its own top, so both show their slice of the same
            // panel and ask for the same shadow.
            q.translate(0, -area.top());
            ShadowPainter::paint(q, QRectF(20, 20, 3200, 3200), 16, shadow);
        });
    };
    band(0);
    // The rest of the test depends on this. Even at one byte per pixel a 3200 x 3200 area takes
    // 10,240,000 bytes, more than the 8,388,608 of the limit.
    ASSERT_GT(ShadowPainter::cacheBytes(), 8 * 1024 * 1024) << "the shadow outweighs all the records";
    band(1);
    // The bands take turns, so the record of each must survive a paint of the other. Round 1 is
    // their second paint, which draws and keeps them; round 2 must only copy, leaving the draws at
    // 2 + 2 = 4.
    for (int round = 1; round < 3; ++round)
        for (int index = 0; index < 2; ++index) band(index);
    EXPECT_EQ(draws, 4) << "each band drawn twice, then copied";
    EXPECT_EQ(PictureCache::count(), 2);
}

// Frames of a change of size keep nothing, yet take a picture already kept at their size.
TEST(PictureCache, FramesOfAMotionKeepNothing) {
    PictureCache::clear();
    ShadowPainter::clearCache();
    const ShadowPainter::Shadow shadow{QColor(0, 0, 0, 120), 6, QPointF(0, 4), 0};
    QImage target(400, 400, QImage::Format_ARGB32_Premultiplied);
    int draws = 0;
    const auto paint = [&](double height) {
        target.fill(Qt::transparent);
        QPainter p(&target);
        const QSizeF size(100, height);
        PictureCache::paint(p, "surface", QRectF(QPointF(20, 20), size + QSizeF(60, 60)), [&](QPainter& q) {
            ++draws;
            ShadowPainter::paint(q, QRectF(QPointF(30, 30), size), 12, shadow);
        });
    };
    {
        // The scope lasts as long as this object. The inner block ends it before the paints at
        // height 80, which must be kept as usual.
        const PictureCache::MotionScope motion;
        for (int height = 40; height < 80; ++height) paint(height);
        // Height 79 was the last size in the loop, so outside a motion this second paint would
        // keep the picture.
        paint(79);
    }
    EXPECT_EQ(ShadowPainter::cacheCount(), 0);
    EXPECT_EQ(PictureCache::count(), 0) << "not even the size painted twice";

    paint(80);
    paint(80);
    ASSERT_EQ(PictureCache::count(), 1);
    const QImage rest = target;
    // Counting restarts here, so any call of the drawing function inside the new scope shows up as
    // a number other than 0.
    draws = 0;
    const PictureCache::MotionScope motion;
    paint(80);
    EXPECT_EQ(draws, 0) << "the kept picture";
    EXPECT_EQ(target, rest);
}

// The expected values fix the rounding and the limits: halves round up (127.5 becomes 128), and a
// mixing factor of 7 acts like 1.
TEST(Colors, MixAndCompose) {
    EXPECT_EQ(colors::argb(0x80FF0000), QColor(255, 0, 0, 128));
    EXPECT_EQ(colors::lerp(QColor(0, 0, 0), QColor(255, 255, 255), 0.5).red(), 128);
    EXPECT_EQ(colors::lerp(QColor(0, 0, 0), QColor(255, 255, 255), 7), QColor(255, 255, 255));
    // withOpacity replaces the alpha, giving 255 x 0.5 = 128 after rounding, while scaleOpacity
    // multiplies the alpha already there, giving 128 x 0.5 = 64.
    EXPECT_EQ(colors::withOpacity(QColor(1, 2, 3), 0.5).alpha(), 128);
    EXPECT_EQ(colors::scaleOpacity(QColor(1, 2, 3, 128), 0.5).alpha(), 64);
    // The first colour lies on top. Its alpha of 128 leaves 127 of 255 for the blue below. With
    // two clear colours the resulting alpha is 0, a case in which the colour cannot be divided by
    // it.
    EXPECT_EQ(colors::over(QColor(255, 0, 0, 128), QColor(0, 0, 255)), QColor(128, 0, 127));
    EXPECT_EQ(colors::over(QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)).alpha(), 0);
    EXPECT_EQ(colors::shade(QColor(100, 100, 100), 1), QColor(255, 255, 255));
    EXPECT_EQ(colors::shade(QColor(100, 100, 100), -1), QColor(0, 0, 0));
}

// Widths are compared with the text's own natural width and not with fixed numbers, so the test
// does not depend on which font is installed. Heights are exact, as they follow from the pixel
// size and the line height alone.
TEST(TextLayout, ElidesWrapsAndSpacesAsStyled) {
    TextStyle style;
    style.pixelSize = 14;
    const QString text = QStringLiteral("Your words are pasted where you were typing");
    const double full = TextLayout::measure(text, style).width();
    const QString cut = TextLayout::elide(text, style, full / 2);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    EXPECT_LE(TextLayout::measure(cut, style).width(), std::ceil(full / 2));

    TextStyle spaced = style;
    spaced.letterSpacing = 2;
    // Two extra pixels for each of the 43 characters add about 86. The test asks for more than 43,
    // so it does not matter whether the last character gets its spacing.
    EXPECT_GT(TextLayout::measure(text, spaced).width(), full + text.size());

    TextStyle tall = style;
    tall.lineHeight = 2;
    // The line height is a factor of the pixel size: 14 x 2 = 28.
    EXPECT_EQ(TextLayout::measure(text, tall, full + 10).height(), 28) << "one line of 28 px";
    const double wrapped = TextLayout::measure(text, tall, full / 3).height();
    // Each line holds at most a third of the natural width, so at least three lines are needed.
    // The height must also be a whole number of lines, and the limit of two lines gives 56.
    EXPECT_GE(wrapped, 28 * 3);
    EXPECT_EQ(std::fmod(wrapped, 28.0), 0);
    EXPECT_EQ(TextLayout::measure(text, tall, full / 3, 2).height(), 56);
    EXPECT_LE(TextLayout::measure(text, tall, full / 3, 2).width(), std::ceil(full / 3));

    // The measured width is room the text is laid out in on one line, tight letter spacing too.
    for (double size : {12.0, 13.0, 13.5, 15.0}) {
        TextStyle tight = style;
        tight.family = QStringLiteral("Inter");
        tight.pixelSize = size;
        tight.weight = 500;
        tight.letterSpacing = -0.15;
        const QString label = QStringLiteral("New entry");
        const double room = TextLayout::measure(label, tight).width();
        // If the measured width came out smaller than what the layout needs, the label would break
        // at its space and give two lines.
        EXPECT_EQ(TextLayout::lines(label, TextLayout::font(tight), room).size(), 1u) << size;
    }

    TextStyle fractional = style;
    fractional.pixelSize = 13.5;
    // QFont holds pixel sizes only as whole numbers, so a fractional size is set in points at 96
    // dpi: 13.5 x 72 / 96 = 10.125. Whole sizes such as 14 stay in pixels.
    EXPECT_NEAR(TextLayout::font(fractional).pointSizeF() * 96.0 / 72.0, 13.5, 1e-6);
    EXPECT_EQ(TextLayout::font(style).pixelSize(), 14);

    // Markup is shown as it is written.
    QImage image(300, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    TextStyle shadowed = style;
    shadowed.shadow = TextShadow{QColor(0, 0, 0, 120), QPointF(0, 2), 4};
    TextLayout::paint(painter, QRectF(0, 0, 300, 60), QStringLiteral("<b>two\nlines</b> that are long"), shadowed,
                      Qt::AlignLeft | Qt::AlignTop, 2);
    painter.end();
    EXPECT_NE(image.pixelColor(0, 0), QColor()) << "painted without crashing";
}

// A cut line keeps whole characters: an emoji (one or several code points) or a letter with a
// combining mark at the cut goes as a whole or stays whole, at every width.
// A count-up paints a new number on every frame. The layouts and glyphs kept for such short
// texts are bounded by what they hold, not by their characters, which let tens of megabytes
// of them pile up over a day.
TEST(TextLayout, ManyShortTextsKeepTheHeapBounded) {
    TextStyle style;
    style.pixelSize = 28;
    style.weight = 600;
    QImage target(200, 60, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&target);
    // glibc reports blocks from its arenas and blocks mapped on their own separately. Large
    // allocations use the second way, so both are added.
    const auto heapBytes = [] {
        const struct mallinfo2 m = mallinfo2();
        return qint64(m.uordblks + m.hblkhd);
    };
    // Within a run every number is different, so no text can reuse the layout of an earlier one.
    // With step 11 they run 1, 12, 23 and so on up to 219,990.
    const auto paintNumbers = [&](int count, int step) {
        for (int value = 0; value < count; ++value)
            TextLayout::paint(p, QRectF(target.rect()), QLocale(QLocale::English).toString(value * step + 1), style,
                              Qt::AlignLeft | Qt::AlignVCenter, 1);
    };
    // A number shown for a frame (a count-up's) keeps nothing at all.
    qint64 before = heapBytes();
    {
        const TextLayout::Transient counting;
        paintNumbers(20000, 11);
    }
    // Spread over 20000 texts this is about 26 bytes each, too little to keep even a small layout
    // for every one.
    EXPECT_LT(heapBytes() - before, 512 * 1024);

    // A new baseline leaves out whatever the first run allocated for good. Outside the scope
    // layouts may be kept, but 16 MiB over 60000 texts is only about 280 bytes each, so old ones
    // have to be dropped.
    before = heapBytes();
    paintNumbers(60000, 7);
    EXPECT_LT(heapBytes() - before, 16 * 1024 * 1024);
}

// The texts hold characters made of several UTF-16 units: single emoji of two units, and thumbs
// with a skin tone and flags of two code points and four units each. In the last text combining
// marks follow their letters.
TEST(TextLayout, CutsOnlyBetweenWholeCharacters) {
    TextStyle style;
    style.family = QStringLiteral("Inter");
    style.pixelSize = 14;
    const QFont font = TextLayout::font(style);
    const QFontMetricsF fm(font);
    const QString ellipsis(QChar(0x2026));
    const QString texts[] = {
        QStringLiteral("Sent \U0001F600\U0001F600\U0001F600 to everyone on the list"),
        QStringLiteral("Thanks \U0001F44D\U0001F3FD\U0001F44D\U0001F3FD and see you tomorrow morning"),
        QStringLiteral("Flags \U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7 on the map of the trip"),
        QStringLiteral("Cafe\u0301 cre\u0300me bru\u0302le\u0301e for dessert tonight"),
    };
    // The position counts UTF-16 units, as QString sizes do. A position between the halves of an
    // emoji or before a combining mark is not a grapheme boundary.
    const auto whole = [](const QString& text, qsizetype at) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        graphemes.setPosition(at);
        return graphemes.isAtBoundary();
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const double full = fm.horizontalAdvance(text);
        // Every width stays below the full one, so the text never fits and the single line must
        // end in an ellipsis. Steps of one pixel bring the cut to many places in and around the
        // composed characters.
        for (double width = 20; width < full; width += 1) {
            // The last of the lines shown, cut because more follows.
            const auto lines = TextLayout::lines(text, font, width, 1);
            ASSERT_EQ(lines.size(), 1u);
            QString kept = lines[0].text;
            ASSERT_TRUE(kept.endsWith(ellipsis)) << width;
            kept.chop(1);
            // The kept part must be an unchanged beginning of the text. Only then is its length
            // also a position in the text that the boundary check can use.
            EXPECT_TRUE(text.startsWith(kept)) << width;
            EXPECT_TRUE(whole(text, kept.size())) << width << ": " << kept.toStdString();
            EXPECT_LE(lines[0].width, width + 0.5);
            // One line cut with an ellipsis.
            QString elided = TextLayout::elide(text, style, width);
            // Without an ellipsis nothing is chopped; if the text was returned whole, its end
            // counts as a boundary too.
            if (elided.endsWith(ellipsis)) elided.chop(1);
            EXPECT_TRUE(whole(text, elided.size())) << width << ": " << elided.toStdString();
        }
    }
}

// The icon fills only its left half, in black, so one pixel shows that the tint replaces the
// file's colour and another that clear areas stay clear.
TEST(SvgIcon, TakesTheTintColourAndIsCached) {
    QTemporaryDir dir;
    const QString path = dir.filePath("mic.svg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect x="0" y="0" width="5" height="10" fill="#000"/></svg>)");
    // Closing writes out the buffered text, which must be on disk before the icon is read by its
    // path.
    file.close();
    const QPixmap icon = SvgIcon::tinted(path, QSize(10, 10), QColor(200, 10, 10), 2.0);
    ASSERT_FALSE(icon.isNull());
    // The size is in logical units: 10 x 10 at ratio 2 gives 20 x 20 pixels, with the filled half
    // in columns 0 to 9.
    EXPECT_EQ(icon.size(), QSize(20, 20));
    const QImage img = icon.toImage();
    EXPECT_EQ(img.pixelColor(2, 10), QColor(200, 10, 10));
    EXPECT_EQ(img.pixelColor(17, 10).alpha(), 0);
    // A QPixmap's cache key stays the same only for copies of the same pixmap. Equal keys
    // therefore prove reuse, which equal pixels would not, and one level of blue is enough to get
    // another pixmap.
    EXPECT_EQ(SvgIcon::tinted(path, QSize(10, 10), QColor(200, 10, 10), 2.0).cacheKey(), icon.cacheKey());
    EXPECT_NE(SvgIcon::tinted(path, QSize(10, 10), QColor(200, 10, 11), 2.0).cacheKey(), icon.cacheKey());

    // Raster logos are tinted the same way, and paint() renders at the painter's pixel ratio.
    QImage logo(4, 4, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    // Only the first of four columns is opaque. Scaled to 32 device pixels it covers about the
    // first eight, so columns 2 and 24 are both far enough from its edge for smoothing not to
    // matter.
    for (int y = 0; y < 4; ++y) logo.setPixelColor(0, y, QColor(0, 255, 0, 255));
    ASSERT_TRUE(logo.save(dir.filePath("logo.png")));
    QImage target(QSize(16, 16) * 2, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    target.fill(Qt::transparent);
    QPainter p(&target);
    EXPECT_TRUE(SvgIcon::paint(p, QRectF(0, 0, 16, 16), dir.filePath("logo.png"), QColor(0x32, 0x32, 0x32)));
    p.end();
    EXPECT_EQ(target.pixelColor(2, 16), QColor(0x32, 0x32, 0x32));
    EXPECT_EQ(target.pixelColor(24, 16).alpha(), 0);
    EXPECT_EQ(SvgIcon::tinted(dir.filePath("logo.png"), QSize(16, 16), QColor(0x32, 0x32, 0x32), 2.0).width(), 32);

    // Capturing starts right before the failing read, so the text compared below holds that one
    // message. It names the file without its directory, which here is a temporary one.
    LogCapture logs;
    EXPECT_TRUE(SvgIcon::tinted(dir.filePath("missing.svg"), QSize(10, 10), Qt::red).isNull());
    EXPECT_EQ(logs.take(), "SvgIcon: cannot read missing.svg\n");
}

// The layer is a sibling of the control under the same parent: its geometry is in the parent's
// coordinates, and it has to follow the control's moves, hiding and deletion.
TEST(OuterLayer, PaintsAroundTheControlWithoutTakingInput) {
    QWidget parent;
    parent.resize(200, 120);
    auto* control = new QWidget(&parent);
    control->setGeometry(50, 40, 60, 30);
    auto* layer = OuterLayer::attach(control, QMargins(10, 10, 10, 10), [](QPainter& p, const QRectF& r) {
        ShadowPainter::paint(p, r, 6, ShadowPainter::Shadow{QColor(0, 0, 0, 255), 5, QPointF(), 2});
    });
    ASSERT_NE(layer, nullptr);
    // The margins of 10 extend the control's 60 x 30 at (50, 40) to 80 x 50 at (40, 30). Seen from
    // the layer the control then starts at (10, 10).
    EXPECT_EQ(layer->geometry(), QRect(40, 30, 80, 50));
    EXPECT_EQ(layer->controlRect(), QRectF(10, 10, 60, 30));
    EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
    parent.show();
    // The point lies in the layer but outside the control. childAt passes over widgets that are
    // transparent for mouse events, so it finds no child there.
    EXPECT_EQ(parent.childAt(45, 35), nullptr) << "clicks beside the control reach the parent";
    EXPECT_EQ(parent.childAt(60, 50), control);

    control->move(60, 50);
    // No event loop runs between the move and this check, so the layer must follow while the move
    // itself is handled.
    EXPECT_EQ(layer->geometry(), QRect(50, 40, 80, 50));
    const QImage shot = parent.grab().toImage();
    // Column 55 is five pixels left of the control, now at x = 60, and row 65 is half way down it,
    // so the pixel shows the halo alone.
    EXPECT_GT(qAlpha(shot.pixel(55, 65)), 0);
    EXPECT_NE(shot.pixelColor(55, 65), parent.palette().window().color()) << "the halo shows outside the control";

    control->hide();
    EXPECT_FALSE(layer->isVisible());
    // The parent is a top-level widget, so there is no widget above it that could hold a layer.
    EXPECT_EQ(OuterLayer::attach(&parent, {}, {}), nullptr);
    // QPointer becomes null when its object is destroyed, which makes the layer's end visible
    // without touching a deleted object.
    QPointer<OuterLayer> watch(layer);
    delete control;
    // Without a running event loop a deletion requested by deleteLater stays queued. Sending these
    // events here carries it out before the check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}
