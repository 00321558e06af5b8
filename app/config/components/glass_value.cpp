/*
 * Holds a number that glides or jumps to a target and calls the listener only when it really
 * changes, never on construction.
 */
#include "app/config/components/glass_value.h"

#include <cmath>

namespace vesk {

GlassValue::GlassValue(std::function<void()> onChange, double value)
    : _onChange(std::move(onChange)), _value(value), _target(value) {}

void GlassValue::runTo(double target, std::chrono::milliseconds duration, engine::curves::Curve curve, Pace pace,
                       std::function<void()> onDone) {
    _target = target;
    const double distance = std::min(1.0, std::abs(target - _value));
    // With 280 ms, a distance of 0.25 takes 70 ms; 1 or more takes it all.
    const auto length = pace == Pace::byDistance
                            ? std::chrono::milliseconds(std::llround(double(duration.count()) * distance))
                            : duration;
    _animation.start(
        _value, target, length,
        [this](double v) {
            if (v == _value) return;
            _value = v;
            if (_onChange) _onChange();
        },
        curve, std::move(onDone));
}

void GlassValue::jumpTo(double value) {
    // Stopped first, so that a running animation cannot overwrite the new value.
    _animation.stop();
    _target = value;
    if (value == _value) return;
    _value = value;
    if (_onChange) _onChange();
}

} // namespace vesk
