#include "read_pipeline.h"

#include "database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>

namespace vesk::backend {

ReadPipeline::ReadPipeline(Database& db, std::function<void(int)> watch,
                           std::function<bool(std::function<void()>)> offload, std::function<void()> flush)
    : _db(db), _watch(std::move(watch)), _offload(std::move(offload)), _flush(std::move(flush)) {}

ReadPipeline::~ReadPipeline() {
    std::unique_lock lock(_mutex);
    _connectingEnded.wait(lock, [this] { return !_connecting; });
    if (_conn) PQfinish(_conn);
}

void ReadPipeline::hand(Finished& finished) {
    for (auto& [done, answer] : finished) done(std::move(answer));
}

namespace {

// Set up as the pool's connections are, with the reads' own statement deadline; statements are
// prepared on first use. Blocks: a job of its own.
PGconn* openConnection(const std::string& url, const char* sessionSetup) {
    PGconn* c = PQconnectdb(url.c_str());
    const auto setUp = [c, sessionSetup] {
        if (PQstatus(c) != CONNECTION_OK) return false;
        PGresult* r = PQexec(c, sessionSetup);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok && PQsetnonblocking(c, 1) == 0 && PQenterPipelineMode(c) == 1;
    };
    if (!setUp()) {
        PQfinish(c);
        return nullptr;
    }
    // What the server says outside an answer (its farewell at a shutdown) shows in the connection's
    // state; libpq would print it.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}

} // namespace

void ReadPipeline::reconnect(Finished& finished) {
    if (_connecting || _parked.empty()) return;
    _connecting = true;
    const bool taken = _offload([this, url = _db._url] { connected(openConnection(url, Database::kReadSessionSetup)); });
    if (taken) return;
    _connecting = false;
    for (auto& p : std::exchange(_parked, {})) finished.emplace_back(std::move(p.done), Answer{{}, _db.lost()});
}

// What waited goes out on the new connection; without one it is answered as a lost connection.
void ReadPipeline::connected(PGconn* c) {
    Finished finished;
    bool unwritten = false;
    {
        std::lock_guard lock(_mutex);
        std::deque<Pending> parked = std::exchange(_parked, {});
        if (!c) {
            for (auto& p : parked) finished.emplace_back(std::move(p.done), Answer{{}, _db.lost()});
        } else {
            _conn = c;
            _prepared.clear();
            _watch(PQsocket(c));
            for (auto& p : parked) {
                if (!_conn) {
                    _parked.push_back(std::move(p)); // broken again meanwhile: for the next connection
                } else if (!transmit(std::move(p))) {
                    broken(finished);
                }
            }
        }
        _connecting = false;
        reconnect(finished);
        unwritten = _conn && _unwritten;
        _connectingEnded.notify_all();
    }
    if (unwritten) _flush();
    hand(finished);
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
           && PQpipelineSync(_conn) == 1;
    const int flushed = sent ? PQflush(_conn) : -1;
    _unwritten = flushed == 1;
    _queue.push_back(std::move(pending));
    return flushed >= 0;
}

void ReadPipeline::send(Statement statement, Done done) {
    Finished finished;
    bool unwritten = false;
    {
        std::lock_guard lock(_mutex);
        Pending pending{std::move(statement), std::move(done), 0, std::nullopt};
        if (!_conn) {
            _parked.push_back(std::move(pending));
            reconnect(finished);
        } else if (!transmit(std::move(pending))) {
            broken(finished);
        }
        unwritten = _conn && _unwritten;
    }
    if (unwritten) _flush();
    hand(finished);
}

void ReadPipeline::progress(bool hungUp) {
    Finished finished;
    bool unwritten = false;
    {
        std::lock_guard lock(_mutex);
        if (!_conn) return;
        const int flushed = PQflush(_conn);
        _unwritten = flushed == 1;
        if (flushed < 0) {
            broken(finished);
        } else {
            takeResults(finished);
            // A connection the server ends while idle says so only by closing.
            if (_conn && (PQstatus(_conn) == CONNECTION_BAD || (hungUp && _queue.empty()))) broken(finished);
        }
        unwritten = _conn && _unwritten;
    }
    if (unwritten) _flush();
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

// The connection is given up; what was under way for the first time waits for a new one, the
// rest is answered as the pool answers a lost connection.
void ReadPipeline::broken(Finished& finished) {
    std::deque<Pending> waiting = std::exchange(_queue, {});
    PQfinish(_conn);
    _conn = nullptr;
    for (auto& p : waiting) {
        if (!p.done) continue;
        if (p.answer) {
            finished.emplace_back(std::move(p.done), std::move(*p.answer));
        } else if (p.attempts >= 2) {
            finished.emplace_back(std::move(p.done), Answer{{}, _db.lost()});
        } else {
            _parked.push_back(std::move(p));
        }
    }
    reconnect(finished);
}

} // namespace vesk::backend
