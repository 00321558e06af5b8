#include "http_server.h"

#include "api_error.h"
#include "backend_app.h"
#include "config.h"
#include "http_types.h"
#include "log.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::backend {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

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

// One request on its way through: read by the event thread, answered by a worker.
struct Exchange {
    std::string target; // the request target as the client sent it, undecoded
    std::string method;
    std::string remoteAddr;
    Fields headers;
    std::string body;
    bool started = false;
    bool dispatched = false;
    std::optional<HttpResponse> answer;
};

// What lives as long as one TCP connection: the request being read or answered on it.
struct ConnectionState {
    std::unique_ptr<Exchange> exchange;
};

std::string addressText(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a && a->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    } else if (a && a->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    }
    return text;
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                         size_t valueSize) {
    static_cast<Fields*>(cls)->emplace_back(std::string(key, keySize),
                                            value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

// Bodies whose length two parties could read differently are refused before a byte of them is read.
std::optional<ApiError> framingFault(const Fields& headers, std::size_t maxBody) {
    std::optional<std::string> length;
    for (const auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), "Content-Length") != 0) continue;
        if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos
            || (length && *length != v)) {
            return ApiError(400, "bad_request", "Invalid or conflicting Content-Length");
        }
        length = v;
    }
    if (length && std::stoull(*length) > maxBody)
        return ApiError(413, "payload_too_large", "The request body is too large");
    return std::nullopt;
}

MHD_Result queue(MHD_Connection* c, const HttpResponse& r) {
    MHD_Response* m =
        MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!m) return MHD_NO;
    for (const auto& [k, v] : r.headers) MHD_add_response_header(m, k.c_str(), v.c_str());
    if (!r.contentType.empty()) MHD_add_response_header(m, "Content-Type", r.contentType.c_str());
    const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(r.status), m);
    MHD_destroy_response(m);
    return ok;
}

} // namespace

// An event-driven server: one event thread holds every connection, however slow, and hands only
// complete requests to the workers, so idle and trickling clients never occupy a worker.
struct HttpServer::Impl {
    BackendApp& app;
    const Config& config;
    ThrottledLog libraryLog;
    WorkerPool workers;
    MHD_Daemon* daemon = nullptr;
    std::mutex stopMutex;
    std::condition_variable stopWake;
    bool stopRequested = false;

    explicit Impl(BackendApp& a) : app(a), config(a.config()), libraryLog(a.clock()), workers(a.config().threads) {}

    static void onLibraryMessage(void* cls, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        static_cast<Impl*>(cls)->libraryLog.line("http", line);
    }

    static void onConnection(void*, MHD_Connection*, void** socketContext, MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *socketContext = new ConnectionState();
        } else {
            delete static_cast<ConnectionState*>(*socketContext);
            *socketContext = nullptr;
        }
    }

    // Called once per request, with the target as sent; what it returns is the request's context.
    static void* onRequestLine(void*, const char* target, MHD_Connection* c) {
        const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* connection = info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
        if (!connection) return nullptr;
        connection->exchange = std::make_unique<Exchange>();
        connection->exchange->target = target;
        return connection->exchange.get();
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                                const char* upload, size_t* uploadSize, void** context) {
        return static_cast<Impl*>(cls)->step(c, method, upload, uploadSize, static_cast<Exchange*>(*context));
    }

    MHD_Result step(MHD_Connection* c, const char* method, const char* upload, size_t* uploadSize, Exchange* x) {
        if (!x) return MHD_NO;
        if (!x->started) {
            x->started = true;
            x->method = method;
            const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            x->remoteAddr = addressText(info ? info->client_addr : nullptr);
            MHD_get_connection_values_n(c, MHD_HEADER_KIND, collectHeader, &x->headers);
            if (auto fault = framingFault(x->headers, config.maxUploadBytes))
                return queue(c, HttpResponse::error(*fault));
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            // A chunked body past the limit has no length to refuse it by up front: the connection goes.
            if (x->body.size() + *uploadSize > config.maxUploadBytes) return MHD_NO;
            x->body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (x->answer) return queue(c, *x->answer);
        if (x->dispatched) return MHD_YES;
        x->dispatched = true;
        MHD_suspend_connection(c);
        if (!workers.post([this, c, x] {
                x->answer = serve(*x);
                MHD_resume_connection(c);
            })) {
            x->answer = HttpResponse::error(ApiError(503, "shutting_down", "The service is stopping"));
            MHD_resume_connection(c);
        }
        return MHD_YES;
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
    const Config& c = _impl->config;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(c.listenHost.c_str(), std::to_string(c.listenPort).c_str(), &hints, &found) != 0 || !found) {
        return false;
    }
    sockaddr_storage address{};
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    const bool ipv6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (ipv6) flags |= MHD_USE_IPv6;
    Impl* impl = _impl.get();
    impl->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::onRequest, impl, MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLibraryMessage, impl,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE, 2u,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(c.maxConnections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        static_cast<unsigned>(c.maxConnectionsPerAddress), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(c.idleTimeoutSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(64 * 1024),
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, impl, MHD_OPTION_URI_LOG_CALLBACK, &Impl::onRequestLine,
        impl, MHD_OPTION_END);
    if (!impl->daemon) return false;
    logLine("backend", "listening on http://" + c.listenHost + ":" + std::to_string(c.listenPort));
    {
        std::unique_lock lock(impl->stopMutex);
        impl->stopWake.wait(lock, [impl] { return impl->stopRequested; });
    }
    // Every suspended connection is resumed by its worker before the library lets go of them.
    impl->workers.stop();
    MHD_stop_daemon(impl->daemon);
    impl->daemon = nullptr;
    return true;
}

void HttpServer::stop() {
    {
        std::lock_guard lock(_impl->stopMutex);
        _impl->stopRequested = true;
    }
    _impl->stopWake.notify_all();
}

} // namespace vesk::backend
