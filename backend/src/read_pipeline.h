#pragma once

#include "statement.h"

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

struct pg_conn;

namespace vesk::backend {

class Database;

// Reading statements sent one after another on one connection of libpq's own, without waiting
// for the answers before them (libpq's pipeline mode): no thread waits for the database, and the
// database works through what is queued without a round trip between statements. The caller
// watches the connection's socket and calls progress() on its events. Since only reads come here,
// one that was under way when the connection broke is sent once more on a new connection.
class ReadPipeline {
public:
    using Answer = StatementAnswer;
    using Done = std::function<void(Answer)>;

    // watch gets the socket of every new connection, to be watched edge-triggered for input,
    // output and hang-up; a socket that is closed needs no unwatching. A connection is made by a
    // job handed to offload (it blocks for up to the database's connect timeout), never on the
    // caller's thread; statements sent meanwhile wait for it. offload says false when it cannot
    // take the job. flush is called when a statement could not be written whole: progress() is
    // due once the socket takes more.
    ReadPipeline(Database& db, std::function<void(int)> watch, std::function<bool(std::function<void()>)> offload,
                 std::function<void()> flush);
    ~ReadPipeline();
    ReadPipeline(const ReadPipeline&) = delete;
    ReadPipeline& operator=(const ReadPipeline&) = delete;

    // done is called once with the answer, from this or a later progress() call, never while the
    // pipeline's lock is held.
    void send(Statement statement, Done done);
    // After an event on the socket: writes what waits, takes the answers that came.
    void progress(bool hungUp);

private:
    struct Pending {
        Statement statement;
        Done done; // none for a statement being prepared
        int attempts = 0;
        std::optional<Answer> answer;
    };
    using Finished = std::vector<std::pair<Done, Answer>>;

    // Starts making a connection for what is parked, unless one is being made.
    void reconnect(Finished& finished);
    void connected(pg_conn* c);
    bool transmit(Pending pending);
    void takeResults(Finished& finished);
    void broken(Finished& finished);
    static void hand(Finished& finished);

    Database& _db;
    std::function<void(int)> _watch;
    std::function<bool(std::function<void()>)> _offload;
    std::function<void()> _flush;
    bool _unwritten = false; // libpq holds bytes the socket did not take yet
    std::mutex _mutex;
    std::condition_variable _connectingEnded;
    bool _connecting = false;
    std::deque<Pending> _parked; // waiting for the connection being made
    pg_conn* _conn = nullptr;
    std::unordered_set<std::string> _prepared; // on this connection
    std::deque<Pending> _queue;                // sent, answers not all taken yet
};

} // namespace vesk::backend
