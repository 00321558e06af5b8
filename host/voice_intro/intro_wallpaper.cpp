#include "host/voice_intro/intro_wallpaper.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::host {

namespace {

// One picture of the desktop: a file, and the image inside it.
struct Frame {
    QString file;
    int index = 0;
};

QList<Frame> framesOf(const QStringList& files) {
    QList<Frame> frames;
    if (files.size() == 1) {
        // A still file may hold several pictures of its own (a multi-page TIFF, say).
        QImageReader reader(files.first());
        const int count = reader.imageCount();
        for (int i = 0; i < std::max(1, count); ++i) frames.append({files.first(), i});
        return frames;
    }
    for (const QString& file : files) frames.append({file, 0});
    return frames;
}

// The longer side at `maxSide`, the other rounded to the nearest pixel.
QSize fitted(QSize size, int maxSide) {
    const double f = double(maxSide) / std::max(size.width(), size.height());
    return {std::max(1, int(std::lround(size.width() * f))), std::max(1, int(std::lround(size.height() * f)))};
}

// Decoded no larger than `maxSide` on its longer side; `oriented` applies the file's orientation.
QImage readFrame(const Frame& frame, int maxSide, bool oriented) {
    QImageReader reader(frame.file);
    reader.setAutoTransform(oriented);
    if (frame.index > 0 && !reader.jumpToImage(frame.index)) return {};
    const QSize stored = reader.size();
    if (stored.isValid() && std::max(stored.width(), stored.height()) > maxSide)
        reader.setScaledSize(fitted(stored, maxSide));
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (std::max(image.width(), image.height()) > maxSide)
        image = image.scaled(fitted(image.size(), maxSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

int IntroWallpaper::thumbnailSide(QSize screenSize, double pixelRatio) {
    return int(std::lround(std::max(screenSize.width(), screenSize.height()) * pixelRatio * 0.5));
}

QImage IntroWallpaper::wallpaper(const platform::DesktopPicture::Picture& picture, QSize screenSize,
                                 double pixelRatio) {
    if (picture.frames.isEmpty()) return {};
    const QList<Frame> frames = framesOf(picture.frames);
    qsizetype pick = 0;
    if (frames.size() > 1) {
        // Probes are tiny and unoriented; an unreadable one never wins over a readable one.
        const double unreadable = picture.dark ? std::numeric_limits<double>::max() : -1.0;
        double best = 0;
        for (qsizetype k = 0; k < frames.size(); ++k) {
            const QImage probe = readFrame(frames[k], 8, false);
            const double brightness = probe.isNull() ? unreadable : averageBrightness(probe);
            if (k == 0 || (picture.dark ? brightness < best : brightness > best)) {
                best = brightness;
                pick = k;
            }
        }
    }
    return readFrame(frames[pick], std::max(1, thumbnailSide(screenSize, pixelRatio)), true);
}

double IntroWallpaper::averageBrightness(const QImage& image) {
    if (image.isNull()) return 0;
    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* line = pixels.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x)
            for (int c = 0; c < 3; ++c) sum[c] += line[x * 4 + c];
    }
    // The picture reduced to one pixel of bytes, as drawing it into a 1 × 1 bitmap does.
    const double count = double(pixels.width()) * pixels.height();
    const auto byte = [count](double s) { return std::round(s / count); };
    return 0.2126 * byte(sum[0]) + 0.7152 * byte(sum[1]) + 0.0722 * byte(sum[2]);
}

} // namespace vesk::host
