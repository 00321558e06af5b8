#include "hash_gate.h"

#include <algorithm>

namespace vesk::backend {

HashGate::HashGate(std::size_t slots, std::size_t clearWaiting, std::size_t suspectWaiting,
                   std::function<std::size_t()> cores)
    : _slots(slots), _clearWaiting(clearWaiting), _suspectWaiting(suspectWaiting), _cores(std::move(cores)) {}

std::size_t HashGate::slots() const {
    return _cores ? std::clamp<std::size_t>(_cores(), 1, std::max<std::size_t>(_slots, 1)) : _slots;
}

bool HashGate::acquire(HashLane lane, bool mayTurnAway) {
    std::unique_lock lock(_mutex);
    if (lane == HashLane::Suspect && _suspect.size() >= _suspectWaiting) return false;
    Waiter me{State::Waiting, mayTurnAway};
    (lane == HashLane::Clear ? _clear : _suspect).push_back(&me);
    if (_clear.size() > _clearWaiting) {
        const auto oldest = std::find_if(_clear.begin(), _clear.end(), [](const Waiter* w) { return w->mayTurnAway; });
        if (oldest != _clear.end()) {
            (*oldest)->state = State::TurnedAway;
            _clear.erase(oldest);
        }
    }
    grant();
    _changed.wait(lock, [&] { return me.state != State::Waiting; });
    return me.state == State::Granted;
}

void HashGate::release(HashLane lane) {
    const std::lock_guard lock(_mutex);
    --_running;
    if (lane == HashLane::Suspect) --_runningSuspect;
    grant();
}

std::size_t HashGate::waiting() {
    const std::lock_guard lock(_mutex);
    return _clear.size() + _suspect.size();
}

void HashGate::grant() {
    const std::size_t slots = this->slots();
    // One slot stays out of the guesses' reach: a check from an address without failures waits
    // for no guess's hash to end, only for others like it.
    const std::size_t suspectSlots = slots > 1 ? slots - 1 : 1;
    while (_running < slots && (!_clear.empty() || (!_suspect.empty() && _runningSuspect < suspectSlots))) {
        Waiter* next = nullptr;
        if (_clear.size() > slots) {
            next = _clear.back();
            _clear.pop_back();
        } else if (!_clear.empty()) {
            next = _clear.front();
            _clear.pop_front();
        } else {
            next = _suspect.front();
            _suspect.pop_front();
            ++_runningSuspect;
        }
        next->state = State::Granted;
        ++_running;
    }
    _changed.notify_all();
}

} // namespace vesk::backend
