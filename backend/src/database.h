#pragma once

#include "api_error.h"
#include "log.h"
#include "statement.h"

#include <pqxx/connection>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::backend {

class Clock;
class ReadPipeline;

// The URL (a postgresql:// URI or key=value words) with a connect_timeout of `seconds` unless it
// names one: a database that takes a connection and never answers must not hold a thread forever.
[[nodiscard]] std::string withConnectTimeout(const std::string& url, int seconds);

// A fixed pool of PostgreSQL connections with every statement of the service prepared on each.
// A lease has a deadline, waiting for a connection and running on it alike: a database that
// stopped answering (its server's own statement timeout runs there too) costs a request a 503
// after that, never a worker for good.
class Database {
public:
    Database(std::string url, int poolSize, const Clock& clock);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Statements are defined before open(); their text never holds request data.
    void define(std::string name, std::string sql);
    void open();
    // Applies the migrations of the folder not applied yet, under a lock shared by every process.
    void migrate(const std::string& sqlDir);

    // Runs fn on a leased connection; database errors come out as ApiError, a lease past its
    // deadline as a lost connection.
    void run(const std::function<void(pqxx::connection&)>& fn);
    // The text of the one row and column a reading statement gives, on a leased connection.
    [[nodiscard]] std::string readText(const Statement& s);

private:
    friend class ReadPipeline;
    // Every connection's session settings, the pool's and the read pipeline's alike.
    static constexpr int kConnectTimeoutSeconds = 5;
    static constexpr const char* kSessionSetup = "SET TIME ZONE 'UTC'; SET statement_timeout = '15s'";
    // The row reads' connections: a read of at most --max-rows rows takes well under a second.
    static constexpr const char* kReadSessionSetup = "SET TIME ZONE 'UTC'; SET statement_timeout = '5s'";
    static constexpr std::int64_t kLeaseMicros = 30'000'000;
    struct Lease {
        std::int64_t deadline = 0; // by the service's clock
        int socket = -1;           // of its connection, once it has one
        bool cut = false;
    };
    // Makes a connection for the lease, which watches its socket from then on.
    std::unique_ptr<pqxx::connection> connect(std::list<Lease>::iterator lease);
    // Shuts down the socket of every lease past its deadline: the statement waiting on it fails.
    void watchLeases();
    // What a lost connection or a failed statement answers, with its (throttled) log line.
    ApiError lost();
    // What a lease past its deadline answers, with its (throttled) log line.
    ApiError late();
    ApiError failed(const std::string& sqlState, const std::string& message);

    std::string _url;
    int _poolSize;
    std::vector<std::pair<std::string, std::string>> _statements;
    std::mutex _mutex;
    std::condition_variable _available;
    std::vector<std::unique_ptr<pqxx::connection>> _idle;
    std::list<Lease> _leases;
    bool _closing = false;
    std::condition_variable _closed;
    const Clock& _clock;
    ThrottledLog _log;
    std::thread _watchdog;
};

} // namespace vesk::backend
