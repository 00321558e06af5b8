#pragma once

#include "engine/curves.h"
#include "engine/ticker.h"

#include <chrono>
#include <functional>

namespace vesk {

// A control's state value (hover, press, focus, on) that runs toward a target on the engine's
// ticker and says when it moved.
class GlassValue {
public:
    explicit GlassValue(std::function<void()> onChange, double value = 0);

    // Runs from where it stands to `target`. By distance, the run takes `duration` times the
    // share of 0..1 still to go, as a state that turns half-way back takes half the time;
    // otherwise the whole duration, whatever the distance.
    enum class Pace { byDistance, whole };
    void runTo(double target, std::chrono::milliseconds duration, engine::curves::Curve curve = engine::curves::linear,
               Pace pace = Pace::byDistance, std::function<void()> onDone = {});
    void jumpTo(double value);

    [[nodiscard]] double value() const { return _value; }
    [[nodiscard]] double target() const { return _target; }

private:
    engine::Animation _animation;
    std::function<void()> _onChange;
    double _value;
    double _target;
};

} // namespace vesk
