#include "http_server.h"

#include "api_error.h"
#include "backend_app.h"
#include "clock.h"
#include "config.h"
#include "http_types.h"
#include "http_wire.h"
#include "log.h"
#include "read_pipeline.h"
#include "worker_pool.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vesk::backend {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;
using Strand = asio::strand<asio::io_context::executor_type>;

// What a closing connection still reads and drops, so its close does not become a reset that takes
// the answer with it.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr int kAcceptBatch = 256;
// An upload's bytes go to its file up to this many at a time, by a worker, while the connection
// waits: the I/O thread only moves bytes, and no upload holds more than this in memory. Reads
// stay small, so a crowd of fast uploads takes the I/O thread in short turns.
constexpr std::size_t kSpoolChunk = 64 * 1024;
constexpr std::size_t kMaxDropped = 256 * 1024;
// Row answers up to this size are shaped on the I/O thread: less work than handing them over.
constexpr std::size_t kShapeHere = 16 * 1024;
// Larger row answers go out from a file.
constexpr std::size_t kSpoolAnswer = 256 * 1024;
// A client that does not read a stored object holds this much of it in the kernel, not megabytes.
constexpr int kFileSendBuffer = 256 * 1024;

// Bytes of request bodies held in memory, as they are received: all connections together, and no
// address more than a share, so one crowd of slow bodies cannot leave the rest of the world none.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) : _limit(limit), _share(std::max<std::size_t>(limit / 4, 1)) {}
    [[nodiscard]] bool take(const std::string& address, std::size_t bytes) {
        std::lock_guard lock(_mutex);
        std::size_t& mine = _byAddress[address];
        if (_held + bytes > _limit || mine + bytes > _share) {
            if (mine == 0) _byAddress.erase(address);
            return false;
        }
        _held += bytes;
        mine += bytes;
        return true;
    }
    void give(const std::string& address, std::size_t bytes) {
        std::lock_guard lock(_mutex);
        _held -= bytes;
        auto it = _byAddress.find(address);
        if (it == _byAddress.end()) return;
        it->second -= std::min(it->second, bytes);
        if (it->second == 0) _byAddress.erase(it);
    }

private:
    const std::size_t _limit;
    const std::size_t _share;
    std::mutex _mutex;
    std::size_t _held = 0;
    std::unordered_map<std::string, std::size_t> _byAddress;
};

ApiError busy() {
    ApiError e(503, "service_unavailable", "The service is busy; try again shortly");
    e.headers.emplace_back("Retry-After", "1");
    return e;
}

// The request target as the routes take it: an absolute form loses its scheme and authority, so
// a proxy's "http://host/path" reaches the same route as "/path".
std::string originForm(const std::string& target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() < scheme.size()) continue;
        if (asciiLower(target.substr(0, scheme.size())) != scheme) continue;
        const auto slash = target.find_first_of("/?", scheme.size());
        if (slash == std::string::npos) return "/";
        return target[slash] == '/' ? target.substr(slash) : "/" + target.substr(slash);
    }
    return target;
}

struct Server;

// One TCP connection: everything it does runs on its strand, one step at a time. Requests on it
// are read, served and answered in order; while one is with a worker or the database, what the
// client pipelined behind it waits in the buffer.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class State { Head, Body, Serving, Writing, Closing, Closed };

    Connection(Server& server, tcp::socket socket, std::string address);
    void start();
    // From any thread: ends the connection if it holds no request (a stop), or whatever it holds
    // (room for a new address in a full table).
    void closeIfWaiting();
    void closeNow();

    const std::string address;
    SteadyTime opened;
    std::atomic<bool> evicted{false}; // chosen to make room: closing, not to be chosen again

