#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

struct HttpResult {
  int status = 0;  // 0: no answer
  std::string body;
  std::multimap<std::string, std::string> headers;
  [[nodiscard]] std::string header(const std::string& name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A plain HTTP/1.1 client for tests on 127.0.0.1; keeps its connection alive between calls.
class HttpClient {
 public:
  explicit HttpClient(const std::string& baseUrl);
  ~HttpClient();
  HttpResult get(const std::string& pathAndQuery, const Headers& headers = {});
  HttpResult send(const std::string& method, const std::string& pathAndQuery, const std::string& body,
                  const Headers& headers = {}, const std::string& contentType = "application/json");

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// Follows a browser's redirects from `url`, each hop sent to the server in `servers` whose address
// starts it; returns the first address that is not http (the app's own link). Throws when a hop is
// not a redirect or goes to a server not listed.
std::string followRedirects(std::string url, const std::vector<std::string>& servers, int maxHops = 8);

}  // namespace vesk::testing
