#pragma once

#include "engine/ticker.h"

#include <chrono>
#include <functional>

namespace vesk::host {

// A value the intro's views animate towards a target: eased over a duration, or along a
// spring; a new target starts from where the value stands.
class IntroMotion {
public:
    enum class Kind { EaseOut, EaseInOut, Linear, Spring };
    struct Timing {
        Kind kind = Kind::EaseOut;
        double seconds = 0.2; // for a spring: its response
        double damping = 1;   // a spring's damping fraction
    };

    IntroMotion(double value, std::function<void()> onFrame) : _value(value), _onFrame(std::move(onFrame)) {}

    // Runs to `target`; at once when `animated` is false.
    void animateTo(double target, Timing timing, bool animated = true);
    void jumpTo(double value);
    [[nodiscard]] double value() const { return _value; }
    [[nodiscard]] double target() const { return _target; }
    [[nodiscard]] bool running() const { return _animation.isRunning(); }

private:
    double _value;
    double _target = _value;
    std::function<void()> _onFrame;
    engine::Animation _animation;
};

} // namespace vesk::host