private:
    void read();
    void onRead(const boost::system::error_code& ec, std::size_t n);
    void advance();
    void startBody();
    // The body goes to spool's file; counted: the bytes its sender was counted for already.
    void spoolBody(std::shared_ptr<SpooledBody> spool, std::uint64_t counted);
    // Reads the body into the parser started for it.
    void takeBody();
    void feedBody();
    // Feeds what was read to the body's parser; true once the body is complete.
    bool feed(http::request_parser<http::string_body>& parser);
    // The same for an upload, into _chunk as far as it has room.
    bool feedUpload();
    // Hands _chunk to a worker for the file; the body goes on once it is written.
    void writeChunk();
    // The last hold on a spool file may remove a large file: a worker lets it go.
    void dropSpool();
    void dispatch();
    void deliver(HttpResponse response);
    void write(const HttpResponse& response);
    template <class Body> void send(std::shared_ptr<http::response<Body>> out);
    void written();
    void refuse(const ApiError& e);
    // When what the connection waits for next must have happened: a head within its deadline,
    // a body at its floor rate, anything within the idle time, a closing connection's drain.
    [[nodiscard]] SteadyTime deadline() const;
    [[nodiscard]] bool bodyTooSlow(SteadyTime now) const;
    template <class Body> void writeSome(std::shared_ptr<http::response<Body>> out,
                                         std::shared_ptr<http::response_serializer<Body>> serializer);
    void releaseBody();
    // What this connection holds besides its socket, for the table's count of descriptors.
    void holdDescriptors(int n);
    void finish();
    template <typename F> void onStrand(F&& f) { asio::post(_strand, std::forward<F>(f)); }

    Server& _server;
    boost::beast::tcp_stream _stream;
    asio::any_io_executor _strand; // the stream's
    tcp::socket& _socket;
    State _state = State::Head;
    // What was read and not yet taken: a head being scanned, the body's bytes the parser has not
    // consumed, a pipelined request. A head or a chunk line is bounded, so this is too.
    boost::beast::flat_buffer _in{kMaxRequestHead + 2 * kReadChunk};
    [[nodiscard]] std::string_view unread() const {
        return {static_cast<const char*>(_in.data().data()), _in.size()};
    }
    HeadScan _scan;
    RequestHead _head;
    std::string _headBytes;
    std::optional<http::request_parser<http::string_body>> _parser;
    // An upload's body goes to a file as it comes instead, through _chunk.
    std::optional<http::request_parser<http::buffer_body>> _fileParser;
    std::shared_ptr<SpooledBody> _spool;
    std::shared_ptr<char[]> _chunk;
    std::size_t _chunkFilled = 0;
    std::uint64_t _spoolWritten = 0;
    std::size_t _bodyHeld = 0; // bytes of the budget this request holds
    std::size_t _bodyLimit = 0;
    int _descriptors = 0;
    std::size_t _bodyFed = 0;
    bool _headRequest = false;
    bool _closeAfter = false;
    bool _http10 = false;
    bool _served = false;
    bool _reading = false;
    bool _peerDone = false;
    std::size_t _dropped = 0; // bytes read and dropped while closing
    SteadyTime _headStarted;
    SteadyTime _bodyStarted;
    SteadyTime _lastActivity;
    SteadyTime _lingerUntil;
    SteadyTime _started; // for the log
    std::string _label;
};

// The listener, the connection table, the I/O threads and the workers.
struct Server {
    BackendApp& app;
    const Config& config;
    asio::io_context io;
    tcp::acceptor acceptor;
    WorkerPool workers;
    BodyBudget bodies;
    ReadPipeline pipeline;
    Strand pipelineStrand;
    std::shared_ptr<asio::posix::stream_descriptor> pipelineSocket;
    std::size_t connectionCap = 0;
    std::mutex tableMutex;
    std::map<std::string, std::list<std::weak_ptr<Connection>>> byAddress;
    std::size_t open = 0;
    std::size_t extraDescriptors = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> busyRequests{0};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;

    explicit Server(BackendApp& a)
        : app(a), config(a.config()), io(std::max(1, a.config().ioThreads)), acceptor(asio::make_strand(io)),
          workers(a.config().threads, static_cast<std::size_t>(a.config().queueLimit)),
          bodies(a.config().bodyMemoryBytes),
          pipeline(
              a.database(), [this](int fd) { watchPipeline(fd); },
              [this](std::function<void()> job) { return workers.tryPost(std::move(job)); }),
          pipelineStrand(asio::make_strand(io)) {}

