#pragma once

// One TCP connection on Boost.Beast: its states from head to answer. Only the server's own files
// include this.

#include "connection_table.h"
#include "http_types.h"
#include "http_wire.h"
#include "row_reads.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk::backend {

struct Server;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

// What a closing connection still reads and drops, so its close does not become a reset that takes
// the answer with it.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 16 * 1024;
// The most a chunk's extensions may hold.
constexpr std::size_t kMaxChunkExtensions = 256;

// One TCP connection: everything it does runs on its strand, one step at a time. Requests on it
// are read, served and answered in order; while one is with a worker or the database, what the
// client pipelined behind it waits in the buffer.
class Connection : public TableEntry, public std::enable_shared_from_this<Connection> {
public:
    enum class State { Head, Body, Serving, Writing, Closing, Closed };

    Connection(Server& server, tcp::socket socket, std::string address);
    void start();
    void closeIfWaiting() override;
    void closeNow() override;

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
    // Puts what was read into the body's parser; false when it needs more than has come.
    template <class Body> bool putSome(http::request_parser<Body>& parser);
    // Feeds what was read to the body's parser; true once the body is complete.
    bool feed(http::request_parser<http::string_body>& parser);
    // The same for an upload, into _chunk as far as it has room.
    bool feedUpload();
    // Hands _chunk to the disk's threads for the file; the body goes on once it is written.
    void writeChunk();
    // The last hold on a spool file may remove a large file: the disk's threads let it go.
    void dropSpool();
    void dispatch();
    // The request to the pool it needs: the disk's, or the workers' for what needs the database.
    void serve(std::shared_ptr<HttpRequest> request);
    // A pool's queue was full: step again in a moment, reading nothing meanwhile, so the sender
    // waits in its socket and no I/O thread does the pool's work.
    template <typename F> void later(F&& step);
    void deliver(HttpResponse response);
    void watchPeer(std::shared_ptr<RowReads::Ticket> read);
    // Takes back the row read that waits its turn, if it still does.
    bool dropRead();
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
    asio::steady_timer _pause{_strand};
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
    std::shared_ptr<RowReads::Ticket> _read; // the row read the answer waits for
    std::shared_ptr<char[]> _chunk;
    std::size_t _chunkFilled = 0;
    std::uint64_t _spoolWritten = 0;
    std::size_t _bodyHeld = 0; // bytes of the budget this request holds
    std::size_t _bodyLimit = 0;
    int _descriptors = 0;
    std::size_t _bodyData = 0; // bytes of the body itself received, without any chunk framing
    // Each chunk's size line: long extensions are refused, and the last chunk starts the trailer.
    bool _lastChunk = false;
    std::function<void(std::uint64_t, boost::beast::string_view, boost::beast::error_code&)> _onChunk =
        [this](std::uint64_t size, boost::beast::string_view extensions, boost::beast::error_code& ec) {
            if (extensions.size() > kMaxChunkExtensions) ec = http::error::bad_chunk_extension;
            _lastChunk = size == 0;
        };
    bool _headRequest = false;
    bool _closeAfter = false;
    bool _http10 = false;
    bool _served = false;
    bool _reading = false;
    bool _peerDone = false;
    std::size_t _dropped = 0; // bytes read and dropped while closing
    SteadyTime _headStarted;
    SteadyTime _bodyStarted;
    std::optional<SteadyTime> _diskSince; // since when the body waits for the disk
    SteadyTime _servingSince;             // a whole upload waits for a worker since
    SteadyTime _lastActivity;
    SteadyTime _lingerUntil;
    SteadyTime _started; // for the log
    std::string _label;
};

} // namespace vesk::backend
