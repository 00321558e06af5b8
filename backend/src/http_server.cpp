#include "http_server.h"

#include "api_error.h"
#include "backend_app.h"
#include "clock.h"
#include "config.h"
#include "http_types.h"
#include "http_wire.h"
#include "log.h"
#include "read_pipeline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vesk::backend {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// epoll keys of the listener, the stop signal, the sweep timer and the read pipeline's
// connection; connections are keyed by their id, from 4 on.
constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kStopKey = 1;
constexpr std::uint64_t kSweepKey = 2;
constexpr std::uint64_t kPipelineKey = 3;
constexpr auto kSweepInterval = std::chrono::milliseconds(100);
// Among a connection's pending events: the answer of its reading statement came. epoll never
// reports this bit (it is EPOLLONESHOT's).
constexpr std::uint32_t kAnswerCame = EPOLLONESHOT;

// One TCP connection and the request being read or answered on it. Only the thread that holds
// `lock` touches the rest; a thread that finds it held leaves its event in `pending`, which the
// holder takes before it lets go.
struct Connection : std::enable_shared_from_this<Connection> {
    enum class State { Head, Body, Chunked, Database, Writing, Closing };
    std::mutex lock;
    std::atomic<std::uint32_t> pending{0}; // epoll events not yet looked at
    bool closed = false; // the descriptor is gone; a thread that waited for the lock leaves it be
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
    // While the request waits for its reading statement: what makes the answer, and its answer
    // once it came (written by the pipeline before it sets kAnswerCame).
    std::shared_ptr<DeferredAnswer> deferred;
    StatementAnswer answer;
    bool headRequest = false;
    SteadyTime started;      // when its statement went out, for the log
    SteadyTime headStarted;  // accept, or the first byte of a later request
    SteadyTime lastActivity; // the last byte read or written
    SteadyTime lingerUntil;
    bool closeAfterAnswer = false;
    bool served = false;   // an answer went out on this connection
    bool draining = false; // closing: what the client still sends is read and dropped
    bool unread = false;   // the socket may hold input not read yet
    bool hungUp = false;   // the peer closed or failed: read on until the end shows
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

// An event-driven server whose threads share one epoll set: a thread takes one ready connection,
// reads what came, and once a request is complete serves it there and writes the answer, so a
// request costs no hand-off between threads. Sockets are watched edge-triggered for good (no
// epoll call per request); a connection is with one thread at a time, and idle and trickling
// clients hold no thread between their bytes. The request head has a deadline from
// accept to its empty line, so trickling heads cannot fill the connection cap for long.
struct HttpServer::Impl {
    BackendApp& app;
    const Config& config;
    ThrottledLog wireLog;
    int epoll = -1;
    int listener = -1;
    int stopSignal = -1; // an eventfd, readable once stop was asked, for every thread
    int sweepTimer = -1; // a timerfd: deadlines are looked at by one thread per tick
    std::atomic<bool> stopRequested = false;
    std::size_t connectionCap = 0;
    std::mutex connectionsMutex; // the tables below and the listener's pause
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
    std::map<std::string, int> perAddress;
    std::uint64_t nextId = 4;
    ReadPipeline pipeline;
    std::atomic<int> waitingForReads = 0; // requests whose answer waits for the pipeline
    bool listening = true; // false while accept is paused for want of descriptors
    SteadyTime acceptPausedUntil;
    std::mutex sweepMutex; // one sweep at a time, should a tick come while one is running
    std::mutex leadMutex; // held by the thread that waits for events
    static thread_local bool leading;

    explicit Impl(BackendApp& a)
        : app(a), config(a.config()), wireLog(a.clock()),
          pipeline(
              a.database(),
              [this](int fd) { watch(fd, kPipelineKey, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, EPOLL_CTL_ADD); },
              [this] { stepDown(); }) {}