    bool open_() {
        boost::system::error_code ec;
        const auto found = tcp::resolver(io).resolve(config.listenHost, std::to_string(config.listenPort),
                                                     tcp::resolver::passive, ec);
        if (ec || found.empty()) return false;
        const tcp::endpoint at = *found.begin();
        acceptor.open(at.protocol(), ec);
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(at, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) acceptor.non_blocking(true, ec); // a batch of accepts ends where none waits
        if (ec) return false;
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

    // Runs on the acceptor's strand, as does its close: a batch of accepts and a stop never meet.
    void accept() {
        // Each socket with a strand of its own: its connection's handlers and its stream's timer
        // run there, one at a time.
        acceptor.async_accept(asio::make_strand(io), [this](const boost::system::error_code& ec, tcp::socket s) {
            if (stopping) return;
            if (ec) {
                if (ec == asio::error::operation_aborted) return;
                // Out of descriptors: a moment's pause instead of spinning on a listener that stays ready.
                auto pause = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
                pause->async_wait(asio::bind_executor(acceptor.get_executor(),
                                                      [this, pause](const boost::system::error_code&) { accept(); }));
                return;
            }
            // Every connection that waits is taken now: one a turn, a fresh client would wait
            // behind a crowd that arrived with it for a turn of every busy connection each. In a
            // full table one a turn, so each place given up is free before the next is taken.
            bool room = admit(std::move(s));
            for (int more = 0; room && more < kAcceptBatch && !stopping; ++more) {
                boost::system::error_code pending;
                tcp::socket next = acceptor.accept(asio::make_strand(io), pending);
                if (pending) break;
                room = admit(std::move(next));
            }
            accept();
        });
    }

    // A full table still takes a new address: the oldest connection of whichever address holds the
    // most gives way, whatever it is doing (a body on its way or an answer being read slowly
    // included), so no crowd of addresses can lock everyone else out. The table counts
    // descriptors: an upload holds its file as well, a download the stored object's.
    // False when the table was full.
    bool admit(tcp::socket s) {
        boost::system::error_code ec;
        const auto peer = s.remote_endpoint(ec);
        if (ec) return true;
        std::string address = peer.address().to_string();
        std::shared_ptr<Connection> evict;
        {
            std::lock_guard lock(tableMutex);
            auto& mine = byAddress[address];
            if (static_cast<int>(mine.size()) >= config.maxConnectionsPerAddress) return true;
            if (open + extraDescriptors >= connectionCap) {
                auto most = byAddress.end();
                for (auto it = byAddress.begin(); it != byAddress.end(); ++it) {
                    if (most == byAddress.end() || it->second.size() > most->second.size()) most = it;
                }
                if (most != byAddress.end()) {
                    for (const auto& w : most->second) {
                        if (auto c = w.lock(); c && !c->evicted.exchange(true)) {
                            evict = std::move(c);
                            break;
                        }
                    }
                }
                if (!evict) {
                    if (mine.empty()) byAddress.erase(address);
                    return false;
                }
            }
        }
        if (evict) evict->closeNow();
        s.set_option(tcp::no_delay(true), ec);
        auto c = std::make_shared<Connection>(*this, std::move(s), address);
        {
            std::lock_guard lock(tableMutex);
            byAddress[address].push_back(c);
            ++open;
        }
        c->start();
        return !evict;
    }

    // A large answer waits in an unnamed file rather than in memory, and goes out as the socket
    // takes it: a client that does not read holds a piece of it, not all of it.
    void spoolLarge(HttpResponse& r) const {
        if (r.file || r.body.size() <= kSpoolAnswer) return;
        const int fd = ::open(config.dataDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return;
        auto file = std::make_shared<const OpenFile>(fd, r.body.size());
        for (std::size_t at = 0; at < r.body.size();) {
            const ssize_t n = ::write(fd, r.body.data() + at, r.body.size() - at);
            if (n <= 0) return; // kept in memory then
            at += static_cast<std::size_t>(n);
        }
        r.file = std::move(file);
        std::string().swap(r.body);
    }

    // Descriptors a connection holds besides its socket.
    void holdDescriptors(int n) {
        std::lock_guard lock(tableMutex);
        extraDescriptors = static_cast<std::size_t>(static_cast<long>(extraDescriptors) + n);
    }

    void forget(const Connection& c) {
        std::lock_guard lock(tableMutex);
        auto it = byAddress.find(c.address);
        if (it == byAddress.end()) return;
        it->second.remove_if([&](const std::weak_ptr<Connection>& w) {
            auto held = w.lock();
            return !held || held.get() == &c;
        });
        if (it->second.empty()) byAddress.erase(it);
        --open;
    }

    // libpq's socket on the I/O context: a copy of the descriptor, so libpq may close its own when
    // it reconnects and the old one is then let go.
    void watchPipeline(int fd) {
        const int copy = ::dup(fd);
        if (copy < 0) return;
        asio::post(pipelineStrand, [this, copy] {
            if (pipelineSocket) pipelineSocket->close();
            pipelineSocket = std::make_shared<asio::posix::stream_descriptor>(pipelineStrand, copy);
            waitForDatabase(pipelineSocket);
        });
    }

    void waitForDatabase(const std::shared_ptr<asio::posix::stream_descriptor>& socket) {
        socket->async_wait(asio::posix::stream_descriptor::wait_read,
                           asio::bind_executor(pipelineStrand, [this, socket](const boost::system::error_code& ec) {
                               if (ec || socket != pipelineSocket) return;
                               pipeline.progress(false);
                               char byte = 0;
                               // Ended or broken: nothing more comes on it until a new connection.
                               const ssize_t n = ::recv(socket->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                               if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                                   // A database that restarted ends the connection; the next read
                                   // must not go out on it unwatched.
                                   pipeline.progress(true);
                                   pipelineSocket->close();
                                   pipelineSocket.reset();
                                   return;
                               }
                               waitForDatabase(socket);
                           }));
    }

    // After a statement went out: what libpq could not write yet goes once the socket takes it.
    void flushPipeline() {
        asio::post(pipelineStrand, [this] {
            auto socket = pipelineSocket;
            if (!socket) return;
            socket->async_wait(asio::posix::stream_descriptor::wait_write,
                               asio::bind_executor(pipelineStrand, [this, socket](const boost::system::error_code& ec) {
                                   if (!ec && socket == pipelineSocket) pipeline.progress(false);
                               }));
        });
    }

    void run() {
        keepRunning.emplace(io.get_executor());
        asio::post(acceptor.get_executor(), [this] { accept(); });
        std::vector<std::thread> threads;
        for (int i = 1; i < config.ioThreads; ++i) threads.emplace_back([this] { io.run(); });
        io.run();
        for (auto& t : threads) t.join();
    }

    // Stops taking connections and ends those that hold no request; the rest finish their answer.
    void stop() {
        stopping = true;
        asio::post(acceptor.get_executor(), [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
        });
        asio::post(io, [this] {
            std::vector<std::shared_ptr<Connection>> all;
            {
                std::lock_guard lock(tableMutex);
                for (auto& [address, list] : byAddress) {
                    for (auto& w : list) {
                        if (auto c = w.lock()) all.push_back(std::move(c));
                    }
                }
            }
            for (auto& c : all) c->closeIfWaiting();
            if (pipelineSocket) pipelineSocket->close();
            keepRunning.reset();
            // What still runs is given a few seconds.
            auto last = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(5));
            last->async_wait([this, last](const boost::system::error_code&) { io.stop(); });
            waitForIdle(last);
        });
    }

    void waitForIdle(const std::shared_ptr<asio::steady_timer>& last) {
        if (busyRequests == 0) {
            bool empty = false;
            {
                std::lock_guard lock(tableMutex);
                empty = open == 0;
            }
            if (empty) {
                last->cancel();
                io.stop();
                return;
            }
        }
        auto again = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(20));
        again->async_wait([this, again, last](const boost::system::error_code&) { waitForIdle(last); });
    }
};

