#include "read_pipeline.h"

#include "database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>

namespace vesk::backend {

ReadPipeline::ReadPipeline(Database& db, std::function<void(int)> watch, std::function<void()> beforeConnecting)
    : _db(db), _watch(std::move(watch)), _beforeConnecting(std::move(beforeConnecting)) {}

ReadPipeline::~ReadPipeline() {
    if (_conn) PQfinish(_conn);
}

void ReadPipeline::hand(Finished& finished) {
    for (auto& [done, answer] : finished) done(std::move(answer));
}

// Set up as the pool's connections are (the same session settings); statements are prepared on
// first use.
bool ReadPipeline::connect() {
    _beforeConnecting();
    PGconn* c = PQconnectdb(_db._url.c_str());
    const auto setUp = [c] {
        if (PQstatus(c) != CONNECTION_OK) return false;
        PGresult* r = PQexec(c, Database::kSessionSetup);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok && PQsetnonblocking(c, 1) == 0 && PQenterPipelineMode(c) == 1;
    };
    if (!setUp()) {
        PQfinish(c);
        return false;
    }
    // What the server says outside an answer (its farewell at a shutdown) shows in the connection's
    // state; libpq would print it.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    _conn = c;
    _prepared.clear();
    _watch(PQsocket(c));
    return true;
}

// Queues the statement (after its preparation, the first time) with a sync point of its own, so
// a failing statement takes no other with it.
bool ReadPipeline::transmit(Pending pending) {
    ++pending.attempts;
    const std::string& name = pending.statement.name;
    bool sent = true;
    if (!_prepared.contains(name)) {
        const auto defined = std::find_if(_db._statements.begin(), _db._statements.end(),
                                          [&](const auto& s) { return s.first == name; });
        const std::string sql = defined != _db._statements.end() ? defined->second : "";
        sent = PQsendPrepare(_conn, name.c_str(), sql.c_str(), 0, nullptr) == 1 && PQpipelineSync(_conn) == 1;
        _prepared.insert(name);
        _queue.push_back(Pending{{name, {}}, nullptr, 1, std::nullopt});
    }
    std::vector<const char*> values;
    values.reserve(pending.statement.params.size());
    for (const auto& p : pending.statement.params) values.push_back(p ? p->c_str() : nullptr);
    sent = sent
           && PQsendQueryPrepared(_conn, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                  nullptr, 0)
                  == 1
           && PQpipelineSync(_conn) == 1 && PQflush(_conn) >= 0;
    _queue.push_back(std::move(pending));
    return sent;
}

void ReadPipeline::send(Statement statement, Done done) {
    Finished finished;
    {
        std::lock_guard lock(_mutex);
        if (!_conn && !connect()) {
            finished.emplace_back(std::move(done), Answer{{}, _db.lost()});
        } else if (!transmit(Pending{std::move(statement), std::move(done), 0, std::nullopt})) {
            broken(finished);
        }
    }
    hand(finished);
}

void ReadPipeline::progress(bool hungUp) {
    Finished finished;
    {
        std::lock_guard lock(_mutex);
        if (!_conn) return;
        if (PQflush(_conn) < 0) {
            broken(finished);
        } else {
            takeResults(finished);
            // A connection the server ends while idle says so only by closing.
            if (_conn && (PQstatus(_conn) == CONNECTION_BAD || (hungUp && _queue.empty()))) broken(finished);
        }
    }
    hand(finished);
}

// With edge-triggered events, input is read until what is queued is answered or the socket has
// nothing more.
void ReadPipeline::takeResults(Finished& finished) {
    for (;;) {
        if (PQconsumeInput(_conn) == 0) {
            broken(finished);
            return;
        }
        bool ended = false; // libpq said a statement's results ended: a second such word means it has none
        while (!_queue.empty() && PQisBusy(_conn) == 0) {
            PGresult* r = PQgetResult(_conn);
            if (!r) {
                if (ended) break;
                ended = true;
                continue;
            }
            ended = false;
            Pending& head = _queue.front();
            switch (PQresultStatus(r)) {
            case PGRES_PIPELINE_SYNC:
                if (head.done) {
                    finished.emplace_back(std::move(head.done),
                                          head.answer ? std::move(*head.answer) : Answer{{}, internalError()});
                }
                _queue.pop_front();
                break;
            case PGRES_TUPLES_OK:
                if (PQntuples(r) == 1 && PQnfields(r) >= 1) {
                    head.answer = Answer{std::string(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0))),
                                         std::nullopt};
                } else {
                    head.answer = Answer{{}, internalError()};
                }
                break;
            case PGRES_COMMAND_OK: break; // a preparation
            default: {
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                head.answer = Answer{{}, _db.failed(state ? state : "", PQresultErrorMessage(r))};
                break;
            }
            }
            PQclear(r);
        }
        if (_queue.empty() || PQisBusy(_conn) == 0) return;
        // Part of an answer came: read on only if the socket holds more already.
        pollfd p{PQsocket(_conn), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
    }
}

// The connection is given up; what was under way for the first time is sent again on a new one,
// the rest is answered as the pool answers a lost connection.
void ReadPipeline::broken(Finished& finished) {
    std::deque<Pending> waiting = std::exchange(_queue, {});
    PQfinish(_conn);
    _conn = nullptr;
    bool again = true;
    for (auto& p : waiting) {
        if (!p.done) continue;
        if (p.answer) {
            finished.emplace_back(std::move(p.done), std::move(*p.answer));
        } else if (p.attempts >= 2 || !again || (!_conn && !connect())) {
            again = false;
            finished.emplace_back(std::move(p.done), Answer{{}, _db.lost()});
        } else if (!transmit(std::move(p))) {
            again = false;
        }
    }
    // A new connection that failed at once: what went out on it was its second try.
    if (!again && !_queue.empty()) broken(finished);
}

} // namespace vesk::backend
