#include "http_server.h"

#include "backend_app.h"
#include "config.h"
#include "http_types.h"
#include "log.h"

#include <httplib.h>

#include <chrono>

namespace vesk::backend {

struct HttpServer::Impl {
  BackendApp& app;
  httplib::Server server;

  explicit Impl(BackendApp& a) : app(a) {}

  void serve(const httplib::Request& in, httplib::Response& out) {
    const auto started = std::chrono::steady_clock::now();
    HttpRequest r;
    r.method = in.method;
    r.path = in.path;
    r.remoteAddr = in.remote_addr;
    for (const auto& [k, v] : in.params) r.params.emplace_back(k, v);
    for (const auto& [k, v] : in.headers) r.headers.emplace(k, v);
    if (!in.files.empty()) {
      const auto& file = in.files.begin()->second;
      r.uploadedFile = file.content;
    } else {
      r.body = in.body;
    }
    const HttpResponse res = app.handle(r);
    out.status = res.status;
    for (const auto& [k, v] : res.headers) out.set_header(k, v);
    if (!res.body.empty() || !res.contentType.empty()) out.set_content(res.body, res.contentType.c_str());
    if (app.config().logRequests) {
      const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      logLine("http", in.method + " " + in.path + " " + std::to_string(res.status) + " " +
                          std::to_string(static_cast<int>(ms * 10) / 10.0).substr(0, 6) + " ms");
    }
  }
};

HttpServer::HttpServer(BackendApp& app) : _impl(std::make_unique<Impl>(app)) {
  auto& s = _impl->server;
  const Config& c = app.config();
  const int threads = c.threads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  s.set_payload_max_length(c.maxUploadBytes);
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(10000);
  s.set_read_timeout(30, 0);
  s.set_write_timeout(30, 0);
  auto handler = [this](const httplib::Request& in, httplib::Response& out) { _impl->serve(in, out); };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  // The last line of defence: whatever escaped a handler answers 500 without details.
  s.set_exception_handler([](const httplib::Request& in, httplib::Response& out, std::exception_ptr) {
    logLine("http", "unhandled error on " + in.method + " " + in.path);
    out.status = 500;
    out.set_content(R"({"code":"internal_error","message":"Internal server error","details":null,"hint":null})",
                    "application/json");
  });
}

HttpServer::~HttpServer() = default;

bool HttpServer::listen() {
  const Config& c = _impl->app.config();
  if (!_impl->server.bind_to_port(c.listenHost, c.listenPort)) return false;
  logLine("backend", "listening on http://" + c.listenHost + ":" + std::to_string(c.listenPort));
  return _impl->server.listen_after_bind();
}

void HttpServer::stop() { _impl->server.stop(); }

}  // namespace vesk::backend
