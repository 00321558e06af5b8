/*
 * Waits on a copy of the database socket and calls the read pipeline whenever it can be read or
 * written. _socket is touched only by tasks on the strand, so it needs no lock, and the public
 * calls merely post there. attach() must come before the first event, and the watcher must outlive
 * its posted tasks.
 */
#include "database_watcher.h"

#include "read_pipeline.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::backend {

namespace asio = boost::asio;

DatabaseWatcher::DatabaseWatcher(asio::io_context& io) : _strand(asio::make_strand(io)) {}

void DatabaseWatcher::watch(int fd) {
    // Copied in the caller's thread, since libpq might close its descriptor before the posted task
    // runs.
    const int copy = ::dup(fd);
    if (copy < 0) return;
    asio::post(_strand, [this, copy] {
        if (_socket) _socket->close();
        _socket = std::make_shared<Socket>(_strand, copy);
        wait(_socket);
    });
}

// Each wait reports one event, so the handler arms the next one itself while the socket lives.
void DatabaseWatcher::wait(const std::shared_ptr<Socket>& socket) {
    socket->async_wait(Socket::wait_read, asio::bind_executor(_strand, [this, socket](const boost::system::error_code& ec) {
                           // Closing cancels a wait, but a completion already queued still arrives
                           // without an error; comparing the sockets drops it.
                           if (ec || socket != _socket) return;
                           // Arrived data is taken first, then the peek looks for the end without
                           // removing a byte that libpq needs. A watch() called from inside
                           // progress() is only posted, so _socket does not change during this
                           // handler.
                           _pipeline->progress(false);
                           char byte = 0;
                           // Ended or broken: nothing more comes on it until a new connection.
                           const ssize_t n = ::recv(socket->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                           if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                               // A database that restarted ends the connection; the next read
                               // must not go out on it unwatched.
                               _pipeline->progress(true);
                               _socket->close();
                               _socket.reset();
                               return;
                           }
                           wait(socket);
                       }));
}

void DatabaseWatcher::flush() {
    asio::post(_strand, [this] {
        // One wait for one flush; it is dropped if the socket has been replaced meanwhile.
        auto socket = _socket;
        if (!socket) return;
        socket->async_wait(Socket::wait_write, asio::bind_executor(_strand, [this, socket](const boost::system::error_code& ec) {
                               if (!ec && socket == _socket) _pipeline->progress(false);
                           }));
    });
}

void DatabaseWatcher::close() {
    asio::post(_strand, [this] {
        if (_socket) _socket->close();
        _socket.reset();
    });
}

} // namespace vesk::backend
