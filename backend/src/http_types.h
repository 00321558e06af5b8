#pragma once

#include "statement.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::backend {

class ApiError;
struct DeferredAnswer;

// Deeper than this no document of the clients goes, and deep nesting is how one request would
// exhaust the stack of whatever walks the parsed tree.
constexpr int kMaxJsonDepth = 64;
// A parsed tree takes some tens of times its text: no document of the clients holds more values
// than this, and it bounds what a body's tree may take whatever its text.
constexpr std::size_t kMaxJsonValues = 20'000;

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// A stored file an answer streams, open from the moment it was found; closed with the last holder.
struct OpenFile {
    int fd = -1;
    std::uint64_t size = 0;
    OpenFile(int f, std::uint64_t n) : fd(f), size(n) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// A request body written to a file in the data folder as it came, rather than held in memory. The
// file goes with the last holder, unless it was kept under an object's name; so does whatever the
// body held against a total (release).
struct SpooledBody {
    int fd = -1;
    std::string path;
    std::uint64_t size = 0; // bytes written so far
    std::uint64_t held = 0;    // bytes held against a total, given back with release
    std::uint64_t counted = 0; // bytes counted against the sender's limits already
    std::function<void(std::uint64_t held)> release;
    SpooledBody(int f, std::string p, std::function<void(std::uint64_t)> onRelease)
        : fd(f), path(std::move(p)), release(std::move(onRelease)) {}
    ~SpooledBody();
    SpooledBody(const SpooledBody&) = delete;
    SpooledBody& operator=(const SpooledBody&) = delete;
    // The first bytes of the body, at most n.
    [[nodiscard]] std::string head(std::size_t n) const;
    // Only the bytes [offset, offset + length) stay: a multipart body's file.
    void narrow(std::uint64_t offset, std::uint64_t length);
    // Now under another name: nothing to remove.
    void kept() { path.clear(); }
};

// The service's own view of a request, so only the server adapter knows the HTTP library.
struct HttpRequest {
    std::string method;
    std::string path;                                        // without the query
    std::vector<std::pair<std::string, std::string>> params; // query, then form fields; decoded, in order
    std::map<std::string, std::string, CaseLess> headers;
    std::string body;
    std::string remoteAddr;
    std::optional<std::string> uploadedFile; // the first file of a multipart body
    // An upload's body, when it went to a file (body is empty then); after parseForm() a
    // multipart body's file.
    std::shared_ptr<SpooledBody> spooled;

    [[nodiscard]] std::string header(const std::string& name) const;
    [[nodiscard]] std::optional<std::string> param(const std::string& name) const;
    // The body as a JSON object; anything else is a 400.
    [[nodiscard]] nlohmann::json jsonBody() const;
    // The body as any JSON value; an empty or unusable body is a 400 with the code given.
    [[nodiscard]] nlohmann::json jsonValue(const std::string& invalidCode) const;

    // A request as it came off the wire: the target is split into path and query and decoded, an
    // url-encoded form joins the query's fields, a multipart form gives its first file. A NUL
    // character anywhere in a text is a 400.
    // With Form::Later the body's form is left for parseForm(), so the server can parse it off the
    // threads that read the connections.
    enum class Form { Now, Later };
    [[nodiscard]] static HttpRequest fromWire(std::string method, const std::string& target,
                                              const std::vector<std::pair<std::string, std::string>>& headers,
                                              std::string body, std::string remoteAddr, Form form = Form::Now);
    // Whether the body is a form not parsed yet.
    [[nodiscard]] bool formPending() const { return _formPending; }
    // The form fields join the parameters, a multipart body gives its file; throws ApiError.
    void parseForm();

private:
    bool _formPending = false;
};

// JSON text of at most kMaxJsonDepth levels whose texts hold no NUL character, parsed; anything
// else is a 400 (invalidCode for text that is not JSON).
[[nodiscard]] nlohmann::json parseJsonText(std::string_view text, const std::string& invalidCode);

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Set when the body is a stored file, sent from it as the socket takes it.
    std::shared_ptr<const OpenFile> file;
    // Set when the answer waits for a reading statement; the rest is empty then.
    std::shared_ptr<DeferredAnswer> deferred;

    static HttpResponse json(int status, const nlohmann::ordered_json& body);
    static HttpResponse rawJson(int status, std::string body);
    static HttpResponse empty(int status);
    static HttpResponse redirect(const std::string& location);
    static HttpResponse html(int status, std::string page);
    // The one error shape, with the error's own headers.
    static HttpResponse error(const ApiError& e);
    // The answer finish makes of the statement's text, once whoever serves the request ran it;
    // caller: who reads (a signed-in user's id), whose reads wait their turn apart from others';
    // many: the read may answer many rows.
    static HttpResponse afterRead(Statement read, std::string caller, bool many,
                                  std::function<HttpResponse(std::string)> finish);
};

struct DeferredAnswer {
    Statement read;
    std::function<HttpResponse(std::string)> finish;
    std::string label; // method and path, for the log
    std::string caller;
    bool many = false;
};

[[nodiscard]] std::string urlEncode(const std::string& text);
// %XX escapes decoded; with plusIsSpace (query and form fields) a "+" is a blank too.
[[nodiscard]] std::string urlDecode(std::string_view text, bool plusIsSpace);
[[nodiscard]] std::string htmlEscape(const std::string& text);
// ASCII letters in lower case, other bytes as they are.
[[nodiscard]] std::string asciiLower(std::string text);
// Without leading and trailing white space.
[[nodiscard]] std::string trimmed(std::string text);

} // namespace vesk::backend
