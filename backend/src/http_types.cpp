#include "http_types.h"

#include "api_error.h"

#include <strings.h>

namespace vesk::backend {

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string HttpRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> HttpRequest::param(const std::string& name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::nullopt;
}

nlohmann::json HttpRequest::jsonBody() const {
  auto j = nlohmann::json::parse(body.empty() ? std::string("{}") : body, nullptr, false);
  if (j.is_discarded()) throw ApiError(400, "bad_json", "Could not parse request body as JSON");
  if (!j.is_object()) throw ApiError(400, "bad_json", "Request body must be a JSON object");
  return j;
}

HttpResponse HttpResponse::json(int status, const nlohmann::ordered_json& body) {
  return rawJson(status, body.dump());
}

HttpResponse HttpResponse::rawJson(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::empty(int status) {
  HttpResponse r;
  r.status = status;
  r.contentType.clear();
  return r;
}

HttpResponse HttpResponse::redirect(const std::string& location) {
  HttpResponse r = empty(302);
  r.headers.emplace_back("Location", location);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

HttpResponse HttpResponse::html(int status, std::string page) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(page);
  r.contentType = "text/html; charset=utf-8";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  return r;
}

std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string withoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace vesk::backend
