#include "connection.h"

#include "api_error.h"
#include "backend_app.h"
#include "clock.h"
#include "config.h"
#include "disk_space.h"
#include "log.h"
#include "server.h"
#include "spooled_answer.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/write.hpp>

#include <unistd.h>

#include <cerrno>
#include <type_traits>

namespace vesk::backend {
namespace {

// An upload's bytes go to its file up to this many at a time, by the disk's threads, while the
// connection waits: the I/O thread only moves bytes, and no upload holds more than this in
// memory. Reads stay small, so a crowd of fast uploads takes the I/O thread in short turns.
constexpr std::size_t kSpoolChunk = 64 * 1024;
constexpr std::size_t kMaxDropped = 256 * 1024;
// A chunk's size line with its extensions (kMaxChunkExtensions): no client needs long ones, and
// bytes of framing cost the budget nothing.
constexpr std::size_t kMaxChunkLine = kMaxChunkExtensions + 32;
// How soon a connection tries a full queue again.
constexpr auto kQueueRetry = std::chrono::milliseconds(20);
// Row answers up to this size are shaped on the I/O thread: less work than handing them over.
constexpr std::size_t kShapeHere = 16 * 1024;
// A client that does not read a stored object holds this much of it in the kernel, not megabytes.
constexpr int kFileSendBuffer = 256 * 1024;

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

template <class Body, class OnChunk>
void startParser(http::request_parser<Body>& parser, const std::string& head, std::size_t limit, OnChunk& onChunk) {
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHead + 1));
    parser.body_limit(limit);
    parser.eager(true);
    parser.on_chunk_header(onChunk);
    boost::system::error_code ec;
    parser.put(asio::buffer(head), ec);
    if (ec || !parser.is_header_done()) throw ApiError(400, "bad_request", "Malformed request head");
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

} // namespace

Connection::Connection(Server& server, tcp::socket socket, std::string addr)
    : TableEntry(std::move(addr)), _server(server), _stream(std::move(socket)), _strand(_stream.get_executor()),
      _socket(_stream.socket()) {
    _headStarted = _lastActivity = SteadyClock::now();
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
        // After its first seconds a body must keep up a floor rate: when the body's own bytes
        // (not its chunks' framing) no longer cover the time it took, it is too slow. A sender
        // still sending is told so (408) when its next bytes come; one gone silent is closed a
        // second after.
        const auto covered = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
            static_cast<double>(_bodyData + 1) / static_cast<double>(_server.config.bodyMinRate)));
        const SteadyTime floor = _bodyStarted + std::max<SteadyClock::duration>(headDeadline, covered);
        return std::min(_lastActivity + idle, std::max(floor, _lastActivity + std::chrono::seconds(1)));
    }
    default: return _lastActivity + idle;
    }
}

bool Connection::bodyTooSlow(SteadyTime now) const {
    const double seconds = std::chrono::duration<double>(now - _bodyStarted).count();
    return now - _bodyStarted >= std::chrono::seconds(_server.config.headTimeoutSeconds)
           && static_cast<double>(_bodyData) < seconds * static_cast<double>(_server.config.bodyMinRate);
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
            // Empty lines before a request line are ignored, as HTTP/1.1 allows; Beast's
            // parser, which reads the head again, would refuse them.
            std::string_view head = unread().substr(0, _scan.headEnd);
            while (head.starts_with("\r\n")) head.remove_prefix(2);
            _headBytes = std::string(head);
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
        startParser(*_parser, _headBytes, _bodyLimit, _onChunk);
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
    startParser(*_fileParser, _headBytes, _bodyLimit, _onChunk);
    holdDescriptors(1); // the file
    takeBody();
}

