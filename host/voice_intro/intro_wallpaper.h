#pragma once

#include "platform/desktop_picture.h"

#include <QImage>
#include <QSize>

namespace vesk::host {

// The desktop picture as the intro's backdrop takes it: a thumbnail at half the screen's pixel
// size, of the darkest frame in dark mode or the brightest in light mode when there are several.
class IntroWallpaper {
public:
    // The longest side a thumbnail may have on a screen: max(w, h) × pixel ratio × 0.5 pixels.
    [[nodiscard]] static int thumbnailSide(QSize screenSize, double pixelRatio);
    // The picked frame's thumbnail, oriented, at pixel ratio 1; null when none can be read.
    [[nodiscard]] static QImage wallpaper(const platform::DesktopPicture::Picture& picture, QSize screenSize,
                                          double pixelRatio);
    // The mean luminance 0.2126 R + 0.7152 G + 0.0722 B of the premultiplied bytes, 0 to 255.
    [[nodiscard]] static double averageBrightness(const QImage& image);
};

} // namespace vesk::host
