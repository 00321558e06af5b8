#include "http_server.h"

#include "access.h"
#include "api_error.h"
#include "backend_app.h"
#include "config.h"
#include "connection.h"
#include "log.h"
#include "server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/strand.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace vesk::backend {
namespace {

constexpr int kAcceptBatch = 256;

// Every connection is a descriptor: the cap stays below what the process may open.
std::size_t connectionCap(const Config& config) {
    auto cap = static_cast<std::size_t>(config.maxConnections);
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const std::size_t allowed = files.rlim_cur > 256 ? files.rlim_cur - 256 : 16;
        if (allowed < cap) {
            cap = allowed;
            logLine("http", "connection cap lowered to " + std::to_string(allowed) + " by the file limit");
        }
    }
    return cap;
}

// A caller's row reads under way at once, and the statements under way on one connection: a
// fresh caller's read waits behind at most a few others, never behind a crowd of one caller's,
// and one caller's large reads keep at most one of the database's cores busy.
constexpr std::size_t kReadsPerCaller = 1;
constexpr std::size_t kReadsPerConnection = 8;

// Disk work waits on nothing but the disk: a few threads keep it moving.
constexpr int kDiskThreads = 4;

std::vector<std::unique_ptr<ReadConnection>> readConnectionsFor(Server& server) {
    std::vector<std::unique_ptr<ReadConnection>> out;
    out.reserve(static_cast<std::size_t>(std::max(0, server.config.readConnections)));
    for (int i = 0; i < server.config.readConnections; ++i) {
        out.push_back(std::make_unique<ReadConnection>(server.io, server.app.database(), [&server](std::function<void()> job) {
            return server.workers.tryPost(std::move(job));
        }));
    }
    return out;
}

std::vector<ReadPipeline*> pipelinesOf(const std::vector<std::unique_ptr<ReadConnection>>& connections) {
    std::vector<ReadPipeline*> out;
    out.reserve(connections.size());
    for (const auto& c : connections) out.push_back(&c->pipeline);
    return out;
}

} // namespace

ApiError busy() {
    ApiError e(503, "service_unavailable", "The service is busy; try again shortly");
    e.headers.emplace_back("Retry-After", "1");
    return e;
}

ReadConnection::ReadConnection(asio::io_context& io, Database& db, std::function<bool(std::function<void()>)> offload)
    : watcher(io), pipeline(db, [this](int fd) { watcher.watch(fd); }, std::move(offload), [this] { watcher.flush(); }) {
    watcher.attach(pipeline);
}

Server::Server(BackendApp& a)
    : app(a), config(a.config()), io(std::max(1, a.config().ioThreads)), acceptor(asio::make_strand(io)),
      bodies(a.config().bodyMemoryBytes), table(connectionCap(a.config()), a.config().maxConnectionsPerAddress),
      readConnections(readConnectionsFor(*this)), reads(pipelinesOf(readConnections), kReadsPerCaller, kReadsPerConnection),
      disk(kDiskThreads, static_cast<std::size_t>(a.config().queueLimit), "vesk-disk"),
      workers(a.config().threads, static_cast<std::size_t>(a.config().queueLimit), "vesk-worker") {}

bool Server::open() {
    boost::system::error_code ec;
    const auto found =
        tcp::resolver(io).resolve(config.listenHost, std::to_string(config.listenPort), tcp::resolver::passive, ec);
    if (ec || found.empty()) return false;
    const tcp::endpoint at = *found.begin();
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec); // a batch of accepts ends where none waits
    return !ec;
}

// Runs on the acceptor's strand, as does its close: a batch of accepts and a stop never meet.
void Server::accept() {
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

bool Server::admit(tcp::socket s) {
    boost::system::error_code ec;
    const auto peer = s.remote_endpoint(ec);
    if (ec) return true;
    // Keyed as the limits key it: an IPv6 network of 64 bits is one address.
    const std::string address = addressKey(peer.address().to_string());
    bool madeRoom = false;
    switch (table.reserve(address, madeRoom)) {
    case ConnectionTable::Verdict::AddressFull: return true;
    case ConnectionTable::Verdict::TableFull: return false;
    case ConnectionTable::Verdict::Admitted: break;
    }
    s.set_option(tcp::no_delay(true), ec);
    auto c = std::make_shared<Connection>(*this, std::move(s), address);
    table.add(c);
    c->start();
    return !madeRoom;
}

void Server::run() {
    keepRunning.emplace(io.get_executor());
    asio::post(acceptor.get_executor(), [this] { accept(); });
    std::vector<std::thread> threads;
    for (int i = 1; i < config.ioThreads; ++i) threads.emplace_back([this] { io.run(); });
    io.run();
    for (auto& t : threads) t.join();
}

struct HttpServer::Impl : Server {
    using Server::Server;
};

HttpServer::HttpServer(BackendApp& app) : _impl(std::make_unique<Impl>(app)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen() {
    Impl& impl = *_impl;
    if (!impl.open()) return false;
    logLine("backend", "listening on http://" + impl.config.listenHost + ":" + std::to_string(impl.config.listenPort));
    impl.run();
    return true;
}

void HttpServer::stop() { _impl->stop(); }

} // namespace vesk::backend
