#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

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
class HashGate {
public:
    // cores: how many cores the service may run on now; no more slots than that are handed out,
    // as hashes beyond them finish no sooner and make every other one slower.
    HashGate(std::size_t slots, std::size_t clearWaiting, std::size_t suspectWaiting,
             std::function<std::size_t()> cores = {});

    // False when the check was turned away. mayTurnAway: false for what has no answer but to wait
    // (a new password's hash).
    [[nodiscard]] bool acquire(HashLane lane, bool mayTurnAway);
    // Gives back a slot acquire(lane) handed out.
    void release(HashLane lane);
    // Checks waiting now, in both lanes.
    [[nodiscard]] std::size_t waiting();

private:
    enum class State { Waiting, Granted, TurnedAway };
    struct Waiter {
        State state;
        bool mayTurnAway;
    };
    // With the mutex held.
    void grant();
    [[nodiscard]] std::size_t slots() const;

    const std::size_t _slots;
    const std::size_t _clearWaiting;
    const std::size_t _suspectWaiting;
    const std::function<std::size_t()> _cores;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::size_t _running = 0;
    std::size_t _runningSuspect = 0;
    std::deque<Waiter*> _clear;
    std::deque<Waiter*> _suspect;
};

} // namespace vesk::backend