Connection::Connection(Server& server, tcp::socket socket, std::string addr)
    : address(std::move(addr)), _server(server),
      _stream(std::move(socket)), _strand(_stream.get_executor()), _socket(_stream.socket()) {
    opened = _headStarted = _lastActivity = SteadyClock::now();
}

void Connection::start() {
    onStrand([self = shared_from_this()] {
        boost::system::error_code ignored;
        self->_socket.non_blocking(true, ignored); // for the answers written at once
        self->read();
    });
}

void Connection::closeIfWaiting() {
    onStrand([self = shared_from_this()] {
        if (self->_state == State::Head || self->_state == State::Closing) self->finish();
    });
}

void Connection::closeNow() {
    onStrand([self = shared_from_this()] { self->finish(); });
}

void Connection::read() {
    if (_reading || _state == State::Closed) return;
    if (_peerDone) {
        finish(); // nothing more will come
        return;
    }
    _reading = true;
    _stream.expires_at(deadline());
    const std::size_t room = std::min(kReadChunk, _in.max_size() - _in.size());
    _stream.async_read_some(_in.prepare(room), asio::bind_executor(_strand, [self = shared_from_this()](
                                                                                   const boost::system::error_code& ec,
                                                                                   std::size_t n) {
                                self->_reading = false;
                                self->onRead(ec, n);
                            }));
}

SteadyTime Connection::deadline() const {
    const auto idle = std::chrono::seconds(_server.config.idleTimeoutSeconds);
    const auto headDeadline = std::chrono::seconds(_server.config.headTimeoutSeconds);
    switch (_state) {
    case State::Closing: return _lingerUntil;
    case State::Head:
        // Between keep-alive requests only idleness counts; a head once begun has its deadline.
        if (_served && _in.size() == 0) return _lastActivity + idle;
        return std::min(_lastActivity + idle, _headStarted + headDeadline);
    case State::Body: {
        // After its first seconds a body must keep up a floor rate: when the bytes it has sent
        // no longer cover the time it took, it is too slow. A sender still sending is told so
        // (408) when its next bytes come; one gone silent is closed a second after.
        const auto covered = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
            static_cast<double>(_bodyFed + 1) / static_cast<double>(_server.config.bodyMinRate)));
        const SteadyTime floor = _bodyStarted + std::max<SteadyClock::duration>(headDeadline, covered);
        return std::min(_lastActivity + idle, std::max(floor, _lastActivity + std::chrono::seconds(1)));
    }
    default: return _lastActivity + idle;
    }
}

bool Connection::bodyTooSlow(SteadyTime now) const {
    const double seconds = std::chrono::duration<double>(now - _bodyStarted).count();
    return now - _bodyStarted >= std::chrono::seconds(_server.config.headTimeoutSeconds)
           && static_cast<double>(_bodyFed + _in.size()) < seconds * static_cast<double>(_server.config.bodyMinRate);
}

void Connection::onRead(const boost::system::error_code& ec, std::size_t n) {
    if (_state == State::Closed) return;
    if (ec) {
        // The peer is done sending: what it sent before is served first.
        if (_state == State::Head && _in.size() > 0 && ec == asio::error::eof) {
            _peerDone = true;
            _closeAfter = true;
            advance();
            return;
        }
        finish();
        return;
    }
    _lastActivity = SteadyClock::now();
    if (_state == State::Closing) {
        // What follows a refused request is dropped, up to a point: a client pushing a large body
        // after its refusal has had its answer's worth of waiting.
        _dropped += n;
        _in.consume(_in.size());
        if (_dropped > kMaxDropped) return finish();
        read();
        return;
    }
    if (_state == State::Head && _in.size() == 0 && _served) _headStarted = _lastActivity; // its deadline counts now
    _in.commit(n);
    if (_state == State::Body && bodyTooSlow(_lastActivity)) {
        refuse(ApiError(408, "request_timeout", "The request body came too slowly"));
        return;
    }
    advance();
}

