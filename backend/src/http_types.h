#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::backend {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// The service's own view of a request, so only the server adapter knows the HTTP library.
struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  std::vector<std::pair<std::string, std::string>> params;  // query, then form fields; decoded, in order
  std::map<std::string, std::string, CaseLess> headers;
  std::string body;
  std::string remoteAddr;
  std::optional<std::string> uploadedFile;  // the first file of a multipart body

  [[nodiscard]] std::string header(const std::string& name) const;
  [[nodiscard]] std::optional<std::string> param(const std::string& name) const;
  // The body as a JSON object; anything else is a 400.
  [[nodiscard]] nlohmann::json jsonBody() const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse json(int status, const nlohmann::ordered_json& body);
  static HttpResponse rawJson(int status, std::string body);
  static HttpResponse empty(int status);
  static HttpResponse redirect(const std::string& location);
  static HttpResponse html(int status, std::string page);
};

[[nodiscard]] std::string urlEncode(const std::string& text);
[[nodiscard]] std::string htmlEscape(const std::string& text);
// The address without its query and fragment, for log lines.
[[nodiscard]] std::string withoutQuery(const std::string& url);

}  // namespace vesk::backend