void Connection::takeBody() {
    _state = State::Body;
    _bodyStarted = SteadyClock::now();
    _bodyData = 0;
    _lastChunk = false;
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

template <class Body> bool Connection::putSome(http::request_parser<Body>& parser) {
    boost::system::error_code ec;
    const std::size_t used = parser.put(_in.data(), ec);
    // What the parser took is gone, even when it asks for more: fed again, a chunk's bytes would
    // be read as framing, and a request hidden in the body would be served.
    _in.consume(used);
    if (ec == http::error::need_buffer) return true; // an upload's chunk is full
    if (ec == http::error::body_limit) throw ApiError(413, "payload_too_large", "The request body is too large");
    if (ec == http::error::need_more) {
        // A chunk line can only be so long, the trailer as long as a head.
        if (_in.size() > (_lastChunk ? kMaxRequestHead : kMaxChunkLine))
            throw ApiError(400, "bad_request", "Malformed chunked body");
        return used > 0;
    }
    if (ec) throw ApiError(400, "bad_request", "Malformed request body");
    return true;
}

bool Connection::feed(http::request_parser<http::string_body>& parser) {
    while (_in.size() > 0 && !parser.is_done() && putSome(parser)) {
        const std::size_t size = parser.get().body().size();
        _bodyData = size;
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
        const bool more = putSome(parser);
        _chunkFilled = kSpoolChunk - room.size;
        _bodyData = _spoolWritten + _chunkFilled;
        if (!more) break;
    }
    // A chunked upload, held by no length at its head, holds against the bucket's total what
    // it has brought so far.
    const std::uint64_t size = _spoolWritten + _chunkFilled;
    if (_head.body == RequestHead::Body::Chunked && size > _spool->held
        && !_server.app.holdMore(*_spool, size - _spool->held))
        throw ApiError(507, "insufficient_storage", "The bucket is full");
    return parser.is_done();
}

template <typename F> void Connection::later(F&& step) {
    _pause.expires_after(kQueueRetry);
    _pause.async_wait(asio::bind_executor(
        _strand, [self = shared_from_this(), step = std::forward<F>(step)](const boost::system::error_code& ec) {
            if (!ec && self->_state != State::Closed) step();
        }));
}

void Connection::writeChunk() {
    if (!_diskSince) _diskSince = SteadyClock::now();
    // The connection reads nothing until the chunk is on disk, so a sender faster than the disk
    // waits in its socket, not in memory.
    std::function<void()> job = [self = shared_from_this(), spool = _spool, chunk = _chunk, n = _chunkFilled,
                                 at = _spoolWritten] {
        std::optional<ApiError> failed;
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(spool->fd, chunk.get() + done, n - done, static_cast<off_t>(at + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed = diskWriteFailed(w < 0 ? errno : ENOSPC);
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        self->onStrand([self, failed = std::move(failed), n] {
            // Closed or refused meanwhile: nothing to go on with.
            if (self->_state != State::Body || !self->_fileParser) return;
            if (failed) return self->refuse(*failed);
            // The time the disk took is the service's, not counted against the sender's rate.
            const SteadyTime now = SteadyClock::now();
            self->_bodyStarted += now - *self->_diskSince;
            self->_diskSince.reset();
            self->_lastActivity = now;
            self->_spoolWritten += n;
            self->_chunkFilled = 0;
            self->advance();
        });
    };
    if (!_server.disk.tryPost(std::move(job))) later([this] { writeChunk(); });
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
    // Removing a large file takes the disk's time, not an I/O thread's.
    _server.disk.post([last = std::move(_spool)] {});
}

void Connection::holdDescriptors(int n) {
    if (n == _descriptors) return;
    _server.table.holdDescriptors(n - _descriptors);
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
        diskHasRoom(); // the whole body went to its file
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
    _servingSince = SteadyClock::now();
    serve(std::make_shared<HttpRequest>(std::move(*request)));
}

void Connection::serve(std::shared_ptr<HttpRequest> request) {
    WorkerPool& pool = _server.app.needsOnlyTheDisk(*request) ? _server.disk : _server.workers;
    auto job = [self = shared_from_this(), r = request]() mutable {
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
    if (pool.tryPost(std::move(job))) return;
    // A whole upload that came is not sent again for a queue full at that moment: it waits for a
    // place, as long as a client waits for an answer.
    if (request->spooled && SteadyClock::now() - _servingSince < std::chrono::seconds(_server.config.idleTimeoutSeconds))
        return later([this, request] { serve(request); });
    --_server.busyRequests;
    deliver(HttpResponse::error(busy()));
}

void Connection::deliver(HttpResponse response) {
    releaseBody();
    _read.reset();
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
    _read = _server.reads.send(deferred->caller, deferred->read, deferred->many,
                               [self = shared_from_this(), deferred](StatementAnswer a) {
        // A small answer is shaped at once; a large one by the disk's threads, which write it
        // to its file, so no I/O thread spends long on one request.
        if (a.text.size() <= kShapeHere) {
            self->onStrand([self, deferred, a = std::move(a)]() mutable {
                --self->_server.busyRequests;
                self->deliver(self->_server.app.complete(*deferred, std::move(a)));
            });
            return;
        }
        auto shared = std::make_shared<StatementAnswer>(std::move(a));
        const bool posted = self->_server.disk.tryPost([self, deferred, shared] {
            HttpResponse response;
            try {
                response = self->_server.app.complete(*deferred, std::move(*shared));
                spoolLarge(response, self->_server.config.dataDir);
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
    if (_read) watchPeer(_read);
}

// While a read waits its turn the connection looks out for its client's end: a client that
// stopped sending takes back its read, which has nothing to do but answer (TCP does not tell a
// client that only stopped sending from one that left). A read under way is answered.
void Connection::watchPeer(std::shared_ptr<RowReads::Ticket> read) {
    _socket.async_wait(tcp::socket::wait_read,
                       asio::bind_executor(_strand, [self = shared_from_this(), read](const boost::system::error_code& ec) {
                           if (ec || self->_state != State::Serving || self->_read != read) return;
                           char byte = 0;
                           const ssize_t n = ::recv(self->_socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                           if (n > 0) return; // a request pipelined behind: its client is there
                           if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                               return self->watchPeer(read);
                           self->_peerDone = true;
                           if (self->dropRead()) self->finish();
                       }));
}

bool Connection::dropRead() {
    if (!_read || !_server.reads.dropIfWaiting(_read)) return false;
    _read.reset();
    --_server.busyRequests;
    return true;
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
    _pause.cancel();
    (void)dropRead();
    releaseBody();
    boost::system::error_code ignored;
    _socket.shutdown(tcp::socket::shutdown_both, ignored);
    _stream.close();
    _in.consume(_in.size());
    _parser.reset();
    holdDescriptors(0);
    _server.table.remove(*this);
}

} // namespace vesk::backend