// Moves the connection on with what has been read: head, body, then the answer.
void Connection::advance() {
    try {
        if (_state == State::Head) {
            _scan = scanRequestHead(unread(), _scan);
            if (_scan.state == HeadScan::State::Incomplete) {
                read();
                return;
            }
            if (_scan.state == HeadScan::State::Malformed) throw ApiError(400, "bad_request", "Malformed request head");
            if (_scan.state == HeadScan::State::TooLarge)
                throw ApiError(431, "request_header_fields_too_large", "The request head is too large");
            _headBytes = std::string(unread().substr(0, _scan.headEnd));
            _in.consume(_scan.headEnd);
            _scan = {};
            _head = parseRequestHead(_headBytes, _server.config.maxUploadBytes);
            _http10 = _head.http10;
            _closeAfter = _closeAfter || !_head.keepAlive;
            if (_head.body == RequestHead::Body::None) {
                dispatch();
                return;
            }
            startBody();
            return;
        }
        if (_state == State::Body) feedBody();
    } catch (const ApiError& e) {
        refuse(e);
    } catch (const std::exception&) {
        refuse(ApiError(400, "bad_request", "Malformed request"));
    }
}

template <class Body> void startParser(http::request_parser<Body>& parser, const std::string& head, std::size_t limit) {
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHead + 1));
    parser.body_limit(limit);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(asio::buffer(head), ec);
    if (ec || !parser.is_header_done()) throw ApiError(400, "bad_request", "Malformed request head");
}

void Connection::startBody() {
    // What a body would be refused for whatever it holds is known now: it is turned away before
    // any of it is taken in.
    BackendApp::BodyPlan plan{BackendApp::BodyPlan::Kind::Memory, kMaxRequestHead};
    std::optional<HttpRequest> head;
    if (_head.target != "*") {
        head = HttpRequest::fromWire(_head.method, originForm(_head.target), _head.headers, {}, address,
                                     HttpRequest::Form::Later);
        plan = _server.app.bodyPlan(*head);
    }
    _bodyLimit = plan.limit;
    if (_head.body == RequestHead::Body::Length && _head.length > _bodyLimit)
        throw ApiError(413, "payload_too_large", "The request body is too large");
    if (plan.kind == BackendApp::BodyPlan::Kind::Memory) {
        _parser.emplace();
        startParser(*_parser, _headBytes, _bodyLimit);
        takeBody();
        return;
    }
    // An upload counts against its sender's limits by its declared length before its body is
    // taken in, which needs the database: a worker does it, and the body waits in the socket.
    _state = State::Serving;
    const std::uint64_t declared = _head.body == RequestHead::Body::Length ? _head.length : 0;
    ++_server.busyRequests;
    auto job = [self = shared_from_this(), head = std::make_shared<HttpRequest>(std::move(*head)), declared] {
        std::optional<ApiError> refusal;
        std::shared_ptr<SpooledBody> spool;
        try {
            self->_server.app.countUpload(*head, declared, true);
            spool = self->_server.app.spoolUpload(declared);
        } catch (const ApiError& e) {
            refusal = e;
        } catch (const std::exception&) {
            refusal = internalError();
        }
        self->onStrand([self, refusal = std::move(refusal), spool = std::move(spool), declared]() mutable {
            --self->_server.busyRequests;
            if (self->_state != State::Serving) return;
            if (refusal) return self->refuse(*refusal);
            try {
                self->spoolBody(std::move(spool), declared);
            } catch (const ApiError& e) {
                self->refuse(e);
            } catch (const std::exception&) {
                self->refuse(internalError());
            }
        });
    };
    if (!_server.workers.tryPost(std::move(job))) {
        --_server.busyRequests;
        throw busy();
    }
}

void Connection::spoolBody(std::shared_ptr<SpooledBody> spool, std::uint64_t counted) {
    _spool = std::move(spool);
    _spool->counted = counted;
    _spoolWritten = 0;
    _chunkFilled = 0;
    _chunk.reset(new char[kSpoolChunk]);
    _fileParser.emplace();
    startParser(*_fileParser, _headBytes, _bodyLimit);
    holdDescriptors(1); // the file
    takeBody();
}

void Connection::takeBody() {
    _state = State::Body;
    _bodyStarted = SteadyClock::now();
    _bodyFed = 0;
    if (_head.expectContinue && _in.size() == 0) {
        auto line = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        _stream.expires_after(std::chrono::seconds(_server.config.idleTimeoutSeconds));
        asio::async_write(_stream, asio::buffer(*line),
                          asio::bind_executor(_strand, [self = shared_from_this(), line](
                                                           const boost::system::error_code& ec, std::size_t) {
                              if (ec) {
                                  self->finish();
                                  return;
                              }
                              self->advance();
                          }));
        return;
    }
    feedBody();
}

