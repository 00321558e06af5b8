#pragma once

// What the server's parts share: the I/O context, the listener, the connection table, the
// worker pools, the body budget and the row reads. Only the server's own files include this.

#include "body_budget.h"
#include "connection_table.h"
#include "database_watcher.h"
#include "read_pipeline.h"
#include "row_reads.h"
#include "worker_pool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::backend {

class ApiError;
class BackendApp;
class Database;
struct Config;

// 503 with Retry-After: the work did not fit now.
ApiError busy();

// One connection of the row reads, with its socket watched on the I/O context.
struct ReadConnection {
    ReadConnection(boost::asio::io_context& io, Database& db, std::function<bool(std::function<void()>)> offload);
    DatabaseWatcher watcher;
    ReadPipeline pipeline;
};

struct Server {
    explicit Server(BackendApp& a);

    // Binds the listener; false when the address could not be bound.
    bool open();
    // Serves on this thread and the other I/O threads until stop() has ended everything.
    void run();
    // Stops taking connections and ends those that hold no request; the rest finish their answer.
    void stop();

    // In the order they go: the pools first (last declared), since what runs on them posts to
    // the row reads' watchers and to the I/O context, which go after them.
    BackendApp& app;
    const Config& config;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    BodyBudget bodies;
    ConnectionTable table;
    std::vector<std::unique_ptr<ReadConnection>> readConnections;
    RowReads reads;
    std::atomic<bool> stopping{false};
    std::atomic<int> busyRequests{0};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keepRunning;
    // Work that needs only the disk (an upload's chunks, a stored object, a large answer's file)
    // has threads of its own: a database that answers nothing holds up only what needs it.
    WorkerPool disk;
    // Statements, hashes, mail.
    WorkerPool workers;

private:
    void accept();
    // False when the table was full.
    bool admit(boost::asio::ip::tcp::socket s);
    void waitForIdle(const std::shared_ptr<boost::asio::steady_timer>& last);
};

} // namespace vesk::backend
