#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vesk::backend {

// Which queue a password check waits in. A sign-in from an address whose recent attempts failed is
// Suspect: it waits until no Clear check does, is turned away when a few such wait already, and
// such checks never hold every slot, so guesses never hold the hash from everyone else.
enum class HashLane { Clear, Suspect };

// Hands out a few slots for password hashes, Clear before Suspect. While few wait, first come
// first served; past a slot's worth of waiting the newest Clear check goes first, and past
// clearWaiting the oldest that may be turned away is: under a burst of sign-ins the one arriving
// now (a person, not one of the burst) is answered within a hash or two, and the oldest, whose
// client has waited longest, gives way. Each waiter holds a worker, so the queues stay short.
// A Clear check turned away is booked a moment to come back at, when the hashes before it and
// the others booked before it are done: told that moment, a client that comes back then is not
// turned away again and goes before the checks that were not booked; one that comes back well
// before it is turned away again at once.
class HashGate {
public:
    // cores: how many cores the service may run on now; no more slots than that are handed out,
    // as hashes beyond them finish no sooner and make every other one slower. nowMicros: a
    // steady clock (tests give their own).
    HashGate(std::size_t slots, std::size_t clearWaiting, std::size_t suspectWaiting,
             std::function<std::size_t()> cores = {}, std::function<std::int64_t()> nowMicros = {});

    // False when the check was turned away; then retryAfter (when given) holds the seconds after
    // which it is booked to come back. mayTurnAway: false for what has no answer but to wait (a
    // new password's hash). who: the asker (a hash of account and address), whose booking a
    // later check with the same who takes; empty: none.
    [[nodiscard]] bool acquire(HashLane lane, bool mayTurnAway, const std::string& who = {},
                               std::int64_t* retryAfter = nullptr);
    // Gives back a slot acquire(lane) handed out, held for heldMicros (0: not measured), which
    // the bookings reckon with.
    void release(HashLane lane, std::int64_t heldMicros = 0);
    // Checks waiting now, in both lanes.
    [[nodiscard]] std::size_t waiting();

private:
    enum class State { Waiting, Granted, TurnedAway };
    struct Waiter {
        State state;
        bool mayTurnAway;
        bool booked;
        const std::string& who;
        std::int64_t retryAfter = 1;
    };
    // With the mutex held.
    void grant();
    void book(Waiter& w, std::int64_t now);
    [[nodiscard]] std::size_t slots() const;

    const std::size_t _slots;
    const std::size_t _clearWaiting;
    const std::size_t _suspectWaiting;
    const std::function<std::size_t()> _cores;
    const std::function<std::int64_t()> _now;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::size_t _running = 0;
    std::size_t _runningSuspect = 0;
    std::deque<Waiter*> _clear;
    std::deque<Waiter*> _suspect;
    // How long a hash takes, as measured lately; and who is booked to come back by when.
    std::int64_t _hashMicros = 250'000;
    std::int64_t _lastBooked = 0;
    std::unordered_map<std::string, std::int64_t> _bookings;
};

} // namespace vesk::backend
