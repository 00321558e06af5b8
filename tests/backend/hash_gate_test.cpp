// The order in which password checks get a hash slot, with threads standing in for workers.
#include "backend/src/hash_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::backend {
namespace {

// Waiters that note their name once they hold a slot (or are turned away) and give it back at once.
class Waiters {
public:
    explicit Waiters(HashGate& gate) : _gate(gate) {}
    ~Waiters() {
        for (auto& t : _threads) t.join();
    }

    // Starts one and returns once it waits (or was turned away).
    void add(const std::string& name, HashLane lane, bool mayTurnAway = true, const std::string& who = {}) {
        const std::size_t before = _gate.waiting();
        std::size_t doneBefore = done();
        _threads.emplace_back([this, name, lane, mayTurnAway, who] {
            std::int64_t retryAfter = 0;
            const bool held = _gate.acquire(lane, mayTurnAway, who, &retryAfter);
            {
                const std::lock_guard lock(_mutex);
                (held ? _granted : _turnedAway).push_back(name);
                if (!held) _retryAfter[name] = retryAfter;
            }
            if (held) _gate.release(lane);
        });
        // Queued: the count of waiters moved, or one of them (maybe itself) left the queue.
        for (int i = 0; i < 100000 && _gate.waiting() == before && done() == doneBefore; ++i) std::this_thread::yield();
    }
    void join() {
        for (auto& t : _threads) t.join();
        _threads.clear();
    }
    std::vector<std::string> granted() {
        const std::lock_guard lock(_mutex);
        return _granted;
    }
    std::vector<std::string> turnedAway() {
        const std::lock_guard lock(_mutex);
        return _turnedAway;
    }
    std::map<std::string, std::int64_t> retryAfter() {
        const std::lock_guard lock(_mutex);
        return _retryAfter;
    }

private:
    std::size_t done() {
        const std::lock_guard lock(_mutex);
        return _granted.size() + _turnedAway.size();
    }
    HashGate& _gate;
    std::mutex _mutex;
    std::vector<std::string> _granted, _turnedAway;
    std::map<std::string, std::int64_t> _retryAfter;
    std::vector<std::thread> _threads;
};

TEST(HashGate, ClearChecksGoFirstNewestFirstUnderABacklogAndTheOldestGiveWay) {
    HashGate gate(1, 4, 2);
    ASSERT_TRUE(gate.acquire(HashLane::Clear, false)); // the one slot, busy
    Waiters w(gate);
    w.add("s1", HashLane::Suspect);
    w.add("c1", HashLane::Clear);
    w.add("c2", HashLane::Clear);
    w.add("keep", HashLane::Clear, false);
    w.add("s2", HashLane::Suspect);
    w.add("s3", HashLane::Suspect); // two suspects wait already
    w.add("c3", HashLane::Clear);
    w.add("c4", HashLane::Clear);   // past four waiting: the oldest that may go, c1
    w.add("c5", HashLane::Clear);   // and then c2
    EXPECT_EQ(w.turnedAway(), (std::vector<std::string>{"s3", "c1", "c2"}));
    EXPECT_EQ(gate.waiting(), 6u);
    gate.release(HashLane::Clear);
    w.join();
    EXPECT_EQ(w.granted(), (std::vector<std::string>{"c5", "c4", "c3", "keep", "s1", "s2"}));
}

// A check turned away is told when to come back, the moments spread as the slot takes them
// (a hash is reckoned at a quarter of a second until one is measured); back by then, it is not
// turned away again and goes before the checks that were not booked.
TEST(HashGate, ACheckTurnedAwayIsBookedToComeBackAndIsServedThen) {
    std::atomic<std::int64_t> now{1'000'000'000};
    HashGate gate(1, 2, 3, {}, [&] { return now.load(); });
    ASSERT_TRUE(gate.acquire(HashLane::Clear, false)); // the one slot, busy
    Waiters w(gate);
    w.add("a", HashLane::Clear, true, "a");
    w.add("b", HashLane::Clear, true, "b");
    w.add("c", HashLane::Clear, true, "c"); // past two waiting: a, booked for after c, b and the slot's hash
    w.add("d", HashLane::Clear, true, "d"); // and b, after that
    EXPECT_EQ(w.turnedAway(), (std::vector<std::string>{"a", "b"}));
    // Booked for 1 s and 1.25 s from now: each back a little before its moment.
    EXPECT_EQ(w.retryAfter(), (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 1}}));
    // b, back at once instead of after its second: turned away again, its booking kept.
    std::int64_t retryAfter = 0;
    EXPECT_FALSE(gate.acquire(HashLane::Clear, true, "b", &retryAfter));
    EXPECT_EQ(retryAfter, 1);
    now += 1'000'000;
    w.add("a again", HashLane::Clear, true, "a");
    w.add("e", HashLane::Clear, true, "e");
    w.add("f", HashLane::Clear, true, "f");
    w.add("g", HashLane::Clear, true, "g");
    EXPECT_EQ(w.turnedAway(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    gate.release(HashLane::Clear);
    w.join();
    EXPECT_EQ(w.granted(), (std::vector<std::string>{"a again", "g"}));
}

TEST(HashGate, FewWaitingAreServedInTurn) {
    HashGate gate(2, 16, 3);
    ASSERT_TRUE(gate.acquire(HashLane::Clear, true));
    ASSERT_TRUE(gate.acquire(HashLane::Clear, true));
    Waiters w(gate);
    w.add("s1", HashLane::Suspect);
    w.add("c1", HashLane::Clear);
    w.add("c2", HashLane::Clear);
    gate.release(HashLane::Clear); // one at a time from here, each waiter passing the slot on
    w.join();
    EXPECT_EQ(w.granted(), (std::vector<std::string>{"c1", "c2", "s1"}));
    EXPECT_TRUE(w.turnedAway().empty());
    gate.release(HashLane::Clear);
}

// No more hashes run at once than the service has cores, read anew as checks come and go.
TEST(HashGate, NoMoreRunAtOnceThanTheServiceHasCores) {
    std::atomic<std::size_t> cores{1};
    HashGate gate(3, 16, 3, [&] { return cores.load(); });
    ASSERT_TRUE(gate.acquire(HashLane::Clear, true));
    Waiters w(gate);
    w.add("c1", HashLane::Clear);
    EXPECT_EQ(gate.waiting(), 1u) << "a second hash on one core";
    cores = 8; // moved to more cores: the next check finds room for both, up to the three slots
    w.add("c2", HashLane::Clear);
    w.join(); // each gives its slot back at once
    EXPECT_EQ(w.granted().size(), 2u);
    ASSERT_TRUE(gate.acquire(HashLane::Clear, true));
    ASSERT_TRUE(gate.acquire(HashLane::Clear, true));
    w.add("c3", HashLane::Clear);
    EXPECT_EQ(gate.waiting(), 1u) << "a fourth hash past the three slots";
    gate.release(HashLane::Clear);
    w.join();
    EXPECT_EQ(w.granted().size(), 3u);
    gate.release(HashLane::Clear);
    gate.release(HashLane::Clear);
}

// Guesses never hold every slot: with one running, the next waits beside a free slot, which a
// check from an address without failures takes at once.
TEST(HashGate, SuspectChecksLeaveASlotForTheRest) {
    HashGate gate(3, 16, 3, [] { return std::size_t{2}; });
    ASSERT_TRUE(gate.acquire(HashLane::Suspect, true));
    Waiters w(gate);
    w.add("s1", HashLane::Suspect);
    EXPECT_EQ(gate.waiting(), 1u);
    w.add("c1", HashLane::Clear);
    EXPECT_EQ(gate.waiting(), 1u) << "the clear check waited";
    EXPECT_EQ(w.granted(), (std::vector<std::string>{"c1"}));
    gate.release(HashLane::Suspect);
    w.join();
    EXPECT_EQ(w.granted(), (std::vector<std::string>{"c1", "s1"}));
}

} // namespace
} // namespace vesk::backend
