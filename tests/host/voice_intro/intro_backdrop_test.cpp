// The desktop picture as the intro takes it (the frame, its size, its orientation) and the
// backdrop drawn over it, against committed references.
#include "host/voice_intro/intro_backdrop.h"
#include "host/voice_intro/intro_wallpaper.h"
#include "support/reference_image.h"

#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using vesk::host::IntroBackdrop;
using vesk::host::IntroWallpaper;
using Picture = vesk::platform::DesktopPicture::Picture;

namespace {

// Each test gets its own temporary folder, removed with its contents when the fixture is
// destroyed, so two tests can use the same file name without meeting.
class IntroWallpaperTest : public ::testing::Test {
protected:
    // The format follows the suffix of the name: "still.jpg" is written as JPEG, "frame0.png" as
    // PNG. A test that reads exact greys back needs a lossless one. A failed save is reported, and
    // the path is returned all the same.
    QString solid(const QString& name, QColor color, QSize size = {64, 40}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return path;
    }
    // A file with a picture's name and bytes that no decoder takes. The QFile closes when it
    // leaves scope, so the text is on disk before the caller uses the path.
    QString garbage(const QString& name) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
        return path;
    }
    QTemporaryDir folder;
};

// A picture with shapes and colours, so blur, fill and overscan all show.
QImage scene() {
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 1000);
    sky.setColorAt(0, QColor(40, 90, 180));
    sky.setColorAt(1, QColor(250, 180, 90));
    p.fillRect(image.rect(), sky);
    // Without this, the default pen would draw a black outline round each shape.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 240, 200));
    p.drawEllipse(QPointF(1200, 300), 120, 120);
    p.setBrush(QColor(20, 60, 40));
    p.drawRect(0, 700, 1600, 300);
    p.setBrush(QColor(200, 30, 60));
    p.drawRect(300, 500, 200, 260);
    return image;
}

} // namespace

TEST(IntroWallpaperBrightnessTest, MeasuresPremultipliedBytes) {
    struct Row {
        QList<QColor> pixels;
        double brightness;
    };
    // Single colours pin the channel weights: pure red must measure 0.2126 * 255 = 54.213, pure
    // green 182.376. The last row pins the rounding: black and white average 127.5, and the
    // expected value is the whole byte 128, which the tolerance of 1e-9 does not blur.
    const Row rows[] = {
        {{Qt::white}, 255},
        {{Qt::black}, 0},
        {{QColor(255, 0, 0)}, 0.2126 * 255},
        {{QColor(0, 255, 0)}, 0.7152 * 255},
        {{QColor(255, 255, 255, 128)}, 128}, // premultiplied: what shows over black
        {{Qt::black, Qt::white}, 128}, // one pixel of the mean, in bytes
    };
    for (const Row& row : rows) {
        // Plain ARGB32 keeps the half-transparent white as 255, 255, 255 with alpha 128. The
        // expected 128 comes out only if the measurement multiplies the colour by its alpha.
        QImage image(int(row.pixels.size()), 1, QImage::Format_ARGB32);
        for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, 0, row.pixels[x]);
        EXPECT_NEAR(IntroWallpaper::averageBrightness(image), row.brightness, 1e-9) << row.pixels.first().name().toStdString();
    }
    // A null image has no pixels to average and must give 0.
    EXPECT_EQ(IntroWallpaper::averageBrightness(QImage()), 0);
}

TEST_F(IntroWallpaperTest, AStillPictureIsThumbnailedAtHalfTheScreensPixels) {
    struct Row {
        QSize picture, screen;
        double ratio;
        QSize thumbnail;
    };
    // The longest side is held to half the screen's longest side in device pixels. 2560 points at
    // ratio 2 are 5120 pixels, so the limit is 2560. For a 1600-point screen at ratio 1 it is 800,
    // and 3000x1000 becomes 800x267, the short side rounded from 266.7. The tall picture gets 2560
    // / 2 = 1280 for its height.
    const Row rows[] = {
        {{5120, 2880}, {2560, 1440}, 2.0, {2560, 1440}},
        {{3000, 1000}, {1600, 900}, 1.0, {800, 267}},
        {{400, 300}, {1600, 900}, 1.0, {400, 300}}, // never enlarged
        {{1000, 3000}, {1440, 2560}, 1.0, {427, 1280}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.picture.width() << "x" << row.picture.height());
        const QString file = solid("still.jpg", QColor(90, 90, 90), row.picture);
        const QImage thumbnail = IntroWallpaper::wallpaper(Picture{{file}, false}, row.screen, row.ratio);
        EXPECT_EQ(thumbnail.size(), row.thumbnail);
        // The size above is in raw pixels, so the screen's ratio must not be left on the image.
        EXPECT_EQ(thumbnail.devicePixelRatio(), 1.0);
    }
    EXPECT_EQ(IntroWallpaper::thumbnailSide({2560, 1440}, 2.0), 2560);
    // Undecodable bytes, a missing file and an empty frame list all end in a null image.
    EXPECT_TRUE(IntroWallpaper::wallpaper(Picture{{garbage("bad.png")}, false}, {800, 600}, 1).isNull());
    EXPECT_TRUE(IntroWallpaper::wallpaper(Picture{{folder.filePath("missing.png")}, false}, {800, 600}, 1).isNull());
    EXPECT_TRUE(IntroWallpaper::wallpaper(Picture{}, {800, 600}, 1).isNull());
}

