#include "hash_gate.h"

#include <algorithm>
#include <chrono>

namespace vesk::backend {
namespace {

// A booking stays this long past its moment, so a client that comes back late still has it; and
// no more than this many are kept. Told its moment in whole seconds rounded down, a client that
// waited as told comes back less than a second early; one that comes back sooner did not wait.
constexpr std::int64_t kBookingGraceMicros = 30'000'000;
constexpr std::int64_t kBookingEarlyMicros = 1'100'000;
constexpr std::size_t kMaxBookings = 4096;

std::int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

HashGate::HashGate(std::size_t slots, std::size_t clearWaiting, std::size_t suspectWaiting,
                   std::function<std::size_t()> cores, std::function<std::int64_t()> nowMicros)
    : _slots(slots), _clearWaiting(clearWaiting), _suspectWaiting(suspectWaiting), _cores(std::move(cores)),
      _now(nowMicros ? std::move(nowMicros) : steadyMicros) {}

std::size_t HashGate::slots() const {
    return _cores ? std::clamp<std::size_t>(_cores(), 1, std::max<std::size_t>(_slots, 1)) : _slots;
}

bool HashGate::acquire(HashLane lane, bool mayTurnAway, const std::string& who, std::int64_t* retryAfter) {
    std::unique_lock lock(_mutex);
    const std::int64_t now = _now();
    bool booked = false;
    if (!who.empty()) {
        if (const auto it = _bookings.find(who); it != _bookings.end()) {
            // Back before its moment: turned away again at once, told the same moment, so a
            // client that does not wait as told takes neither a hash nor a place in line.
            if (now < it->second - kBookingEarlyMicros && mayTurnAway) {
                if (retryAfter) *retryAfter = std::max<std::int64_t>(1, (it->second - now) / 1'000'000);
                return false;
            }
            booked = now <= it->second + kBookingGraceMicros;
            _bookings.erase(it);
        }
    }
    if (lane == HashLane::Suspect && !booked && _suspect.size() >= _suspectWaiting) {
        if (retryAfter) *retryAfter = 1;
        return false;
    }
    Waiter me{State::Waiting, mayTurnAway && !booked, booked, who};
    (lane == HashLane::Clear ? _clear : _suspect).push_back(&me);
    if (_clear.size() > _clearWaiting) {
        const auto oldest = std::find_if(_clear.begin(), _clear.end(), [](const Waiter* w) { return w->mayTurnAway; });
        if (oldest != _clear.end()) {
            Waiter& away = **oldest;
            away.state = State::TurnedAway;
            _clear.erase(oldest);
            book(away, now);
        }
    }
    grant();
    _changed.wait(lock, [&] { return me.state != State::Waiting; });
    if (me.state == State::TurnedAway && retryAfter) *retryAfter = me.retryAfter;
    return me.state == State::Granted;
}

// After the hashes running and waiting now and after those booked before it, one slot's share of
// a hash each: bookings come back no faster than the slots take them. Retry-After counts whole
// seconds; rounded down, a booked check comes back a little before its moment and waits in line
// for it, so no slot stands idle waiting for it.
void HashGate::book(Waiter& w, std::int64_t now) {
    const auto each = _hashMicros / static_cast<std::int64_t>(std::max<std::size_t>(slots(), 1));
    const auto ahead = static_cast<std::int64_t>(_running + _clear.size()) * each;
    _lastBooked = std::max(now + ahead, _lastBooked) + each;
    w.retryAfter = std::max<std::int64_t>(1, (_lastBooked - now) / 1'000'000);
    if (w.who.empty()) return;
    if (_bookings.size() >= kMaxBookings)
        std::erase_if(_bookings, [now](const auto& b) { return b.second + kBookingGraceMicros < now; });
    if (_bookings.size() < kMaxBookings) _bookings[w.who] = _lastBooked;
}

void HashGate::release(HashLane lane, std::int64_t heldMicros) {
    const std::lock_guard lock(_mutex);
    --_running;
    if (lane == HashLane::Suspect) --_runningSuspect;
    if (heldMicros > 0) _hashMicros = (3 * _hashMicros + heldMicros) / 4;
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
        const auto booked = std::find_if(_clear.begin(), _clear.end(), [](const Waiter* w) { return w->booked; });
        if (booked != _clear.end()) {
            next = *booked;
            _clear.erase(booked);
        } else if (_clear.size() > slots) {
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
