#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

class QPainter;

namespace vesk::host {

struct IntroBackdropStyle {
    double blurSigma = 7; // points
    double overscan = 1.02; // keeps the blurred edges off screen
    QColor fallbackFill{28, 28, 31}; // opaque dark, where no desktop picture could be had
    double fallbackDimOpacity = 0.75;
    double glowOpacity = 0.42;
    QPointF glowCentre{0.5, 0.58}; // of the box
    double glowRadius = 0.55; // of the box's longer side
};
[[nodiscard]] const IntroBackdropStyle& defaultIntroBackdrop();

// The intro's backdrop: the desktop picture blurred and darkened from top to bottom, or a dark
// fill without one, lit by a soft teal glow.
class IntroBackdrop {
public:
    // The desktop picture as it lies under the dim: filling `size` (aspect kept, centred),
    // blurred, scaled by the overscan about its centre; at no more pixels than the blur needs
    // (its pixel ratio says how many). Costly: render once per run and size. Null for a null
    // picture.
    [[nodiscard]] static QImage renderPicture(const QImage& wallpaper, QSizeF size, double pixelRatio,
                                              const IntroBackdropStyle& style = defaultIntroBackdrop());
    // Paints the backdrop over (0, 0, size): `picture` from renderPicture, or the fallback when null.
    static void paint(QPainter& painter, QSizeF size, const QImage& picture,
                      const IntroBackdropStyle& style = defaultIntroBackdrop());
};

} // namespace vesk::host
