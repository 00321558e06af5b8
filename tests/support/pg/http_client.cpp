#include "support/pg/http_client.h"

#include <httplib.h>
#include <strings.h>

namespace vesk::testing {

std::string HttpResult::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

struct HttpClient::Impl {
  explicit Impl(const std::string& url) : client(url) {
    client.set_keep_alive(true);
    client.set_read_timeout(30, 0);
  }
  httplib::Client client;
};

HttpClient::HttpClient(const std::string& baseUrl) : _impl(std::make_unique<Impl>(baseUrl)) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::get(const std::string& pathAndQuery, const Headers& headers) {
  return send("GET", pathAndQuery, "", headers);
}

HttpResult HttpClient::send(const std::string& method, const std::string& pathAndQuery, const std::string& body,
                            const Headers& headers, const std::string& contentType) {
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  httplib::Request req;
  req.method = method;
  req.path = pathAndQuery;
  req.headers = h;
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.body = body;
    req.set_header("Content-Type", contentType);
  }
  httplib::Result res = _impl->client.send(req);
  HttpResult out;
  if (!res) return out;
  out.status = res->status;
  out.body = res->body;
  for (const auto& [k, v] : res->headers) out.headers.emplace(k, v);
  return out;
}

}  // namespace vesk::testing