    ~Impl() {
        for (auto& [id, c] : connections) ::close(c->fd);
        for (int fd : {epoll, listener, stopSignal, sweepTimer}) {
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
        stopSignal = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        sweepTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (epoll < 0 || stopSignal < 0 || sweepTimer < 0) return false;
        constexpr long tick = std::chrono::duration_cast<std::chrono::nanoseconds>(kSweepInterval).count();
        const itimerspec every{{0, tick}, {0, tick}};
        if (::timerfd_settime(sweepTimer, 0, &every, nullptr) != 0) return false;
        watch(listener, kListenerKey, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_ADD);
        // Level-triggered and never read: once written, every thread's wait ends.
        watch(stopSignal, kStopKey, EPOLLIN, EPOLL_CTL_ADD);
        watch(sweepTimer, kSweepKey, EPOLLIN | EPOLLET, EPOLL_CTL_ADD);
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

    void watch(int fd, std::uint64_t key, std::uint32_t events, int op) const {
        epoll_event e{};
        e.events = events;
        e.data.u64 = key;
        ::epoll_ctl(epoll, op, fd, &e);
    }

    void run() {
        std::vector<std::thread> threads;
        for (int i = 1; i < config.threads; ++i) threads.emplace_back([this] { loop(); });
        loop();
        for (auto& t : threads) t.join();
    }

    // One thread at a time waits for events and handles them, the leader: what can be done at
    // once (reading, parsing, answers that wait only for a reading statement) it does itself, so
    // the common request wakes no other thread. Before anything that may block, it hands the lead
    // to a waiting thread (stepDown) and serves in place; it waits to lead again after. Idle
    // threads stay parked on the lead, and no wait has a time-out.
    void loop() {
        epoll_event e{};
        // Requests whose statement is under way when stop is asked are answered first.
        while (!stopRequested || waitingForReads > 0) {
            if (!leading) {
                leadMutex.lock();
                leading = true;
            }
            // One event at a time: a leader that has to step down while serving one would keep
            // the others from every thread meanwhile.
            if (::epoll_wait(epoll, &e, 1, -1) != 1) continue;
            if (e.data.u64 == kListenerKey) {
                acceptAll();
            } else if (e.data.u64 == kSweepKey) {
                std::uint64_t ticks = 0;
                (void)!::read(sweepTimer, &ticks, sizeof ticks);
                std::unique_lock once(sweepMutex, std::try_to_lock);
                if (once) sweep(std::chrono::steady_clock::now());
            } else if (e.data.u64 == kPipelineKey) {
                pipeline.progress((e.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
            } else if (e.data.u64 != kStopKey) {
                handle(e.data.u64, e.events);
            }
        }
        stepDown();
    }

    void stepDown() {
        if (!leading) return;
        leading = false;
        leadMutex.unlock();
    }

    void acceptAll() {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The listener stays readable: leave it unwatched for a moment instead of spinning.
                    wireLog.line("http", "accept failed: " + std::string(std::strerror(errno)));
                    std::lock_guard lock(connectionsMutex);
                    listening = false;
                    acceptPausedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                    return;
                }
                watch(listener, kListenerKey, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
                return;
            }
            std::string address = addressText(peer);
            std::unique_lock lock(connectionsMutex);
            auto& fromAddress = perAddress[address];
            if (connections.size() >= connectionCap || fromAddress >= config.maxConnectionsPerAddress) {
                if (fromAddress == 0) perAddress.erase(address);
                lock.unlock();
                ::close(fd);
                continue;
            }
            ++fromAddress;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_shared<Connection>();
            c->fd = fd;
            c->id = nextId++;
            c->address = std::move(address);
            c->headStarted = c->lastActivity = std::chrono::steady_clock::now();
            connections.emplace(c->id, c);
            lock.unlock();
            watch(fd, c->id, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, EPOLL_CTL_ADD);
        }
    }

    void handle(std::uint64_t id, std::uint32_t events) {
        std::shared_ptr<Connection> found;
        {
            std::lock_guard lock(connectionsMutex);
            auto it = connections.find(id);
            if (it == connections.end()) return;
            found = it->second;
        }
        found->pending.fetch_or(events);
        takePending(*found);
    }

    // Handles the connection's pending events unless another thread holds it; that one then
    // finds them once it is done, since it looks again after letting go.
    void takePending(Connection& c) {
        for (;;) {
            // Between the lock and `pending` each side's write must be seen before its read.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (c.pending.load() == 0 || !c.lock.try_lock()) return;
            const std::uint32_t events = c.pending.exchange(0);
            if (!c.closed) {
                progress(c, events);
            } else if (events & kAnswerCame) {
                --waitingForReads;
            }
            c.lock.unlock();
        }
    }

    // With edge-triggered events, input is read until the socket has none, unless an answer is
    // still waiting to be written; then it is read once the answer is out.
    void progress(Connection& c, std::uint32_t events) {
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c.unread = true;
        if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c.hungUp = true;
        bool answered = false;
        if ((events & kAnswerCame) && c.state == Connection::State::Database) {
            finishRead(c);
            answered = true;
        }
        if (c.state == Connection::State::Writing) {
            flush(c);
            answered = true;
        }
        if (c.state == Connection::State::Writing || c.state == Connection::State::Database) return;
        // A pipelined request waited in the buffer while the answer before it was made.
        if (answered && c.state == Connection::State::Head && !c.in.empty()) advance(c);
        while (!c.closed && c.unread && c.state != Connection::State::Writing && c.state != Connection::State::Database)
            readFrom(c);
    }

    // With the connection's lock held.
    void closeConnection(Connection& c) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.closed = true;
        std::lock_guard lock(connectionsMutex);
        if (auto it = perAddress.find(c.address); it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
        connections.erase(c.id);
    }

    void readFrom(Connection& c) {
        char buffer[64 * 1024];
        ssize_t got = 0;
        do {
            got = ::recv(c.fd, buffer, sizeof buffer, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.unread = false;
            return;
        }
        if (got <= 0) {
            // Every answer owed went out before this: requests are served as they complete.
            closeConnection(c);
            return;
        }
        // A stream socket that gave less than was asked for is empty: the next byte brings a new
        // edge, so no read is spent to hear EAGAIN.
        if (static_cast<std::size_t>(got) < sizeof buffer && !c.hungUp) c.unread = false;
        c.lastActivity = std::chrono::steady_clock::now();
        if (c.state == Connection::State::Closing) return; // what follows a refused request is dropped
        if (c.state == Connection::State::Head && c.in.empty() && c.served) c.headStarted = c.lastActivity;
        c.in.append(buffer, static_cast<std::size_t>(got));
        advance(c);
    }

    // Moves the connection's requests on with what has been read: head, body, then the answer,
    // for as many requests as the buffer holds.
    void advance(Connection& c) {
        try {
            for (;;) {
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
                        continue;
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
                    if (c.body.size() < c.head.length) return;
                    dispatch(c);
                } else if (c.state == Connection::State::Chunked) {
                    c.in.erase(0, c.chunked->feed(c.in, c.body));
                    if (!c.chunked->done()) return;
                    dispatch(c);
                } else {
                    return; // writing or closing: the rest waits
                }
            }
        } catch (const ApiError& e) {
            refuse(c, HttpResponse::error(e));
        }
    }

    // Serves the complete request on this thread and starts its answer, unless the answer waits
    // for a reading statement: then the connection waits, holding no thread, until it came.
    void dispatch(Connection& c) {
        c.closeAfterAnswer = !c.head.keepAlive;
        c.chunked.reset();
        c.headRequest = c.head.method == "HEAD";
        HttpResponse r = serve(c.head, std::move(c.body), c.address);
        c.head = {};
        c.body.clear();
        if (!r.deferred) {
            answer(c, r, c.headRequest);
            return;
        }
        c.state = Connection::State::Database;
        if (config.logRequests) c.started = std::chrono::steady_clock::now();
        c.deferred = std::move(r.deferred);
        ++waitingForReads;
        pipeline.send(c.deferred->read, [this, waiting = c.shared_from_this()](StatementAnswer a) {
            waiting->answer = std::move(a);
            waiting->pending.fetch_or(kAnswerCame);
            takePending(*waiting);
        });
    }

    void finishRead(Connection& c) {
        const HttpResponse r = app.complete(*c.deferred, std::move(c.answer));
        if (config.logRequests) logServed(c.deferred->label, r.status, c.started);
        c.deferred.reset();
        c.answer = {};
        answer(c, r, c.headRequest);
        --waitingForReads;
    }

    static const std::string& date(const Clock& clock) {
        thread_local std::int64_t second = -1;
        thread_local std::string text;
        const std::int64_t now = clock.nowMicros() / 1'000'000;
        if (now != second) {
            second = now;
            text = httpDate(now);
        }
        return text;
    }

    void answer(Connection& c, const HttpResponse& r, bool headRequest) {
        c.state = Connection::State::Writing;
        send(c, serializeResponse(r, headRequest, c.closeAfterAnswer, date(app.clock())));
    }

    // A request that cannot be read safely: answered, and the connection ends, since where the next
    // request would start is exactly what is in doubt.
    void refuse(Connection& c, const HttpResponse& r) {
        c.closeAfterAnswer = true;
        c.head = {};
        answer(c, r, false);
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

    // Writes what is pending; what the socket does not take now waits for it to be writable.
    void flush(Connection& c) {
        while (c.outSent < c.out.size()) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (n > 0) {
                c.outSent += static_cast<std::size_t>(n);
                c.lastActivity = std::chrono::steady_clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // The peer is gone. The connection ends at the next sweep, so no caller up the
            // stack is left holding a destroyed one.
            ::shutdown(c.fd, SHUT_RDWR);
            c.state = Connection::State::Closing;
            c.draining = false;
            c.lingerUntil = std::chrono::steady_clock::now();
            c.out.clear();
            c.outSent = 0;
            return;
        }
        c.out.clear();
        c.outSent = 0;
        if (c.state != Connection::State::Writing) return;
        if (c.closeAfterAnswer) {
            // Whatever the client still sends is read and dropped for a moment, so the close does
            // not turn into a reset that would take the answer with it.
            ::shutdown(c.fd, SHUT_WR);
            c.state = Connection::State::Closing;
            c.draining = true;
            c.lingerUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            c.in.clear();
            return;
        }
        c.state = Connection::State::Head;
        c.served = true;
        c.headStarted = std::chrono::steady_clock::now();
    }

    // Whether the connection is past a deadline; with its lock held.
    [[nodiscard]] bool expired(const Connection& c, SteadyTime now) const {
        const auto idle = std::chrono::seconds(config.idleTimeoutSeconds);
        const auto headDeadline = std::chrono::seconds(config.headTimeoutSeconds);
        switch (c.state) {
        case Connection::State::Closing: return now >= c.lingerUntil;
        case Connection::State::Database: return false; // the statement has a time-out of its own
        case Connection::State::Head: {
            // Between keep-alive requests only idleness counts; a head once begun has its deadline.
            const bool betweenRequests = c.served && c.in.empty();
            return now - c.lastActivity >= idle || (!betweenRequests && now - c.headStarted >= headDeadline);
        }
        default: return now - c.lastActivity >= idle;
        }
    }

    void sweep(SteadyTime now) {
        std::vector<std::shared_ptr<Connection>> all;
        {
            std::lock_guard lock(connectionsMutex);
            if (!listening && now >= acceptPausedUntil) {
                listening = true;
                watch(listener, kListenerKey, EPOLLIN | EPOLLONESHOT, EPOLL_CTL_MOD);
            }
            all.reserve(connections.size());
            for (const auto& [id, c] : connections) all.push_back(c);
        }
        for (const auto& c : all) {
            // A connection whose request is being served is held by its thread and never expires.
            if (!c->lock.try_lock()) continue;
            if (!c->closed && expired(*c, now)) closeConnection(*c);
            c->lock.unlock();
            takePending(*c); // an event that came while the sweep held it
        }
    }

    HttpResponse serve(RequestHead& head, std::string body, const std::string& remoteAddr) {
        const auto started = std::chrono::steady_clock::now();
        HttpResponse res;
        std::string path;
        try {
            const HttpRequest r = HttpRequest::fromWire(head.method, head.target, head.headers, std::move(body), remoteAddr);
            path = r.path;
            if (!app.answersAtOnce(r)) stepDown();
            res = app.begin(r);
        } catch (const ApiError& e) {
            res = HttpResponse::error(e);
        } catch (const std::exception&) {
            // The last line of defence: whatever escaped answers 500 without details.
            logLine("http", "unhandled error on " + head.method);
            res = HttpResponse::error(internalError());
        }
        if (config.logRequests && !res.deferred) logServed(head.method + " " + path, res.status, started);
        return res;
    }

    static void logServed(const std::string& request, int status, SteadyTime started) {
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        logLine("http", request + " " + std::to_string(status) + " "
                            + std::to_string(static_cast<int>(ms * 10) / 10.0).substr(0, 6) + " ms");
    }
};

thread_local bool HttpServer::Impl::leading = false;

HttpServer::HttpServer(BackendApp& app) : _impl(std::make_unique<Impl>(app)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen() {
    Impl& impl = *_impl;
    if (!impl.open()) return false;
    logLine("backend", "listening on http://" + impl.config.listenHost + ":" + std::to_string(impl.config.listenPort));
    // Requests being served when stop is asked finish and are answered.
    impl.run();
    return true;
}

void HttpServer::stop() {
    _impl->stopRequested = true;
    if (_impl->stopSignal >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(_impl->stopSignal, &one, sizeof one);
    }
}

} // namespace vesk::backend
