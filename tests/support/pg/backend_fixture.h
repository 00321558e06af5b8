#pragma once

// A private PostgreSQL cluster and the real vesk-backend binary for integration tests.
// Independent of Qt, so every layer's tests can use it.
//
//   auto& env = vesk::testing::BackendEnvironment::shared();   // one cluster per test binary
//   env.backend().url();       // http://127.0.0.1:<port>
//   env.backend().anonKey();   // the public (anonymous) key
//   env.backend().outboxDir(); // one file per mail the service sent
//
// Or build your own: PgCluster::start(), then BackendProcess::start(cluster, options).
//
// Whatever ends the test (a kill at its time limit too), a guard process of each cluster and
// service ends them and removes their folders; the next start sweeps what a test and its guard
// both left. A service that ends with a fault (an exit other than a clean stop, a sanitizer's
// report in its log) fails the case it ran in, or the run for the shared one.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testing {

// Runs a shell command once this process has ended, however it ended, unless disarmed first: a
// process outside this one's tree and session (a kill of the test's processes or of its group
// spares it) waits for the end of a socket that only this process holds open.
class ExitGuard {
public:
    explicit ExitGuard(const std::string& command);
    ~ExitGuard() { disarm(); }
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;
    // The command will not run; the guard ends by itself.
    void disarm();

private:
    int _socket = -1;
};

// For a test that runs scripts/backend: the shell command that ends what it started, for an
// ExitGuard to run as the test's TearDown would: `script` (the script, its variables before it)
// stopped, root's cluster folder and the test's `folder` removed.
[[nodiscard]] std::string scriptEndCommand(const std::string& script, const std::string& folder);
// Removes the cluster folder that the script's "status" output names when root runs it (one of
// the postgres user's, outside the test's folder).
void removeScriptCluster(const std::string& status);

// initdb into a temporary folder (as the postgres user when running as root), a free port on
// 127.0.0.1 and a socket folder inside the temporary folder; everything goes when it is destroyed.
class PgCluster {
public:
    [[nodiscard]] static std::unique_ptr<PgCluster> start();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    [[nodiscard]] int port() const { return _port; }
    // The cluster's folder (data/, sock/, postgres.log).
    [[nodiscard]] const std::string& root() const { return _root; }
    // A libpq connection URL of a database of the cluster.
    [[nodiscard]] std::string url(const std::string& database = "postgres") const;
    // A new, empty database; names are [a-z0-9_].
    void createDatabase(const std::string& name) const;
    // Restarts the server on the same port (a fast shutdown: every client connection is closed).
    void restart() const;
    // Runs SQL and gives the first column of the first row, or nothing.
    std::optional<std::string> query(const std::string& database, const std::string& sql) const;
    // The server and every process of it stopped (SIGSTOP) or let go on (SIGCONT): a database
    // that takes connections and statements and answers nothing.
    void pause() const;
    void resume() const;

private:
    PgCluster() = default;
    std::string _root;
    std::string _binDir;
    int _port = 0;
    std::unique_ptr<ExitGuard> _guard;
};

struct BackendOptions {
    std::string database = "vesk"; // created when missing
    std::vector<std::string> args; // extra flags
    std::map<std::string, std::string> env;
    std::string binary; // the service's program; empty: backendBinary()
};

class BackendProcess {
public:
    [[nodiscard]] static std::unique_ptr<BackendProcess> start(const PgCluster& cluster,
                                                               const BackendOptions& options = {});
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }
    [[nodiscard]] int port() const { return _port; }
    [[nodiscard]] const std::string& anonKey() const { return _anonKey; }
    [[nodiscard]] const std::string& jwtSecret() const { return _jwtSecret; }
    [[nodiscard]] const std::string& dataDir() const { return _dataDir; }
    [[nodiscard]] const std::string& outboxDir() const { return _outboxDir; }
    // The service's process id while it runs, for limits a test puts on it.
    [[nodiscard]] int pid() const { return _pid; }
    // Everything the service printed so far.
    [[nodiscard]] std::string log() const;
    // The mails in the outbox, oldest first.
    [[nodiscard]] std::vector<std::string> mails() const;
    // The newest mail to the address, if any.
    [[nodiscard]] std::optional<std::string> lastMailTo(const std::string& address) const;
    // Stops the service; true when it exited cleanly. An unclean end is also kept as a fault.
    bool stop();
    // Notices an end of the service's own (a crash), kept as a fault; true while it runs.
    bool running();
    // The faults not handed out before: each unclean end, and each sanitizer report the log
    // gained since the last call. Empty when there are none.
    [[nodiscard]] std::string takeFaults();
    // Ends the service at once, as a crash would (a clean stop waits for idle connections).
    void kill();
    // Starts the stopped service again on the same port with the same settings (and secret, so
    // issued tokens stay valid); throws when it does not come up.
    void restart();

private:
    BackendProcess() = default;
    // Spawns the service on _port and waits until it listens; false when it exited first.
    bool launch();
    // The process has ended with this wait status.
    void ended(int status, bool stopping);
    std::vector<std::string> _argv;
    std::map<std::string, std::string> _env;
    std::string _root;
    std::string _dataDir;
    std::string _outboxDir;
    std::string _logFile;
    std::string _anonKey;
    std::string _jwtSecret;
    int _port = 0;
    int _pid = -1;
    std::unique_ptr<ExitGuard> _guard;
    std::string _faults;
    std::size_t _logChecked = 0;
};

// While it lives, the database refuses every change of one `users` row, so the backend's write
// of that row fails for real while reads of it go on.
class FrozenUserRow {
public:
    FrozenUserRow(const PgCluster& cluster, const std::string& uid);
    ~FrozenUserRow();
    FrozenUserRow(const FrozenUserRow&) = delete;
    FrozenUserRow& operator=(const FrozenUserRow&) = delete;

private:
    const PgCluster& _cluster;
    std::string _function;
};

// What each start does first: the clusters and services of tests that ended without removing
// them (their guards gone too) ended, and their folders removed.
void sweepEndedTests();

// The first http(s) link of a mail's text.
[[nodiscard]] std::string firstLink(const std::string& mail);

// Where the test build keeps the binary and the migrations.
[[nodiscard]] std::string backendBinary();
[[nodiscard]] std::string backendSqlDir();
[[nodiscard]] int freePort();

// One cluster and one service per test binary, started on first use.
class BackendEnvironment {
public:
    [[nodiscard]] static BackendEnvironment& shared(const BackendOptions& options = {});
    [[nodiscard]] PgCluster& cluster() { return *_cluster; }
    [[nodiscard]] BackendProcess& backend() { return *_backend; }

private:
    std::unique_ptr<PgCluster> _cluster;
    std::unique_ptr<BackendProcess> _backend;
};

} // namespace vesk::testing