bool Connection::feed(http::request_parser<http::string_body>& parser) {
    while (_in.size() > 0 && !parser.is_done()) {
        boost::system::error_code ec;
        const std::size_t used = parser.put(_in.data(), ec);
        if (ec == http::error::body_limit) throw ApiError(413, "payload_too_large", "The request body is too large");
        if (ec && ec != http::error::need_more) throw ApiError(400, "bad_request", "Malformed request body");
        // What the parser took is gone, even when it asks for more: fed again, a chunk's bytes
        // would be read as framing, and a request hidden in the body would be served.
        _in.consume(used);
        _bodyFed += used;
        if (ec == http::error::need_more) {
            // A chunk line or trailer can only be so long.
            if (_in.size() > kMaxRequestHead) throw ApiError(400, "bad_request", "Malformed chunked body");
            if (used == 0) break;
        }
        const std::size_t size = parser.get().body().size();
        if (size > _bodyHeld) {
            if (!_server.bodies.take(address, size - _bodyHeld)) throw busy();
            _bodyHeld = size;
        }
    }
    return parser.is_done();
}

bool Connection::feedUpload() {
    auto& parser = *_fileParser;
    while (_in.size() > 0 && !parser.is_done() && _chunkFilled < kSpoolChunk) {
        auto& room = parser.get().body();
        room.data = _chunk.get() + _chunkFilled;
        room.size = kSpoolChunk - _chunkFilled;
        boost::system::error_code ec;
        const std::size_t used = parser.put(_in.data(), ec);
        _in.consume(used);
        _bodyFed += used;
        _chunkFilled = kSpoolChunk - room.size;
        if (ec == http::error::need_buffer) continue; // the chunk is full
        if (ec == http::error::body_limit) throw ApiError(413, "payload_too_large", "The request body is too large");
        if (ec && ec != http::error::need_more) throw ApiError(400, "bad_request", "Malformed request body");
        if (ec == http::error::need_more) {
            if (_in.size() > kMaxRequestHead) throw ApiError(400, "bad_request", "Malformed chunked body");
            if (used == 0) break;
        }
    }
    // A chunked upload, held by no length at its head, holds against the bucket's total what
    // it has brought so far.
    const std::uint64_t size = _spoolWritten + _chunkFilled;
    if (_head.body == RequestHead::Body::Chunked && size > _spool->held
        && !_server.app.holdMore(*_spool, size - _spool->held))
        throw ApiError(507, "insufficient_storage", "The bucket is full");
    return parser.is_done();
}

