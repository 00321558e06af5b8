#pragma once

#include "engine/curves.h"
#include "engine/scheduler.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace vesk::engine {

struct TickerState;

// One frame clock for every animation, read from the scheduler so tests own time. Ticks at
// about 60 Hz while anything listens and not at all otherwise.
class AnimationTicker {
public:
    using Callback = std::function<void(std::chrono::milliseconds now)>;
    static constexpr std::chrono::milliseconds kFrameInterval{16};

    // Ends its listening when destroyed or cancelled.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        void cancel();
        [[nodiscard]] bool isActive() const;

    private:
        friend class AnimationTicker;
        Subscription(std::weak_ptr<TickerState> ticker, int id) : _ticker(std::move(ticker)), _id(id) {}
        std::weak_ptr<TickerState> _ticker;
        int _id = 0;
    };

    // Null: Scheduler::instance() at each frame.
    explicit AnimationTicker(Scheduler* scheduler = nullptr);
    ~AnimationTicker();

    [[nodiscard]] Subscription listen(Callback callback);
    [[nodiscard]] std::chrono::milliseconds now() const;
    [[nodiscard]] int listenerCount() const;

    // The ticker on the process's scheduler.
    [[nodiscard]] static AnimationTicker& instance();

private:
    std::shared_ptr<TickerState> _state;
};

// A value that moves from one number to another over a duration on the ticker.
class Animation {
public:
    using OnValue = std::function<void(double value)>;

    explicit Animation(AnimationTicker* ticker = nullptr) : _ticker(ticker) {}

    // Reports the start value now, then each frame's value, and `to` exactly at the end.
    void start(double from, double to, std::chrono::milliseconds duration, OnValue onValue,
               curves::Curve curve = curves::easeInOut, std::function<void()> onDone = {});
    // Stops where it is; onDone is not called.
    void stop();
    // Jumps to the end value and finishes, calling onDone.
    void finish();
    [[nodiscard]] bool isRunning() const { return _frames.isActive(); }
    [[nodiscard]] double value() const { return _value; }

private:
    void frame(std::chrono::milliseconds now);
    AnimationTicker& ticker() const { return _ticker ? *_ticker : AnimationTicker::instance(); }

    AnimationTicker* _ticker;
    AnimationTicker::Subscription _frames;
    double _from = 0, _to = 0, _value = 0;
    std::chrono::milliseconds _startedAt{0}, _duration{0};
    curves::Curve _curve = curves::linear;
    OnValue _onValue;
    std::function<void()> _onDone;
};

} // namespace vesk::engine
