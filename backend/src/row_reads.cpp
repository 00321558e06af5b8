/*
 * Queues reads per caller and hands them to a fixed set of pipelines under a limit per caller and
 * one per connection. A read enters through send(), pump() sends what next() picks, and answered()
 * frees the slots and pumps again, so a finished read starts what it was holding up. The queues,
 * turn order and counts are shared and change only under _mutex, which is released before a
 * pipeline or a done callback is called.
 */
#include "row_reads.h"

#include "read_pipeline.h"

#include <algorithm>

namespace vesk::backend {

class RowReads::Ticket {
public:
    Ticket(std::string c, Statement s, bool m, Done d)
        : caller(std::move(c)), statement(std::move(s)), many(m), done(std::move(d)) {}
    const std::string caller;
    const Statement statement;
    const bool many;
    Done done;
    enum class State { Waiting, UnderWay, Over } state = State::Waiting;
    std::size_t pipeline = 0;
};

// A limit of 0 is raised to 1, since with 0 no read could go out. The counts are sized from the
// member because the parameter has been moved from by then.
RowReads::RowReads(std::vector<ReadPipeline*> pipelines, std::size_t perCaller, std::size_t perConnection)
    : _pipelines(std::move(pipelines)), _perCaller(std::max<std::size_t>(perCaller, 1)),
      _perConnection(std::max<std::size_t>(perConnection, 1)), _underWay(_pipelines.size(), 0),
      _manyUnderWay(_pipelines.size(), 0) {}

std::shared_ptr<RowReads::Ticket> RowReads::send(const std::string& caller, Statement statement, bool many,
                                                 Done done) {
    auto ticket = std::make_shared<Ticket>(caller, std::move(statement), many, std::move(done));
    {
        std::lock_guard lock(_mutex);
        Caller& c = _callers[caller];
        c.waiting.push_back(ticket);
        // A caller stands in _turns once while it has reads waiting, so only the read that ends an
        // empty queue adds it. A second entry could outlive the queue, and next() would then take
        // the front of an empty deque.
        if (c.waiting.size() == 1) _turns.push_back(caller);
    }
    pump();
    return ticket;
}

bool RowReads::dropIfWaiting(const std::shared_ptr<Ticket>& ticket) {
    Done dropped;
    {
        std::lock_guard lock(_mutex);
        if (!ticket || ticket->state != Ticket::State::Waiting) return false;
        const auto it = _callers.find(ticket->caller);
        if (it == _callers.end()) return false;
        auto& waiting = it->second.waiting;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), ticket), waiting.end());
        if (waiting.empty()) {
            _turns.erase(std::remove(_turns.begin(), _turns.end(), ticket->caller), _turns.end());
            // With reads still under way the entry stays, as answered() has to lower its count.
            if (it->second.underWay == 0) _callers.erase(it);
        }
        ticket->state = Ticket::State::Over;
        dropped = std::move(ticket->done);
    }
    return true; // what the answer would have gone to goes here, unlocked
}

std::optional<std::size_t> RowReads::connectionFor(bool many) const {
    const std::size_t count = _pipelines.size();
    // A read of one row: the first connection with room and no read of many rows under way.
    if (!many) {
        for (std::size_t i = 0; i < count; ++i) {
            if (_underWay[i] < _perConnection && _manyUnderWay[i] == 0) return i;
        }
    }
    // A read of many rows (or no such room): the connection with the least under way, the first
    // one last, as it carries the reads of one row.
    std::optional<std::size_t> best;
    for (std::size_t n = 0; n < count; ++n) {
        // With three connections the order tried is 1, 2, 0, and a tie keeps the earlier one:
        // counts of 2, 1, 1 choose connection 1.
        const std::size_t i = (n + 1) % count;
        if (_underWay[i] < _perConnection && (!best || _underWay[i] < _underWay[*best])) best = i;
    }
    return best;
}

std::shared_ptr<RowReads::Ticket> RowReads::next(std::size_t& pipeline) {
    // The number of turns is fixed before the loop, because blocked callers go back to the end and
    // would otherwise keep it running for ever.
    for (std::size_t turns = _turns.size(); turns > 0; --turns) {
        std::string name = std::move(_turns.front());
        _turns.pop_front();
        Caller& c = _callers[name];
        const auto to = c.underWay < _perCaller ? connectionFor(c.waiting.front()->many) : std::nullopt;
        if (!to) {
            _turns.push_back(std::move(name)); // its turn comes again once one of its reads ends
            continue;
        }
        auto ticket = std::move(c.waiting.front());
        c.waiting.pop_front();
        // Going to the back is what shares the turns: A with three reads and B with one go out as
        // A, B, A, A while there is room.
        if (!c.waiting.empty()) _turns.push_back(std::move(name));
        ++c.underWay;
        pipeline = *to;
        ++_underWay[pipeline];
        if (ticket->many) ++_manyUnderWay[pipeline];
        ticket->state = Ticket::State::UnderWay;
        ticket->pipeline = pipeline;
        return ticket;
    }
    return nullptr;
}

void RowReads::pump() {
    {
        std::lock_guard lock(_mutex);
        if (_pumping) return; // the thread pumping finds what changed when it looks again
        _pumping = true;
    }
    for (;;) {
        std::vector<std::pair<std::shared_ptr<Ticket>, std::size_t>> going;
        {
            std::lock_guard lock(_mutex);
            std::size_t pipeline = 0;
            while (auto ticket = next(pipeline)) going.emplace_back(std::move(ticket), pipeline);
            // The flag falls under the same lock that found nothing to send, so a read queued
            // later is pumped by its own sender and none is left behind.
            if (going.empty()) {
                _pumping = false;
                return;
            }
        }
        for (auto& [read, pipeline] : going) {
            // The callback holds the ticket, which keeps it alive until the answer even if the
            // client has let go of it.
            _pipelines[pipeline]->send(read->statement,
                                       [this, ticket = read](StatementAnswer a) { answered(ticket, std::move(a)); });
        }
    }
}

void RowReads::answered(const std::shared_ptr<Ticket>& ticket, StatementAnswer answer) {
    Done done;
    {
        std::lock_guard lock(_mutex);
        ticket->state = Ticket::State::Over;
        --_underWay[ticket->pipeline];
        if (ticket->many) --_manyUnderWay[ticket->pipeline];
        const auto it = _callers.find(ticket->caller);
        if (it != _callers.end() && --it->second.underWay == 0 && it->second.waiting.empty()) _callers.erase(it);
        done = std::move(ticket->done);
    }
    // The freed slot is filled before done runs, so slow handling of this answer does not delay
    // the next read.
    pump();
    if (done) done(std::move(answer));
}

} // namespace vesk::backend
