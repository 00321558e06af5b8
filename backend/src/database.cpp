/*
 * Leases pooled PostgreSQL connections to callers and turns database failures into ApiErrors.
 * Statements are defined first, then open() fills the pool, and run() takes an idle connection or
 * makes one, calls the function and gives the connection back. Each connection in use has an entry
 * in _leases, which a watchdog thread scans under the same mutex that guards the idle list. Past
 * the deadline it shuts the socket down, which wakes the blocked thread with an error. Migrations
 * use a connection of their own, outside the pool.
 */
#include "database.h"

#include "api_error.h"
#include "clock.h"
#include "log.h"

#include <pqxx/pqxx>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vesk::backend {

std::string withConnectTimeout(const std::string& url, int seconds) {
    if (url.find("connect_timeout") != std::string::npos) return url;
    const std::string setting = "connect_timeout=" + std::to_string(seconds);
    if (url.rfind("postgresql://", 0) != 0 && url.rfind("postgres://", 0) != 0)
        return url.empty() ? setting : url + " " + setting;
    if (url.find('?') == std::string::npos) return url + "?" + setting;
    return url + (url.back() == '?' || url.back() == '&' ? "" : "&") + setting;
}

namespace {

// How often the leases' deadlines are looked at, and a waiter's for a connection.
constexpr auto kWatchPeriod = std::chrono::milliseconds(250);

} // namespace

// The watchdog thread starts in this initialiser list and uses the other members at once, so
// _watchdog must stay the last one declared.
Database::Database(std::string url, int poolSize, const Clock& clock)
    : _url(withConnectTimeout(url, kConnectTimeoutSeconds)), _poolSize(poolSize), _clock(clock), _log(clock),
      _watchdog([this] { watchLeases(); }) {}

Database::~Database() {
    {
        std::lock_guard lock(_mutex);
        // Set under the mutex so that the watchdog cannot miss the wake-up between testing the
        // flag and going to sleep. It is joined before the members it uses are destroyed.
        _closing = true;
    }
    _closed.notify_all();
    _watchdog.join();
}

void Database::define(std::string name, std::string sql) { _statements.emplace_back(std::move(name), std::move(sql)); }

std::unique_ptr<pqxx::connection> Database::connect(std::list<Lease>::iterator lease) {
    // Making the connection is bounded by its connect timeout; what follows, by the lease.
    auto c = std::make_unique<pqxx::connection>(_url);
    {
        std::lock_guard lock(_mutex);
        // Until now the socket was -1 and the watchdog passed over the lease; from here on the
        // session setup and the prepares below can be cut off too.
        lease->socket = c->sock();
    }
    {
        pqxx::nontransaction t(*c);
        t.exec(kSessionSetup);
    }
    for (const auto& [name, sql] : _statements) c->prepare(name, sql);
    return c;
}

void Database::open() {
    for (int i = 0; i < _poolSize; ++i) {
        std::list<Lease>::iterator lease;
        {
            std::lock_guard lock(_mutex);
            // The lease lets the watchdog cover the setup as well. A list keeps this iterator
            // valid while other leases come and go.
            lease = _leases.insert(_leases.end(), Lease{_clock.nowMicros() + kLeaseMicros});
        }
        std::unique_ptr<pqxx::connection> c;
        try {
            c = connect(lease);
        } catch (...) {
            std::lock_guard lock(_mutex);
            // A lease left behind would count as a connection in use for good and shrink the pool.
            _leases.erase(lease);
            throw;
        }
        std::lock_guard lock(_mutex);
        _leases.erase(lease);
        _idle.push_back(std::move(c));
    }
}

void Database::watchLeases() {
    std::unique_lock lock(_mutex);
    // The wait releases the mutex and returns true only once closing, which ends the loop. With a
    // look every 250 ms, a lease is cut shortly after its deadline rather than exactly on it.
    while (!_closed.wait_for(lock, kWatchPeriod, [this] { return _closing; })) {
        const std::int64_t now = _clock.nowMicros();
        for (auto& lease : _leases) {
            if (lease.cut || lease.socket < 0 || now < lease.deadline) continue;
            // The descriptor stays libpq's, open until the lease ends: only its traffic stops,
            // and the statement waiting on it fails at once.
            ::shutdown(lease.socket, SHUT_RDWR);
            lease.cut = true;
        }
    }
}

