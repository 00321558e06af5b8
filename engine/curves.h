#pragma once

namespace vesk::engine::curves {

// Easing curves: progress 0..1 in, eased progress out.
using Curve = double (*)(double);

double linear(double t);
double easeIn(double t);
double easeOut(double t);
double easeInOut(double t);
// Decelerates strongly, as page and dialog transitions do.
double fastOutSlowIn(double t);
// A spring that overshoots a little before settling at 1.
double easeOutBack(double t);

} // namespace vesk::engine::curves
