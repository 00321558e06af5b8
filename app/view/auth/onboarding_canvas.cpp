/*
 * Builds a fresh text style on each call, so a caller may change its copy without affecting
 * others.
 */
#include "app/view/auth/onboarding_canvas.h"

namespace vesk {

engine::TextStyle onboardingSerif(double size, bool italic) {
    engine::TextStyle s;
    s.family = QStringLiteral("Instrument Serif");
    s.pixelSize = size;
    s.weight = 400;
    s.italic = italic;
    s.lineHeight = 1.05;
    s.color = Qt::black;
    return s;
}

} // namespace vesk
