#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace detail {
template <class T>
struct CompletionState {
    std::optional<T> value;
    std::vector<std::coroutine_handle<>> waiters;
    std::vector<std::function<void(const T&)>> callbacks;
};
} // namespace detail

// The awaitable side of a one-shot result. A future whose completer is dropped never completes.
template <class T>
class Future {
public:
    explicit Future(std::shared_ptr<detail::CompletionState<T>> state) : _state(std::move(state)) {}

    [[nodiscard]] bool isReady() const { return _state->value.has_value(); }
    [[nodiscard]] const T& result() const { return *_state->value; }
    // Runs at completion, or now when already complete.
    void then(std::function<void(const T&)> callback) const {
        if (_state->value) callback(*_state->value);
        else _state->callbacks.push_back(std::move(callback));
    }

    bool await_ready() const noexcept { return _state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) const { _state->waiters.push_back(waiter); }
    T await_resume() const { return *_state->value; }

private:
    std::shared_ptr<detail::CompletionState<T>> _state;
};

// Completes its future exactly once; later completions are refused.
template <class T>
class Completer {
public:
    Completer() : _state(std::make_shared<detail::CompletionState<T>>()) {}

    [[nodiscard]] Future<T> future() const { return Future<T>(_state); }
    [[nodiscard]] bool isCompleted() const { return _state->value.has_value(); }

    bool complete(T value) const {
        if (_state->value) return false;
        _state->value.emplace(std::move(value));
        auto state = _state; // a resumed waiter may drop the last completer
        auto waiters = std::exchange(state->waiters, {});
        auto callbacks = std::exchange(state->callbacks, {});
        for (auto& callback : callbacks) callback(*state->value);
        for (auto waiter : waiters) waiter.resume();
        return true;
    }

private:
    std::shared_ptr<detail::CompletionState<T>> _state;
};

} // namespace vesk::engine
