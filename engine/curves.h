#pragma once

namespace vesk::engine::curves {

// Easing curves: progress 0..1 in, eased progress out.
using Curve = double (*)(double);

// y(x) of the cubic Bézier (0,0) (x1,y1) (x2,y2) (1,1), x clamped to 0..1: the design's
// cubic-bezier() curves. Exactly 0 and 1 at the ends.
double cubicBezier(double x1, double y1, double x2, double y2, double x);

double linear(double t);
double easeIn(double t);
double easeOut(double t);
double easeInOut(double t);
// The cubic polynomials 1 − (1 − t)³ and t³, t clamped to 0..1.
double easeOutCubic(double t);
double easeInCubic(double t);
// 4t³ up to the middle, then its mirror: a slide that starts and ends gently.
double easeInOutCubic(double t);
// Decelerates strongly, as page and dialog transitions do.
double fastOutSlowIn(double t);
// A spring that overshoots a little before settling at 1.
double easeOutBack(double t);

// How far (0 at release, 1 at rest) a damped spring released at rest has moved after
// `seconds`: `response` is the period of the undamped spring, a `dampingFraction` below 1
// overshoots a little before settling.
double spring(double response, double dampingFraction, double seconds);
// When that spring stays within 0.1 % of its target.
double springSettlingSeconds(double response, double dampingFraction);

} // namespace vesk::engine::curves
