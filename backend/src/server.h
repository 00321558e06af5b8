#pragma once

// What the server's parts share: the I/O context, the listener, the connection table, the
// workers, the body budget and the row reads. Only the server's own files include this.

#include "body_budget.h"
#include "connection_table.h"
#include "database_watcher.h"
#include "read_pipeline.h"
#include "worker_pool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <optional>

namespace vesk::backend {

class ApiError;
class BackendApp;
struct Config;

// 503 with Retry-After: the work did not fit now.
ApiError busy();

struct Server {
    explicit Server(BackendApp& a);

    // Binds the listener; false when the address could not be bound.
    bool open();
    // Serves on this thread and the other I/O threads until stop() has ended everything.
    void run();
    // Stops taking connections and ends those that hold no request; the rest finish their answer.
    void stop();

    BackendApp& app;
    const Config& config;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    WorkerPool workers;
    BodyBudget bodies;
    DatabaseWatcher watcher;
    ReadPipeline pipeline;
    ConnectionTable table;
    std::atomic<bool> stopping{false};
    std::atomic<int> busyRequests{0};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keepRunning;

private:
    void accept();
    // False when the table was full.
    bool admit(boost::asio::ip::tcp::socket s);
    void waitForIdle(const std::shared_ptr<boost::asio::steady_timer>& last);
};

} // namespace vesk::backend