void Database::migrate(const std::string& sqlDir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sqlDir, ec)) {
        if (e.path().extension() == ".sql") files.push_back(e.path());
    }
    if (ec) throw std::runtime_error("cannot read the migrations folder " + sqlDir);
    // Directory order is unspecified, so the names decide. They compare as text: "010.sql" comes
    // after "002.sql", but "10.sql" would come before "2.sql".
    std::sort(files.begin(), files.end());

    pqxx::connection c(_url);
    auto exec = [&](const std::string& sql) {
        pqxx::nontransaction t(c);
        t.exec(sql);
    };
    // Several processes may start together on one database; one applies, the others wait.
    exec("SELECT pg_advisory_lock(7305201)");
    try {
        exec("CREATE TABLE IF NOT EXISTS public.schema_migrations (version text PRIMARY KEY, applied_at timestamptz "
             "NOT NULL DEFAULT now())");
        for (const auto& f : files) {
            const std::string version = f.filename().string();
            pqxx::work t(c);
            // Asked only once the lock is held, so a process that waited sees what the first one
            // applied. The file name is the key: a renamed file counts as new and runs again.
            if (!t.exec_params("SELECT 1 FROM public.schema_migrations WHERE version = $1", version).empty()) continue;
            std::ifstream in(f);
            std::ostringstream sql;
            sql << in.rdbuf();
            // The script and its record commit together, so a failing script leaves neither. It
            // also means a script cannot hold statements that PostgreSQL refuses inside a
            // transaction.
            t.exec(sql.str());
            t.exec_params("INSERT INTO public.schema_migrations (version) VALUES ($1)", version);
            t.commit();
            logLine("db", "applied migration " + version);
        }
    } catch (...) {
        exec("SELECT pg_advisory_unlock(7305201)");
        throw;
    }
    exec("SELECT pg_advisory_unlock(7305201)");
}

namespace {

// An idle connection is sent nothing by the server, unless the server is leaving it: a backend
// that shuts down or restarts writes its farewell and closes. Such a connection is replaced
// before a statement goes out on it, so a restart costs no request.
bool leftByServer(pqxx::connection& c) {
    const int fd = c.sock();
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    // A zero timeout asks without waiting. Any result but 0 counts as left, be it data, a hang-up
    // or a failed poll, since replacing a connection costs less than a failed request.
    return ::poll(&p, 1, 0) != 0;
}

} // namespace

void Database::run(const std::function<void(pqxx::connection&)>& fn) {
    std::unique_ptr<pqxx::connection> conn;
    std::list<Lease>::iterator lease;
    {
        std::unique_lock lock(_mutex);
        const std::int64_t waitUntil = _clock.nowMicros() + kLeaseMicros;
        // With none idle, a new connection may be made while fewer than _poolSize are leased: in a
        // pool of 4 with 3 leased, the caller goes on and opens the fourth. The wait is cut into
        // short slices because its deadline follows the service's clock, not the condition
        // variable's.
        while (_idle.empty() && static_cast<int>(_leases.size() + _idle.size()) >= _poolSize) {
            if (_clock.nowMicros() >= waitUntil) throw late();
            _available.wait_for(lock, kWatchPeriod);
        }
        if (!_idle.empty()) {
            conn = std::move(_idle.back());
            _idle.pop_back();
        }
        // Entered under the same lock as the test above, so the place is taken before the
        // connection exists and the pool cannot outgrow its size. The deadline starts afresh here;
        // time spent waiting is not deducted.
        lease = _leases.insert(_leases.end(), Lease{_clock.nowMicros() + kLeaseMicros, conn ? conn->sock() : -1});
    }
    // True when the lease had passed its deadline.
    auto giveBack = [&](bool keep) {
        std::lock_guard lock(_mutex);
        const bool cut = lease->cut;
        _leases.erase(lease);
        // A cut connection has a dead socket and must not return to the pool. One that is not kept
        // closes when run() ends, after its lease is gone, so the watchdog no longer knows its
        // descriptor by then.
        if (keep && conn && !cut) _idle.push_back(std::move(conn));
        _available.notify_one();
        return cut;
    };
    try {
        if (conn && (!conn->is_open() || leftByServer(*conn))) {
            {
                std::lock_guard lock(_mutex);
                // Must come before the reset: once closed, the number may be reused, and the
                // watchdog would shut down a stranger's descriptor.
                lease->socket = -1; // its descriptor goes with it
            }
            conn.reset();
        }
        if (!conn) conn = connect(lease);
        fn(*conn);
        (void)giveBack(true);
    } catch (const pqxx::broken_connection&) {
        // Cutting a lease also shows up as a broken connection; the flag tells a passed deadline
        // from a real loss.
        if (giveBack(false)) throw late();
        throw lost();
    } catch (const pqxx::sql_error& e) {
        // A statement the server rejected leaves the session usable, so the connection is kept.
        if (giveBack(true)) throw late();
        throw failed(e.sqlstate(), e.what());
    } catch (...) {
        (void)giveBack(true);
        // What fn throws for its own reasons reaches the caller unchanged.
        throw;
    }
}

std::string Database::readText(const Statement& s) {
    std::string out;
    run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        // exec_prepared1 throws unless there is exactly one row, so indexing the first column
        // needs no check for an empty result.
        out = t.exec_prepared1(s.name, pqxx::prepare::make_dynamic_params(s.params))[0].as<std::string>();
    });
    return out;
}

ApiError Database::lost() {
    _log.line("db", "connection lost");
    return ApiError(503, "database_unavailable", "Database unavailable");
}

ApiError Database::late() {
    _log.line("db", "a statement passed its deadline");
    return ApiError(503, "database_unavailable", "Database unavailable");
}

ApiError Database::failed(const std::string& sqlState, const std::string& message) {
    auto err = apiErrorFromDatabase(sqlState, message);
    // Errors that map to a status below 500 are answered without a log line.
    if (err.status >= 500) _log.line("db", "statement failed with " + sqlState);
    return err;
}

} // namespace vesk::backend
