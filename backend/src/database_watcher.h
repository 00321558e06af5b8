#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include <memory>

namespace vesk::backend {

class ReadPipeline;

// The row reads' libpq socket on the I/O context: its events move the pipeline on, so a read
// waiting for the database holds no thread.
class DatabaseWatcher {
public:
    explicit DatabaseWatcher(boost::asio::io_context& io);
    void attach(ReadPipeline& pipeline) { _pipeline = &pipeline; }
    // A new connection's socket, from any thread: a copy of the descriptor, so libpq may close
    // its own when it reconnects and the old one is then let go.
    void watch(int fd);
    // After a statement went out: what libpq could not write yet goes once the socket takes it.
    void flush();
    // At a stop: nothing more is watched.
    void close();

private:
    using Socket = boost::asio::posix::stream_descriptor;
    void wait(const std::shared_ptr<Socket>& socket);

    ReadPipeline* _pipeline = nullptr;
    boost::asio::strand<boost::asio::io_context::executor_type> _strand;
    std::shared_ptr<Socket> _socket;
};

} // namespace vesk::backend
