#include "http_server.h"

#include "api_error.h"
#include "backend_app.h"
#include "clock.h"
#include "config.h"
#include "http_types.h"
#include "http_wire.h"
#include "log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vesk::backend {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// What a client may send ahead while its request is with a worker.
constexpr std::size_t kPipelineBuffer = 256 * 1024;

// Requests that are complete, waiting for a thread that may block on the database.
class WorkerPool {
public:
    explicit WorkerPool(int threads) {
        for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { work(); });
    }
    ~WorkerPool() { stop(); }

    // False once stopping: the job will not run.
    bool post(std::function<void()> job) {
        {
            std::lock_guard lock(_mutex);
            if (_stopping) return false;
            _jobs.push_back(std::move(job));
        }
        _wake.notify_one();
        return true;
    }
    // Runs what is queued, then ends the threads.
    void stop() {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        for (auto& t : _threads) {
            if (t.joinable()) t.join();
        }
    }

private:
    void work() {
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            if (_jobs.empty()) return;
            auto job = std::move(_jobs.front());
            _jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

// One request handed to a worker.
struct Exchange {
    std::string method;
    std::string target; // as the client sent it, undecoded
    std::string remoteAddr;
    HeaderFields headers;
    std::string body;
};

// One TCP connection and the request being read or answered on it. Requests on a connection are
// served one after the other: while one is with a worker, nothing more is read from the socket.
struct Connection {
    enum class State { Head, Body, Chunked, Busy, Writing, Closing };
    int fd = -1;
    std::uint64_t id = 0;
    std::string address;
    State state = State::Head;
    std::string in;
    std::string out;
    std::size_t outSent = 0;
    HeadScan scan;
    RequestHead head;
    std::optional<ChunkedBody> chunked;
    std::string body;
    SteadyTime headStarted;  // accept, or the first byte of a later request
    SteadyTime lastActivity; // the last byte read or written
    SteadyTime lingerUntil;
    bool closeAfterAnswer = false;
    bool served = false; // an answer went out on this connection
    bool readable = true; // whether the socket is watched for input
    bool writable = false;
};

std::string addressText(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
    }
    return text;
}

} // namespace

// An event-driven server: one event thread holds every connection, however slow, and hands only
// complete requests to the workers, so idle and trickling clients never occupy a worker. The
// request head has a deadline from accept to its empty line, so trickling heads cannot fill the
// connection cap for long.
struct HttpServer::Impl {
    BackendApp& app;
    const Config& config;
    ThrottledLog wireLog;
    WorkerPool workers;
    int epoll = -1;
    int listener = -1;
    int wake = -1; // an eventfd: answers are ready, or stop was asked
    std::atomic<bool> stopRequested = false;
    std::size_t connectionCap = 0;
    bool listening = true; // false while accept is paused for want of descriptors
    SteadyTime acceptPausedUntil;
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    std::unordered_map<std::uint64_t, Connection*> byId;
    std::map<std::string, int> perAddress;
    std::uint64_t nextId = 1;
    std::mutex answersMutex;
    std::vector<std::pair<std::uint64_t, HttpResponse>> answers;
    std::int64_t dateSecond = -1;
    std::string dateText;

    explicit Impl(BackendApp& a) : app(a), config(a.config()), wireLog(a.clock()), workers(a.config().threads) {}

    ~Impl() {
        for (auto& [fd, c] : connections) ::close(fd);
        for (int fd : {epoll, listener, wake}) {
            if (fd >= 0) ::close(fd);
        }
    }

