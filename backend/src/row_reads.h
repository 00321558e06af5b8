#pragma once

#include "statement.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::backend {

class ReadPipeline;

// Row reads of every caller over a few pipelined connections. No caller has more than a few
// statements under way at once: the rest of its reads wait their turn, taken round the callers
// with reads waiting, so one caller's crowd of large reads holds up only its own. Reads of one
// row go out together on the first connection, where the database takes them without a round
// trip between them; reads of many rows go out on the others, each on the one with the least
// under way, so a large read never stands before a small one. A read that has not gone out yet
// is dropped when its client leaves.
class RowReads {
public:
    using Done = std::function<void(StatementAnswer)>;
    // A read, held by its connection.
    class Ticket;

    // perCaller: statements of one caller under way at once; perConnection: statements under way
    // on one connection at once.
    RowReads(std::vector<ReadPipeline*> pipelines, std::size_t perCaller, std::size_t perConnection);
    RowReads(const RowReads&) = delete;
    RowReads& operator=(const RowReads&) = delete;

    // done is called once with the answer, unless the read is dropped first; never while a lock
    // of ours is held. many: the read may answer many rows.
    [[nodiscard]] std::shared_ptr<Ticket> send(const std::string& caller, Statement statement, bool many, Done done);
    // Drops the read if it is still waiting its turn (true); one that went out runs to its end.
    bool dropIfWaiting(const std::shared_ptr<Ticket>& ticket);

private:
    struct Caller {
        std::size_t underWay = 0;
        std::deque<std::shared_ptr<Ticket>> waiting;
    };
    // Hands out what may go now; the one thread doing it sends, others leave theirs to it.
    void pump();
    // With the mutex held: the next read that may go now, and the connection it goes on.
    std::shared_ptr<Ticket> next(std::size_t& pipeline);
    // With the mutex held: where a read goes; none when every connection is full.
    [[nodiscard]] std::optional<std::size_t> connectionFor(bool many) const;
    void answered(const std::shared_ptr<Ticket>& ticket, StatementAnswer answer);

    const std::vector<ReadPipeline*> _pipelines;
    const std::size_t _perCaller;
    const std::size_t _perConnection;
    std::mutex _mutex;
    std::vector<std::size_t> _underWay; // per pipeline
    std::vector<std::size_t> _manyUnderWay; // per pipeline, reads of many rows
    std::unordered_map<std::string, Caller> _callers;
    std::deque<std::string> _turns; // callers with reads waiting, in the order they get a turn
    bool _pumping = false;
    bool _pumpAgain = false;
};

} // namespace vesk::backend
