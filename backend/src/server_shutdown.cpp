/*
 * Shuts the server down in steps. stop() raises the flag and posts the closing of the listener,
 * waiting connections and read watchers; waitForIdle() then looks every 20 ms until no request or
 * connection is left. That or the timer, whichever comes first, stops the I/O context.
 */
#include "server.h"

#include <boost/asio/post.hpp>

namespace vesk::backend {

namespace asio = boost::asio;

void Server::stop() {
    stopping = true;
    asio::post(acceptor.get_executor(), [this] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    });
    asio::post(io, [this] {
        for (auto& c : table.all()) c->closeIfWaiting();
        for (auto& c : readConnections) c->watcher.close();
        // While this guard exists the context counts as having work, even with nothing left to do.
        keepRunning.reset();
        // What still runs is given a few seconds.
        auto last = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(5));
        last->async_wait([this, last](const boost::system::error_code&) { io.stop(); });
        waitForIdle(last);
    });
}

void Server::waitForIdle(const std::shared_ptr<asio::steady_timer>& last) {
    if (busyRequests == 0 && table.empty()) {
        last->cancel();
        io.stop();
        return;
    }
    auto again = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(20));
    again->async_wait([this, again, last](const boost::system::error_code&) { waitForIdle(last); });
}

} // namespace vesk::backend