    bool open() {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        if (::getaddrinfo(config.listenHost.c_str(), std::to_string(config.listenPort).c_str(), &hints, &found) != 0
            || !found) {
            return false;
        }
        listener = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        const bool bound = listener >= 0 && ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0
                           && ::bind(listener, found->ai_addr, found->ai_addrlen) == 0
                           && ::listen(listener, SOMAXCONN) == 0;
        ::freeaddrinfo(found);
        if (!bound) return false;
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epoll < 0 || wake < 0) return false;
        watch(listener, EPOLLIN, EPOLL_CTL_ADD);
        watch(wake, EPOLLIN, EPOLL_CTL_ADD);
        // Every connection is a descriptor: the cap stays below what the process may open.
        connectionCap = static_cast<std::size_t>(config.maxConnections);
        if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
            const std::size_t allowed = files.rlim_cur > 256 ? files.rlim_cur - 256 : 16;
            if (allowed < connectionCap) {
                connectionCap = allowed;
                logLine("http", "connection cap lowered to " + std::to_string(allowed) + " by the file limit");
            }
        }
        return true;
    }

    void watch(int fd, std::uint32_t events, int op) const {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        ::epoll_ctl(epoll, op, fd, &e);
    }

    void rewatch(Connection& c, bool readable, bool writable) const {
        if (c.readable == readable && c.writable == writable) return;
        c.readable = readable;
        c.writable = writable;
        watch(c.fd, (readable ? EPOLLIN | EPOLLRDHUP : 0u) | (writable ? EPOLLOUT : 0u), EPOLL_CTL_MOD);
    }

    void run() {
        std::vector<epoll_event> events(256);
        auto lastSweep = std::chrono::steady_clock::now();
        while (!stopRequested) {
            const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                const std::uint32_t ev = events[static_cast<std::size_t>(i)].events;
                if (fd == listener) {
                    acceptAll();
                } else if (fd == wake) {
                    std::uint64_t count = 0;
                    (void)!::read(wake, &count, sizeof count);
                    deliverAnswers();
                } else if (auto it = connections.find(fd); it != connections.end()) {
                    Connection& c = *it->second;
                    if (ev & EPOLLOUT) flush(c);
                    if (connections.count(fd) && (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) readFrom(c);
                }
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSweep >= std::chrono::milliseconds(100)) {
                lastSweep = now;
                sweep(now);
            }
        }
    }

    void acceptAll() {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The listener stays readable: stop looking at it for a moment instead of spinning.
                    wireLog.line("http", "accept failed: " + std::string(std::strerror(errno)));
                    watch(listener, 0, EPOLL_CTL_MOD);
                    listening = false;
                    acceptPausedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            std::string address = addressText(peer);
            auto& fromAddress = perAddress[address];
            if (connections.size() >= connectionCap || fromAddress >= config.maxConnectionsPerAddress) {
                if (fromAddress == 0) perAddress.erase(address);
                ::close(fd);
                continue;
            }
            ++fromAddress;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->id = nextId++;
            c->address = std::move(address);
            c->headStarted = c->lastActivity = std::chrono::steady_clock::now();
            byId[c->id] = c.get();
            connections[fd] = std::move(c);
            watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
        }
    }

    void closeConnection(Connection& c) {
        const int fd = c.fd;
        if (auto it = perAddress.find(c.address); it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
        byId.erase(c.id);
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        connections.erase(fd);
    }

    void readFrom(Connection& c) {
        char buffer[64 * 1024];
        ssize_t got = 0;
        do {
            got = ::recv(c.fd, buffer, sizeof buffer, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        const bool answering = c.state == Connection::State::Busy || c.state == Connection::State::Writing;
        if (got == 0 && answering) {
            // A client that closed its side after the request still gets the answer: the end of
            // input is seen again once the socket is watched after it.
            rewatch(c, false, c.writable);
            return;
        }
        if (got <= 0) {
            closeConnection(c);
            return;
        }
        c.lastActivity = std::chrono::steady_clock::now();
        if (c.state == Connection::State::Closing) return; // what follows a refused request is dropped
        if (answering) {
            // The next request waits until this one is answered; past a bound nothing more is read.
            c.in.append(buffer, static_cast<std::size_t>(got));
            if (c.in.size() >= kPipelineBuffer) rewatch(c, false, c.writable);
            return;
        }
        if (c.state == Connection::State::Head && c.in.empty() && c.served) c.headStarted = c.lastActivity;
        c.in.append(buffer, static_cast<std::size_t>(got));
        advance(c);
    }

    // Moves the connection's request on with what has been read: head, body, then a worker.
    void advance(Connection& c) {
        try {
            if (c.state == Connection::State::Head) {
                c.scan = scanRequestHead(c.in, c.scan);
                if (c.scan.state == HeadScan::State::Incomplete) return;
                if (c.scan.state == HeadScan::State::Malformed)
                    throw ApiError(400, "bad_request", "Malformed request head");
                if (c.scan.state == HeadScan::State::TooLarge)
                    throw ApiError(431, "request_header_fields_too_large", "The request head is too large");
                c.head = parseRequestHead(std::string_view(c.in).substr(0, c.scan.headEnd), config.maxUploadBytes);
                c.in.erase(0, c.scan.headEnd);
                c.scan = {};
                c.body.clear();
                if (c.head.body == RequestHead::Body::Length) {
                    c.state = Connection::State::Body;
                } else if (c.head.body == RequestHead::Body::Chunked) {
                    c.chunked.emplace(config.maxUploadBytes);
                    c.state = Connection::State::Chunked;
                } else {
                    dispatch(c);
                    return;
                }
                if (c.head.expectContinue && c.in.empty()) {
                    send(c, "HTTP/1.1 100 Continue\r\n\r\n");
                    if (c.state == Connection::State::Closing) return;
                }
            }
            if (c.state == Connection::State::Body) {
                const std::size_t take = std::min<std::uint64_t>(c.head.length - c.body.size(), c.in.size());
                c.body.append(c.in, 0, take);
                c.in.erase(0, take);
                if (c.body.size() == c.head.length) dispatch(c);
            } else if (c.state == Connection::State::Chunked) {
                c.in.erase(0, c.chunked->feed(c.in, c.body));
                if (c.chunked->done()) dispatch(c);
            }
        } catch (const ApiError& e) {
            refuse(c, HttpResponse::error(e));
        }
    }

    void dispatch(Connection& c) {
        c.state = Connection::State::Busy;
        c.closeAfterAnswer = !c.head.keepAlive;
        c.chunked.reset();
        // The socket stays watched while a worker has the request: what a pipelining client sends
        // meanwhile waits in the buffer (bounded in readFrom), and a quiet one costs no epoll calls.
        auto x = std::make_shared<Exchange>();
        x->method = std::move(c.head.method);
        x->target = std::move(c.head.target);
        x->headers = std::move(c.head.headers);
        x->body = std::move(c.body);
        x->remoteAddr = c.address;
        const bool head = x->method == "HEAD";
        const std::uint64_t id = c.id;
        c.head = {};
        c.head.method = head ? "HEAD" : "";
        const bool posted = workers.post([this, id, x] {
            HttpResponse answer = serve(*x);
            bool first = false;
            {
                std::lock_guard lock(answersMutex);
                first = answers.empty();
                answers.emplace_back(id, std::move(answer));
            }
            // One wake per batch: the event thread takes every answer queued when it looks.
            if (first) {
                const std::uint64_t one = 1;
                (void)!::write(wake, &one, sizeof one);
            }
        });
        if (!posted) {
            c.closeAfterAnswer = true;
            answer(c, HttpResponse::error(ApiError(503, "shutting_down", "The service is stopping")));
        }
    }

    void deliverAnswers() {
        std::vector<std::pair<std::uint64_t, HttpResponse>> ready;
        {
            std::lock_guard lock(answersMutex);
            ready.swap(answers);
        }
        for (auto& [id, response] : ready) {
            if (auto it = byId.find(id); it != byId.end()) answer(*it->second, response);
        }
    }

    const std::string& date() {
        const std::int64_t now = app.clock().nowMicros() / 1'000'000;
        if (now != dateSecond) {
            dateSecond = now;
            dateText = httpDate(now);
        }
        return dateText;
    }

    void answer(Connection& c, const HttpResponse& r) {
        c.state = Connection::State::Writing;
        send(c, serializeResponse(r, c.head.method == "HEAD", c.closeAfterAnswer, date()));
    }

    // A request that cannot be read safely: answered, and the connection ends, since where the next
    // request would start is exactly what is in doubt.
    void refuse(Connection& c, const HttpResponse& r) {
        c.closeAfterAnswer = true;
        c.head = {};
        answer(c, r);
    }

    void send(Connection& c, std::string bytes) {
        if (c.outSent == c.out.size()) {
            c.out = std::move(bytes);
            c.outSent = 0;
        } else {
            c.out += bytes;
        }
        flush(c);
    }

    void flush(Connection& c) {
        while (c.outSent < c.out.size()) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (n > 0) {
                c.outSent += static_cast<std::size_t>(n);
                c.lastActivity = std::chrono::steady_clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                rewatch(c, c.readable, true);
                return;
            }
            // The peer is gone. The connection ends at the next sweep, so no caller up the
            // stack is left holding a destroyed one.
            ::shutdown(c.fd, SHUT_RDWR);
            c.state = Connection::State::Closing;
            c.lingerUntil = std::chrono::steady_clock::now();
            c.out.clear();
            c.outSent = 0;
            rewatch(c, false, false);
            return;
        }
        c.out.clear();
        c.outSent = 0;
        if (c.state != Connection::State::Writing) {
            rewatch(c, c.state != Connection::State::Busy, false);
            return;
        }
        if (c.closeAfterAnswer) {
            // Whatever the client still sends is read and dropped for a moment, so the close does
            // not turn into a reset that would take the answer with it.
            ::shutdown(c.fd, SHUT_WR);
            c.state = Connection::State::Closing;
            c.lingerUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            c.in.clear();
            rewatch(c, true, false);
            return;
        }
        c.state = Connection::State::Head;
        c.served = true;
        c.head = {};
        c.headStarted = std::chrono::steady_clock::now();
        rewatch(c, true, false);
        if (!c.in.empty()) advance(c); // a pipelined request waits in the buffer
    }

    void sweep(SteadyTime now) {
        if (!listening && now >= acceptPausedUntil) {
            watch(listener, EPOLLIN, EPOLL_CTL_MOD);
            listening = true;
        }
        const auto idle = std::chrono::seconds(config.idleTimeoutSeconds);
        const auto headDeadline = std::chrono::seconds(config.headTimeoutSeconds);
        std::vector<Connection*> expired;
        for (auto& [fd, c] : connections) {
            switch (c->state) {
            case Connection::State::Busy: break;
            case Connection::State::Closing:
                if (now >= c->lingerUntil) expired.push_back(c.get());
                break;
            case Connection::State::Head: {
                // Between keep-alive requests only idleness counts; a head once begun has its deadline.
                const bool betweenRequests = c->served && c->in.empty();
                if (now - c->lastActivity >= idle || (!betweenRequests && now - c->headStarted >= headDeadline))
                    expired.push_back(c.get());
                break;
            }
            default:
                if (now - c->lastActivity >= idle) expired.push_back(c.get());
            }
        }
        for (Connection* c : expired) closeConnection(*c);
    }

    HttpResponse serve(Exchange& x) {
        const auto started = std::chrono::steady_clock::now();
        HttpResponse res;
        std::string path;
        try {
            const HttpRequest r = HttpRequest::fromWire(x.method, x.target, x.headers, std::move(x.body), x.remoteAddr);
            path = r.path;
            res = app.handle(r);
        } catch (const ApiError& e) {
            res = HttpResponse::error(e);
        } catch (const std::exception&) {
            // The last line of defence: whatever escaped answers 500 without details.
            logLine("http", "unhandled error on " + x.method);
            res = HttpResponse::error(internalError());
        }
        if (config.logRequests) {
            const auto ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            logLine("http", x.method + " " + path + " " + std::to_string(res.status) + " "
                                + std::to_string(static_cast<int>(ms * 10) / 10.0).substr(0, 6) + " ms");
        }
        return res;
    }
};

HttpServer::HttpServer(BackendApp& app) : _impl(std::make_unique<Impl>(app)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen() {
    Impl& impl = *_impl;
    if (!impl.open()) return false;
    logLine("backend", "listening on http://" + impl.config.listenHost + ":" + std::to_string(impl.config.listenPort));
    impl.run();
    // Requests already with a worker finish; their answers are not sent any more.
    impl.workers.stop();
    return true;
}

void HttpServer::stop() {
    _impl->stopRequested = true;
    if (_impl->wake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(_impl->wake, &one, sizeof one);
    }
}

} // namespace vesk::backend
