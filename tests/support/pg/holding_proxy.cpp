/*
 * Listens on a loopback port, opens a connection to the target port for each client it accepts,
 * and copies bytes with one thread per direction. The client-to-service thread looks for the held
 * line in what it reads and, while the proxy holds, sleeps before forwarding that chunk. The
 * counters, flags and lists that the threads share are guarded by one mutex. Destruction runs in a
 * fixed order: set the stop flag, shut the sockets down so blocked calls return, join the threads,
 * then close the descriptors.
 */
#include "support/pg/holding_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::testing {

struct HoldingProxy::State {
    int targetPort = 0;
    std::string heldLine;
    int listener = -1;
    int port = 0;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool stopping = false;
    int waiting = 0;
    int passed = 0;
    std::vector<int> sockets;
    std::vector<std::thread> threads;

    void track(int fd) {
        std::lock_guard lock(mutex);
        sockets.push_back(fd);
    }

    // Client to service; a head of the held route waits while the proxy holds.
    void upstream(int from, int to) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            const std::string_view data(chunk, static_cast<std::size_t>(n));
            // Matches at the start of a chunk, or after a line break for a request that follows
            // another in the same chunk: "GET / HTTP/1.1\r\n\r\nPOST /x " matches a held line of
            // "POST /x ". The whole chunk waits, including bytes before the match.
            if (data.rfind(heldLine, 0) == 0 || data.find("\r\n" + heldLine) != std::string_view::npos) {
                std::unique_lock lock(mutex);
                ++waiting;
                // Returns at once when nothing holds, so requests of the held route are counted as
                // passed either way.
                changed.wait(lock, [&] { return !holding || stopping; });
                --waiting;
                if (stopping) break;
                ++passed;
            }
            if (!sendAll(to, data)) break;
        }
        ::shutdown(to, SHUT_WR);
    }
    static void downstream(int from, int to) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
            if (n <= 0 || !sendAll(to, std::string_view(chunk, static_cast<std::size_t>(n)))) break;
        }
        ::shutdown(to, SHUT_WR);
    }
    static bool sendAll(int fd, std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would end the test binary. A send may take only part of the data, hence the loop.
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void acceptLoop() {
        for (;;) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(targetPort));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Both sockets are listed before the connect, so the destructor closes them even when
            // the service refuses the connection.
            track(client);
            track(service);
            if (::connect(service, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::shutdown(client, SHUT_RDWR);
                continue;
            }
            std::lock_guard lock(mutex);
            // Checked under the lock that guards the thread list: sockets listed after the
            // destructor's shutdown pass get no threads, which would otherwise block in recv and
            // never be joined.
            if (stopping) return;
            threads.emplace_back([this, client, service] { upstream(client, service); });
            threads.emplace_back([client, service] { downstream(service, client); });
        }
    }
};

HoldingProxy::HoldingProxy(int targetPort, std::string heldRequestLine) : _s(std::make_shared<State>()) {
    _s->targetPort = targetPort;
    _s->heldLine = std::move(heldRequestLine);
    _s->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one and getsockname reads it back.
    socklen_t length = sizeof a;
    if (::bind(_s->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_s->listener, 64) != 0
        || ::getsockname(_s->listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("the holding proxy cannot listen");
    _s->port = ntohs(a.sin_port);
    // The new thread may accept a client and add to the same list at once, so the list is locked
    // while this entry goes in.
    std::lock_guard lock(_s->mutex);
    _s->threads.emplace_back([state = _s.get()] { state->acceptLoop(); });
}

HoldingProxy::~HoldingProxy() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(_s->mutex);
        // Set under the mutex, so a waiting thread cannot miss it between testing its condition
        // and going to sleep.
        _s->stopping = true;
        ::shutdown(_s->listener, SHUT_RDWR);
        for (const int fd : _s->sockets) ::shutdown(fd, SHUT_RDWR);
    }
    _s->changed.notify_all();
    // The accept loop may still add the threads of a connection it took before it stopped.
    for (;;) {
        {
            // The threads are moved out and joined without the lock, because they need it to
            // finish. Once the accept loop is joined nothing more is added, so a later pass finds
            // the list empty.
            std::lock_guard lock(_s->mutex);
            threads.insert(threads.end(), std::make_move_iterator(_s->threads.begin()),
                           std::make_move_iterator(_s->threads.end()));
            _s->threads.clear();
        }
        if (threads.empty()) break;
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    ::close(_s->listener);
    for (const int fd : _s->sockets) ::close(fd);
}

std::string HoldingProxy::url() const { return "http://127.0.0.1:" + std::to_string(_s->port); }

void HoldingProxy::hold() {
    std::lock_guard lock(_s->mutex);
    _s->holding = true;
}

void HoldingProxy::release() {
    {
        std::lock_guard lock(_s->mutex);
        _s->holding = false;
    }
    _s->changed.notify_all();
}

int HoldingProxy::waitingCount() const {
    // A request that passes without waiting is never seen here, as its thread keeps the mutex from
    // counting itself in to counting itself out.
    std::lock_guard lock(_s->mutex);
    return _s->waiting;
}

int HoldingProxy::passedCount() const {
    std::lock_guard lock(_s->mutex);
    return _s->passed;
}

} // namespace vesk::testing
