/*
 * Turns animation progress into eased progress and gives the motion of a damped spring over time.
 * The named easings either hand fixed control points to the Bézier solver or evaluate a polynomial
 * on clamped input. The two spring functions share one formula: one gives the position at a
 * moment, the other how long the motion lasts. Nothing here keeps state.
 */
#include "engine/curves.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine::curves {

namespace {
double clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
} // namespace

// Found by bisection on x.
double cubicBezier(double x1, double y1, double x2, double y2, double x) {
    // Exact ends, so a finished animation rests exactly in place.
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    auto at = [](double a, double b, double m) {
        return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
    };
    // The search needs x to rise with m, so x1 and x2 must lie in 0..1. Forty halvings narrow m to
    // about 1e-12.
    double lo = 0, hi = 1, mid = x;
    for (int i = 0; i < 40; ++i) {
        mid = (lo + hi) / 2;
        if (at(x1, x2, mid) < x) lo = mid;
        else hi = mid;
    }
    return at(y1, y2, mid);
}

double linear(double t) { return clamp01(t); }
double easeIn(double t) { return cubicBezier(0.42, 0, 1, 1, t); }
double easeOut(double t) { return cubicBezier(0, 0, 0.58, 1, t); }
double easeInOut(double t) { return cubicBezier(0.42, 0, 0.58, 1, t); }
double easeOutCubic(double t) {
    const double u = 1 - clamp01(t);
    return 1 - u * u * u;
}
double easeInCubic(double t) {
    t = clamp01(t);
    return t * t * t;
}
double easeInOutCubic(double t) {
    t = clamp01(t);
    // 0.25 gives 0.0625 and 0.75 gives 0.9375; the halves meet at 0.5.
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}
double fastOutSlowIn(double t) { return cubicBezier(0.4, 0, 0.2, 1, t); }
double easeOutBack(double t) {
    t = clamp01(t);
    const double c1 = 1.70158, c3 = c1 + 1;
    // Starts at 1 - 2.70158 + 1.70158 = 0 and peaks near 1.1 at t = 0.58.
    return 1 + c3 * std::pow(t - 1, 3) + c1 * std::pow(t - 1, 2);
}

double spring(double response, double dampingFraction, double seconds) {
    if (seconds <= 0) return 0;
    const double omega = 2 * M_PI / std::max(response, 1e-6);
    // Staying below 1 keeps `damped` above zero; it is a divisor below.
    const double zeta = std::clamp(dampingFraction, 0.0, 0.999);
    const double decay = zeta * omega;
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-decay * seconds) * (std::cos(damped * seconds) + decay / damped * std::sin(damped * seconds));
}

double springSettlingSeconds(double response, double dampingFraction) {
    const double omega = 2 * M_PI / std::max(response, 1e-6);
    const double zeta = std::clamp(dampingFraction, 0.01, 0.999);
    // Solves exp(-zeta * omega * t) / sqrt(1 - zeta²) = 1/1000 for t: response 0.5 with damping
    // 0.8 gives about 0.74 s.
    return std::log(1000 / std::sqrt(1 - zeta * zeta)) / (zeta * omega);
}

} // namespace vesk::engine::curves
