/*
 * Moves one number towards a target and calls the frame callback after each change. animateTo()
 * either jumps or starts the animation, whose callback writes the value.
 */
#include "host/voice_intro/intro_motion.h"

#include "engine/curves.h"

#include <cmath>

namespace vesk::host {

void IntroMotion::jumpTo(double value) {
    _animation.stop();
    _value = _target = value;
    if (_onFrame) _onFrame();
}

void IntroMotion::animateTo(double target, Timing timing, bool animated) {
    // A repeated call for the same target leaves a running animation alone; starting over would
    // stretch it with every call.
    if (target == _target && (_animation.isRunning() || _value == target)) return;
    if (!animated) return jumpTo(target);
    const double from = _value;
    _target = target;
    if (timing.kind == Kind::Spring) {
        const double seconds = engine::curves::springSettlingSeconds(timing.seconds, timing.damping);
        const auto duration = std::chrono::milliseconds(std::llround(seconds * 1000));
        _animation.start(0, 1, duration, [this, from, target, timing, seconds](double p) {
            // The animation runs a plain 0 to 1 clock and the spring gives the shape. At the end
            // the share is forced to 1, so the value lands exactly on the target.
            const double s = p >= 1 ? 1 : engine::curves::spring(timing.seconds, timing.damping, p * seconds);
            _value = from + (target - from) * s;
            if (_onFrame) _onFrame();
        }, engine::curves::linear);
        return;
    }
    const engine::curves::Curve curve = timing.kind == Kind::EaseOut   ? engine::curves::easeOut
                                        : timing.kind == Kind::Linear ? engine::curves::linear
                                                                       : engine::curves::easeInOut;
    _animation.start(from, target, std::chrono::milliseconds(std::llround(timing.seconds * 1000)), [this](double v) {
        _value = v;
        if (_onFrame) _onFrame();
    }, curve);
}

} // namespace vesk::host