TEST_F(IntroWallpaperTest, TheThumbnailFollowsThePicturesOrientation) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixelColor(0, 0, Qt::black);
    const QString path = folder.filePath("rotated.jpg");
    QImageWriter writer(path);
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    // Half of the 1000-point screen is 500, more than the picture's longest side of 200, so
    // nothing is scaled and only the quarter turn can change 200x100 into 100x200.
    const QImage thumbnail = IntroWallpaper::wallpaper(Picture{{path}, false}, {1000, 1000}, 1);
    EXPECT_EQ(thumbnail.size(), QSize(100, 200)) << "turned upright, as the desktop shows it";
}

TEST_F(IntroWallpaperTest, OfSeveralFramesDarkTakesTheDarkestAndLightTheBrightest) {
    // Sixteen frames of distinct greys in no order, each frame telling its own grey.
    const int greys[16] = {120, 40, 200, 90, 10, 230, 60, 180, 150, 30, 250, 75, 100, 5, 210, 140};
    QStringList frames;
    for (int i = 0; i < 16; ++i) frames.append(solid(QStringLiteral("frame%1.png").arg(i), QColor(greys[i], greys[i], greys[i])));
    // The three channels are equal, so red alone tells the grey; -1 stands for no image, a value
    // no grey can have.
    const auto greyOf = [](const QImage& image) { return image.isNull() ? -1 : qRed(image.pixel(0, 0)); };
    EXPECT_EQ(greyOf(IntroWallpaper::wallpaper(Picture{frames, true}, {800, 600}, 1)), 5);
    EXPECT_EQ(greyOf(IntroWallpaper::wallpaper(Picture{frames, false}, {800, 600}, 1)), 250);

    // Told apart by their widths.
    struct Row {
        const char* what;
        QStringList frames;
        bool dark;
        int width;
    };
    const QString dimA = solid("dimA.png", QColor(50, 50, 50), {64, 40});
    const QString dimB = solid("dimB.png", QColor(50, 50, 50), {80, 40});
    const QString bright = solid("bright.png", QColor(220, 220, 220), {60, 40}), bad = garbage("bad.png");
    // All the frames are far smaller than the limit of 400 and keep their widths. The unreadable
    // frame comes first in the dark row because a null image measures 0: if it competed on
    // brightness, it would win over the bright one.
    const Row rows[] = {
        {"equal brightness: the earlier frame", {bright, dimA, dimB}, true, 64},
        {"equal brightness, light: the earlier frame", {dimB, dimA}, false, 80},
        {"an unreadable frame is never the darkest", {bad, bright}, true, 60},
        {"an unreadable frame is never the brightest", {dimA, bad}, false, 64},
        {"no readable frame at all", {bad, garbage("bad2.png")}, true, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QImage picked = IntroWallpaper::wallpaper(Picture{row.frames, row.dark}, {800, 600}, 1);
        EXPECT_EQ(picked.isNull() ? -1 : picked.width(), row.width);
    }
}

TEST(IntroBackdropTest, RendersThePictureOrTheDarkFallbackAtBothPixelRatios) {
    const QSizeF size(1120, 760);
    const QImage picture = scene();
    for (const double ratio : {1.0, 2.0}) {
        for (const bool withPicture : {true, false}) {
            // The four runs give four names, such as backdrop_picture_1x and backdrop_fallback_2x,
            // each with its own reference.
            const QString name = QStringLiteral("host/voice_intro/references/backdrop_%1_%2x")
                                     .arg(withPicture ? QStringLiteral("picture") : QStringLiteral("fallback"))
                                     .arg(int(ratio));
            SCOPED_TRACE(name.toStdString());
            // At ratio 2 the image has 2240x1520 pixels. With its ratio set on the next line, the
            // painter still works in the same 1120x760 points.
            QImage render((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            render.setDevicePixelRatio(ratio);
            render.fill(Qt::magenta); // the backdrop covers it all
            {
                // The inner block ends the painter before the pixels are read below.
                QPainter p(&render);
                // A null image is how paint is told to draw the dark fallback.
                IntroBackdrop::paint(p, size, withPicture ? IntroBackdrop::renderPicture(picture, size, ratio) : QImage());
            }
            for (const QPoint corner : {QPoint(0, 0), QPoint(render.width() - 1, render.height() - 1)})
                EXPECT_EQ(qAlpha(render.pixel(corner)), 255) << "opaque to its edges";
            EXPECT_TRUE(vesk::test::matchesReferenceImage(render, name));
        }
    }
}