void Connection::writeChunk() {
    // The connection reads nothing until the chunk is on disk, so a sender faster than the disk
    // waits in its socket, not in memory.
    std::function<void()> job = [self = shared_from_this(), spool = _spool, chunk = _chunk, n = _chunkFilled,
                                 at = _spoolWritten] {
        bool ok = true;
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(spool->fd, chunk.get() + done, n - done, static_cast<off_t>(at + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        self->onStrand([self, ok, n] {
            // Closed or refused meanwhile: nothing to go on with.
            if (self->_state != State::Body || !self->_fileParser) return;
            if (!ok) return self->refuse(ApiError(500, "internal_error", "Storage unavailable"));
            self->_spoolWritten += n;
            self->_chunkFilled = 0;
            self->advance();
        });
    };
    // A full queue: written here then, as a pool that turns work away has no room for a wait.
    if (!_server.workers.tryPost(job)) job();
}

void Connection::feedBody() {
    if (_fileParser) {
        const bool done = feedUpload();
        // What came goes to the file once the chunk is full or the socket has no more for now,
        // never left in memory while the connection waits for its sender.
        boost::system::error_code ec;
        if (_chunkFilled > 0 && (done || _chunkFilled == kSpoolChunk || _socket.available(ec) == 0 || ec))
            return writeChunk();
        if (done) return dispatch();
        return read();
    }
    const bool done = feed(*_parser);
    if (done) {
        dispatch();
        return;
    }
    read();
}

void Connection::releaseBody() {
    if (_bodyHeld) _server.bodies.give(address, _bodyHeld);
    _bodyHeld = 0;
    // A body cut short leaves no file behind.
    _fileParser.reset();
    _chunk.reset();
    dropSpool();
    if (_state != State::Writing) holdDescriptors(0);
}

void Connection::dropSpool() {
    if (!_spool) return;
    auto last = std::move(_spool);
    // Turned away, the job and its hold go here.
    (void)_server.workers.tryPost([last = std::move(last)] {});
}

void Connection::holdDescriptors(int n) {
    if (n == _descriptors) return;
    _server.holdDescriptors(n - _descriptors);
    _descriptors = n;
}

// Requests that wait on nothing are served here; the rest go to a worker, and form bodies are
// parsed there, once the route is known.
void Connection::dispatch() {
    _state = State::Serving;
    _headRequest = _head.method == "HEAD";
    std::string body = _parser ? _parser->release().body() : std::string();
    _parser.reset();
    std::shared_ptr<SpooledBody> spooled;
    if (_fileParser) {
        _spool->size = _spoolWritten;
        _fileParser.reset();
        _chunk.reset();
        spooled = std::move(_spool);
        holdDescriptors(1); // the request holds the file until it is answered
    }
    if (_server.config.logRequests) _started = SteadyClock::now();
    std::optional<HttpRequest> request;
    try {
        if (_head.target == "*") {
            if (_head.method != "OPTIONS") {
                refuse(ApiError(400, "bad_request", "Malformed request line"));
                return;
            }
            HttpResponse r = HttpResponse::empty(200);
            r.headers.emplace_back("Allow", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
            deliver(std::move(r));
            return;
        }
        request = HttpRequest::fromWire(_head.method, originForm(_head.target), _head.headers, std::move(body),
                                        address, HttpRequest::Form::Later);
    } catch (const ApiError& e) {
        deliver(HttpResponse::error(e));
        return;
    }
    request->spooled = std::move(spooled);
    _label = request->method + " " + request->path;
    if (!request->formPending() && _server.app.answersAtOnce(*request)) {
        deliver(_server.app.begin(*request));
        return;
    }
    ++_server.busyRequests;
    auto job = [self = shared_from_this(), r = std::make_shared<HttpRequest>(std::move(*request))]() mutable {
        HttpResponse response;
        try {
            r->parseForm();
            response = self->_server.app.begin(*r);
        } catch (const ApiError& e) {
            response = HttpResponse::error(e);
        } catch (const std::exception&) {
            logLine("http", "unhandled error on " + r->method);
            response = HttpResponse::error(internalError());
        }
        r.reset(); // the body goes before the answer is written
        self->onStrand([self, response = std::move(response)]() mutable {
            --self->_server.busyRequests;
            self->deliver(std::move(response));
        });
    };
    if (!_server.workers.tryPost(std::move(job))) {
        --_server.busyRequests;
        deliver(HttpResponse::error(busy()));
    }
}

void Connection::deliver(HttpResponse response) {
    releaseBody();
    if (_state == State::Closed) return;
    if (!response.deferred) {
        if (_server.config.logRequests) {
            const auto ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - _started).count();
            logLine("http", _label + " " + std::to_string(response.status) + " "
                                + std::to_string(static_cast<int>(ms * 10) / 10.0).substr(0, 6) + " ms");
        }
        write(response);
        return;
    }
    ++_server.busyRequests;
    auto deferred = std::move(response.deferred);
    _server.pipeline.send(deferred->read, [self = shared_from_this(), deferred](StatementAnswer a) {
        // A small answer is shaped at once; a large one on a worker, so no I/O thread spends
        // long on one request.
        if (a.text.size() <= kShapeHere) {
            self->onStrand([self, deferred, a = std::move(a)]() mutable {
                --self->_server.busyRequests;
                self->deliver(self->_server.app.complete(*deferred, std::move(a)));
            });
            return;
        }
        auto shared = std::make_shared<StatementAnswer>(std::move(a));
        const bool posted = self->_server.workers.tryPost([self, deferred, shared] {
            HttpResponse response;
            try {
                response = self->_server.app.complete(*deferred, std::move(*shared));
                self->_server.spoolLarge(response);
            } catch (const ApiError& e) {
                response = HttpResponse::error(e);
            } catch (const std::exception&) {
                response = HttpResponse::error(internalError());
            }
            self->onStrand([self, response = std::move(response)]() mutable {
                --self->_server.busyRequests;
                self->deliver(std::move(response));
            });
        });
        if (!posted) {
            self->onStrand([self] {
                --self->_server.busyRequests;
                self->deliver(HttpResponse::error(busy()));
            });
        }
    });
    _server.flushPipeline();
}

// The answer as Beast writes it: the status line, Date, the route's headers (none that would
// split into two), the body's type and length. A HEAD answer has the length and no body.
template <class Body> void fillHead(http::response<Body>& out, const HttpResponse& r, const std::string& date,
                                    const char* connection, std::uint64_t length) {
    out.result(static_cast<unsigned>(r.status));
    out.version(11);
    out.set(http::field::date, date);
    for (const auto& [k, v] : r.headers) {
        if (k.empty() || k.find_first_of(std::string_view("\r\n\0:", 4)) != std::string::npos
            || v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            continue;
        out.insert(k, v);
    }
    const bool bodyless = r.status == 204 || r.status == 304 || r.status < 200;
    if (!bodyless) {
        if (!r.contentType.empty()) out.set(http::field::content_type, r.contentType);
        out.content_length(length);
    }
    if (connection) out.set(http::field::connection, connection);
}

void Connection::write(const HttpResponse& r) {
    if (_state == State::Closed) return;
    _state = State::Writing;
    _lastActivity = SteadyClock::now();
    thread_local std::int64_t second = -1;
    thread_local std::string date;
    const std::int64_t now = _server.app.clock().nowMicros() / 1'000'000;
    if (now != second) {
        second = now;
        date = httpDate(now);
    }
    const char* connection = _closeAfter ? "close" : _http10 ? "keep-alive" : nullptr;
    const bool bodyless = r.status == 204 || r.status == 304 || r.status < 200;
    const std::uint64_t length = r.file ? r.file->size : r.body.size();
    if (_headRequest || bodyless) {
        auto out = std::make_shared<http::response<http::empty_body>>();
        fillHead(*out, r, date, connection, length);
        return send(std::move(out));
    }
    if (!r.file) {
        auto out = std::make_shared<http::response<http::string_body>>();
        fillHead(*out, r, date, connection, length);
        out->body() = r.body;
        return send(std::move(out));
    }
    // A stored file goes out as the socket takes it, so a client that does not read holds a
    // piece of it in the kernel, not all of it in memory.
    auto out = std::make_shared<http::response<http::file_body>>();
    fillHead(*out, r, date, connection, length);
    boost::beast::file_posix file;
    file.native_handle(::dup(r.file->fd));
    boost::system::error_code ec;
    if (file.native_handle() >= 0) file.seek(0, ec);
    if (file.native_handle() < 0 || ec) return finish();
    out->body().reset(std::move(file), ec);
    if (ec) return finish();
    holdDescriptors(1);
    if (r.file->size > static_cast<std::uint64_t>(kFileSendBuffer)) {
        boost::system::error_code ignored;
        _socket.set_option(asio::socket_base::send_buffer_size(kFileSendBuffer), ignored);
    }
    send(std::move(out));
}

// The answer goes out a piece at a time, each within the idle time: a client that reads a large
// answer slowly but steadily keeps its connection.
template <class Body> void Connection::send(std::shared_ptr<http::response<Body>> out) {
    auto serializer = std::make_shared<http::response_serializer<Body>>(*out);
    if constexpr (!std::is_same_v<Body, http::file_body>) {
        // Most answers fit the socket's buffer: written at once, they need no wait and no timer.
        boost::system::error_code ec;
        while (!ec && !serializer->is_done()) http::write_some(_socket, *serializer, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return finish();
        if (serializer->is_done()) {
            _lastActivity = SteadyClock::now();
            holdDescriptors(0);
            // A pipelined request behind it is served from the strand's queue, not from deeper
            // down this stack.
            if (_in.size() > 0) return onStrand([self = shared_from_this()] { self->written(); });
            return written();
        }
    }
    writeSome(out, std::move(serializer));
}

template <class Body>
void Connection::writeSome(std::shared_ptr<http::response<Body>> out,
                           std::shared_ptr<http::response_serializer<Body>> serializer) {
    _stream.expires_after(std::chrono::seconds(_server.config.idleTimeoutSeconds));
    http::async_write_some(_stream, *serializer,
                           asio::bind_executor(_strand, [self = shared_from_this(), out, serializer](
                                                            const boost::system::error_code& ec, std::size_t) {
                               if (ec) {
                                   self->finish();
                                   return;
                               }
                               self->_lastActivity = SteadyClock::now();
                               if (!serializer->is_done()) return self->writeSome(out, serializer);
                               self->holdDescriptors(0);
                               self->written();
                           }));
}

void Connection::written() {
    _served = true;
    if (_closeAfter || _server.stopping) {
        boost::system::error_code ignored;
        _socket.shutdown(tcp::socket::shutdown_send, ignored);
        _state = State::Closing;
        _lingerUntil = SteadyClock::now() + kLinger;
        _in.consume(_in.size());
        read();
        return;
    }
    _state = State::Head;
    _head = {};
    _headStarted = _lastActivity = SteadyClock::now();
    // A pipelined request may be waiting in the buffer already.
    if (_in.size() > 0) {
        advance();
    } else {
        read();
    }
}

// A request that cannot be read safely is answered, and the connection ends, since where the next
// request would start is exactly what is in doubt.
void Connection::refuse(const ApiError& e) {
    _closeAfter = true;
    _parser.reset();
    releaseBody();
    _in.consume(_in.size());
    write(HttpResponse::error(e));
}

void Connection::finish() {
    if (_state == State::Closed) return;
    _state = State::Closed;
    releaseBody();
    boost::system::error_code ignored;
    _socket.shutdown(tcp::socket::shutdown_both, ignored);
    _stream.close();
    _in.consume(_in.size());
    _parser.reset();
    holdDescriptors(0);
    _server.forget(*this);
}

} // namespace

struct HttpServer::Impl : Server {
    using Server::Server;
};

HttpServer::HttpServer(BackendApp& app) : _impl(std::make_unique<Impl>(app)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen() {
    Impl& impl = *_impl;
    if (!impl.open_()) return false;
    logLine("backend", "listening on http://" + impl.config.listenHost + ":" + std::to_string(impl.config.listenPort));
    impl.run();
    return true;
}

void HttpServer::stop() { _impl->stop(); }

} // namespace vesk::backend
