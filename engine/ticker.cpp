/*
 * Drives animations from a frame loop that runs only while callbacks are registered. Listening
 * adds a callback and schedules a delayed task; each tick calls the listeners with the scheduler's
 * time, then schedules the next. An animation listens from its start until it finishes or is
 * stopped, turning elapsed time into a value through its curve. Subscriptions hold the ticker's
 * state weakly, so they may outlive the ticker.
 */
#include "engine/ticker.h"

#include <algorithm>
#include <vector>

namespace vesk::engine {

struct TickerState : std::enable_shared_from_this<TickerState> {
    Scheduler* scheduler = nullptr;
    std::map<int, AnimationTicker::Callback> callbacks;
    int nextId = 1;
    TaskHandle frame;

    Scheduler& sched() const { return scheduler ? *scheduler : Scheduler::instance(); }

    void scheduleFrame() {
        // At most one frame is pending, however many listeners join.
        if (frame.isActive() || callbacks.empty()) return;
        frame = sched().postDelayed(AnimationTicker::kFrameInterval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
    }

    void tick() {
        const auto now = sched().now();
        // Listeners added during this frame start with the next one.
        std::vector<int> ids;
        // Ids are copied because a callback may add or erase entries; a listener erased earlier in
        // this frame is skipped by the lookup below.
        for (const auto& [id, cb] : callbacks) ids.push_back(id);
        for (int id : ids) {
            auto it = callbacks.find(id);
            if (it == callbacks.end()) continue;
            auto cb = it->second; // it may unsubscribe itself
            cb(now);
        }
        scheduleFrame();
    }
};

AnimationTicker::Subscription::Subscription(Subscription&& other) noexcept
    : _ticker(std::move(other._ticker)), _id(std::exchange(other._id, 0)) {}

AnimationTicker::Subscription& AnimationTicker::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The old listener goes first, or it would stay registered with no handle left to cancel
        // it.
        cancel();
        _ticker = std::move(other._ticker);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

AnimationTicker::Subscription::~Subscription() { cancel(); }

void AnimationTicker::Subscription::cancel() {
    if (auto ticker = _ticker.lock()) {
        ticker->callbacks.erase(_id);
        // With no listeners left, the pending frame is dropped and the loop rests until the next
        // listen.
        if (ticker->callbacks.empty()) ticker->frame.cancel();
    }
    _ticker.reset();
    _id = 0;
}

bool AnimationTicker::Subscription::isActive() const {
    auto ticker = _ticker.lock();
    return ticker && ticker->callbacks.count(_id);
}

AnimationTicker::AnimationTicker(Scheduler* scheduler) : _state(std::make_shared<TickerState>()) {
    _state->scheduler = scheduler;
}

AnimationTicker::~AnimationTicker() { _state->frame.cancel(); }

AnimationTicker::Subscription AnimationTicker::listen(Callback callback) {
    const int id = _state->nextId++;
    _state->callbacks.emplace(id, std::move(callback));
    _state->scheduleFrame();
    return Subscription(_state, id);
}

std::chrono::milliseconds AnimationTicker::now() const { return _state->sched().now(); }

int AnimationTicker::listenerCount() const { return static_cast<int>(_state->callbacks.size()); }

AnimationTicker& AnimationTicker::instance() {
    static auto* ticker = new AnimationTicker(); // lives for the process
    return *ticker;
}

void Animation::start(double from, double to, std::chrono::milliseconds duration, OnValue onValue, curves::Curve curve,
                      std::function<void()> onDone) {
    _frames.cancel();
    _from = from;
    _to = to;
    _value = from;
    _duration = std::max(duration, std::chrono::milliseconds(0));
    _curve = curve ? curve : curves::linear;
    _onValue = std::move(onValue);
    _onDone = std::move(onDone);
    _startedAt = ticker().now();
    if (_onValue) _onValue(_value);
    if (_duration.count() == 0) {
        finish();
        return;
    }
    // The listener holds a bare this, so it must not outlive the animation; _frames cancels it
    // when replaced or destroyed.
    _frames = ticker().listen([this](std::chrono::milliseconds now) { frame(now); });
}

void Animation::stop() {
    _frames.cancel();
    _onDone = nullptr;
}

void Animation::finish() {
    _frames.cancel();
    _value = _to;
    auto onValue = _onValue;
    // Taken out before the calls, so a callback that starts this animation again keeps its new
    // onDone.
    auto onDone = std::exchange(_onDone, nullptr);
    if (onValue) onValue(_value);
    if (onDone) onDone();
}

void Animation::frame(std::chrono::milliseconds now) {
    // The duration is above zero here, since start finishes at once otherwise. From 10 to 20 over
    // 200 ms, 50 ms in gives t = 0.25 and, with a linear curve, 12.5.
    const double t = double((now - _startedAt).count()) / double(_duration.count());
    if (t >= 1.0) {
        finish();
        return;
    }
    _value = _from + (_to - _from) * _curve(t);
    if (_onValue) _onValue(_value);
}

} // namespace vesk::engine
