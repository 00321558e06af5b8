/*
 * Turns what arrived on the wire into a checked HttpRequest and builds the responses that go back.
 * fromWire splits and decodes the target, merges headers and refuses NULs, then parses the form at
 * once or leaves it for a later parseForm. JSON bodies are parsed on request, after a scan that
 * bounds nesting and the number of values before anything is built. A multipart upload is cut down
 * to one part, either in memory or in its spooled file. Refusals are thrown as ApiError, which
 * HttpResponse::error turns into an answer.
 */
#include "http_types.h"

#include "api_error.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace vesk::backend {
namespace {

// The one answer for a NUL, whether it came in JSON, the path, a parameter, a header or a form
// field.
ApiError nulInText() {
    return ApiError(400, "22P05", "unsupported Unicode escape sequence", "\\u0000 cannot be converted to text.");
}

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Walks the text without building anything: the nesting depth, the number of values and escaped
// NUL characters.
void checkJsonShape(std::string_view text, const std::string& invalidCode) {
    int depth = 0;
    // Starts at one for the outermost value; each comma or colon outside a string adds one.
    // {"a":1,"b":2} has two colons and a comma and counts as 4, so keys weigh in as well.
    std::size_t values = 1;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The JSON parser takes a raw NUL for the end of the text and would drop what follows it.
        if (c == '\0') throw nulInText();
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\' && i + 1 < text.size()) {
                if (text.compare(i + 1, 5, "u0000") == 0) throw nulInText();
                ++i;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                throw ApiError(400, invalidCode,
                               "Request body is nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
            }
        } else if (c == ']' || c == '}') {
            // May go below zero on unbalanced text; the parser refuses that afterwards.
            --depth;
        } else if (c == ',' || c == ':') {
            if (++values > kMaxJsonValues) {
                throw ApiError(400, invalidCode,
                               "Request body holds more than " + std::to_string(kMaxJsonValues) + " values");
            }
        }
    }
}

// Splits before decoding, so an encoded & or = stays inside its field: "a=1%262&b" gives a = "1&2"
// and b = "". Fields are appended in order and duplicates are kept.
void addFields(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view item = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        out.emplace_back(urlDecode(item.substr(0, eq), true),
                         eq == std::string_view::npos ? std::string() : urlDecode(item.substr(eq + 1), true));
    }
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The parameters of a header value such as `multipart/form-data; boundary="a/b"`, names
// lower-cased, as strictly as HTTP's grammar: a parameter is a token, "=" and a token or a
// quoted string. Nothing when the value breaks it, so a tspecial such as "/" or "=" outside
// quotes is refused rather than guessed at.
std::optional<std::map<std::string, std::string>> headerParameters(std::string_view value) {
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    };
    const auto token = [&] {
        const std::size_t start = i;
        while (i < value.size() && isTokenChar(value[i])) ++i;
        return std::string(value.substr(start, i - start));
    };
    skipSpace();
    // The order of the tests matters, as each one moves i: type, slash, subtype.
    if (token().empty() || i >= value.size() || value[i++] != '/' || token().empty()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (;;) {
        skipSpace();
        if (i == value.size()) return out;
        // After an unquoted value only blanks, a semicolon or the end may follow. For boundary=a/b
        // the token stops at "a", the slash is met here and the header is refused. A trailing
        // semicolon fails too, for want of a name.
        if (value[i++] != ';') return std::nullopt;
        skipSpace();
        const std::string name = asciiLower(token());
        if (name.empty() || i >= value.size() || value[i++] != '=') return std::nullopt;
        std::string v;
        if (i < value.size() && value[i] == '"') {
            for (++i;; ++i) {
                if (i >= value.size()) return std::nullopt;
                char c = value[i];
                if (c == '"') break;
                // A backslash takes the next character literally, so an escaped quote does not end
                // the value. The control character test below sees the unescaped character.
                if (c == '\\') {
                    if (++i >= value.size()) return std::nullopt;
                    c = value[i];
                }
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
                v += c;
            }
            // The loop stops on the closing quote; this steps past it.
            ++i;
        } else {
            v = token();
            if (v.empty()) return std::nullopt;
        }
        // A repeated name is refused, since two boundaries would leave open which one divides the
        // body.
        if (!out.emplace(name, std::move(v)).second) return std::nullopt;
    }
}

ApiError badMultipart() { return ApiError(400, "bad_request", "Malformed multipart body"); }

// Where the content of the first part that carries a file name is, else of the first part.
std::pair<std::size_t, std::size_t> firstMultipartFile(const std::string& contentType, std::string_view body) {
    const auto parameters = headerParameters(contentType);
    if (!parameters || !parameters->count("boundary")) throw badMultipart();
    const std::string boundary = parameters->at("boundary");
    if (boundary.empty() || boundary.size() > 200) throw badMultipart();
    const std::string delimiter = "--" + boundary;
    std::optional<std::pair<std::size_t, std::size_t>> first;
    // Text before the first delimiter is skipped.
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        if (body.substr(pos, 2) == "--") break;
        if (body.substr(pos, 2) != "\r\n") throw badMultipart();
        // The search starts at the line break that ends the delimiter line, so a part without
        // headers, where a blank line follows directly, is found as well.
        const auto headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string::npos) throw badMultipart();
        const auto next = body.find("\r\n" + delimiter, headersEnd + 4);
        // Each part must be closed by a further delimiter; a body cut off in the middle is
        // refused, not taken as a shorter file.
        if (next == std::string::npos) throw badMultipart();
        const std::string headers = asciiLower(std::string(body.substr(pos, headersEnd - pos)));
        // For "--b\r\nA: x\r\n\r\nhi\r\n--b--" headersEnd is 9 and next is 15, so the content
        // starts at 13 and is 15 - 9 - 4 = 2 bytes long. The line break before the delimiter is
        // not part of it.
        const std::pair<std::size_t, std::size_t> content{headersEnd + 4, next - headersEnd - 4};
        if (headers.find("filename=") != std::string::npos) return content;
        if (!first) first = content;
        // Moves past the line break to the delimiter itself, which the top of the loop expects at
        // pos.
        pos = next + 2;
    }
    if (!first) throw badMultipart();
    return *first;
}

} // namespace

// Orders the header map without regard to case, so "content-type" finds "Content-Type".
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// A missing header and an empty one both give "".
std::string HttpRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> HttpRequest::param(const std::string& name) const {
    // The first match wins. fromWire adds the query before parseForm appends the body's fields, so
    // a query parameter hides a form field of the same name.
    for (const auto& [k, v] : params) {
        if (k == name) return v;
    }
    return std::nullopt;
}

nlohmann::json HttpRequest::jsonBody() const {
    // No body at all counts as {}, so a caller whose fields are all optional needs no special
    // case; jsonValue refuses an empty body.
    auto j = parseJsonText(body.empty() ? std::string_view("{}") : std::string_view(body), "bad_json");
    if (!j.is_object()) throw ApiError(400, "bad_json", "Request body must be a JSON object");
    return j;
}

nlohmann::json HttpRequest::jsonValue(const std::string& invalidCode) const {
    auto j = parseJsonText(body, invalidCode);
    if (j.is_null()) throw ApiError(400, invalidCode, "Empty or invalid json");
    return j;
}

nlohmann::json parseJsonText(std::string_view text, const std::string& invalidCode) {
    // Must come before the parse: it stops oversized documents before memory is spent on them.
    checkJsonShape(text, invalidCode);
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        throw ApiError(400, invalidCode,
                       invalidCode == "bad_json" ? "Could not parse request body as JSON" : "Empty or invalid json");
    }
    return j;
}

HttpRequest HttpRequest::fromWire(std::string method, const std::string& target,
                                  const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                                  std::string remoteAddr, Form form) {
    HttpRequest r;
    r.method = std::move(method);
    r.remoteAddr = std::move(remoteAddr);
    const auto query = target.find('?');
    // Cut first and decoded second, so an encoded question mark stays in the path. npos is the
    // largest value, so min picks whichever mark comes first, or the whole target. A plus stays a
    // plus here.
    r.path = urlDecode(std::string_view(target).substr(0, std::min(query, target.find('#'))), false);
    if (query != std::string::npos) {
        // For "/a?x=1#f" the marks are at 2 and 6, so 6 - 2 - 1 = 3 characters are taken: "x=1".
        // Without a fragment the length is huge and substr stops at the end.
        addFields(std::string_view(target).substr(query + 1, target.find('#', query) - query - 1), r.params);
    }
    for (const auto& [k, v] : headers) {
        // emplace keeps the first line of a repeated header; later ones are dropped, except for
        // the case below.
        const auto [at, added] = r.headers.emplace(k, v);
        // A proxy appends its own line; a client may have sent lines of its own before it, so
        // every line counts and the last entry stays last.
        if (!added && strcasecmp(k.c_str(), "X-Forwarded-For") == 0) at->second += ", " + v;
    }
    // Checked after decoding, so that %00 is caught too. The body is left to the JSON and form
    // parsers.
    if (holdsNul(r.path)) throw nulInText();
    for (const auto& [k, v] : r.params) {
        if (holdsNul(k) || holdsNul(v)) throw nulInText();
    }
    for (const auto& [k, v] : r.headers) {
        if (holdsNul(k) || holdsNul(v)) throw nulInText();
    }
    r.body = std::move(body);
    const std::string type = asciiLower(r.header("Content-Type"));
    // Compares only the start of the value, as parameters such as a charset or boundary may
    // follow.
    r._formPending = type.rfind("application/x-www-form-urlencoded", 0) == 0 || type.rfind("multipart/form-data", 0) == 0;
    if (form == Form::Now) r.parseForm();
    return r;
}

void HttpRequest::parseForm() {
    if (!_formPending) return;
    // Cleared before parsing, so a second call does nothing and cannot add the fields twice.
    _formPending = false;
    // Lower-cased for the comparison only; the boundary is read from the original header because
    // its case counts.
    const std::string type = asciiLower(header("Content-Type"));
    if (type.rfind("multipart/form-data", 0) == 0) {
        if (spooled) {
            const std::uint64_t size = spooled->size;
            // Mapping searches the upload without reading it into a string. mmap refuses a length
            // of zero, so an empty file goes straight to the malformed answer.
            void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, spooled->fd, 0) : MAP_FAILED;
            if (mapped == MAP_FAILED) throw badMultipart();
            std::pair<std::size_t, std::size_t> at;
            try {
                // Only numbers leave this block, so they remain valid once the file is unmapped
                // and narrow replaces it.
                at = firstMultipartFile(header("Content-Type"), {static_cast<const char*>(mapped), size});
            } catch (...) {
                ::munmap(mapped, size);
                throw;
            }
            ::munmap(mapped, size);
            spooled->narrow(at.first, at.second);
            return;
        }
        const auto [offset, length] = firstMultipartFile(header("Content-Type"), body);
        uploadedFile = body.substr(offset, length);
        // Only the chosen part is kept; the other parts of a multipart body do not become params.
        body.clear();
        return;
    }
    const std::size_t before = params.size();
    addFields(body, params);
    // The parameters before this index come from the query and have been checked already.
    for (std::size_t i = before; i < params.size(); ++i) {
        if (holdsNul(params[i].first) || holdsNul(params[i].second)) throw nulInText();
    }
}

OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

// The callback runs last, when the file has been closed and unlinked. held is not changed by
// narrow, so release gets the figure the body was given, not the narrowed size.
SpooledBody::~SpooledBody() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
    if (release) release(held);
}

std::string SpooledBody::head(std::size_t n) const {
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(n, size)), '\0');
    // pread leaves the descriptor's offset alone. A short read shortens the result, and an error
    // gives "".
    const ssize_t got = out.empty() ? 0 : ::pread(fd, out.data(), out.size(), 0);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

// Replaces the spooled file by one holding just the given range. fd, path and size change only
// once the copy is complete, so after a failure the object still owns the old file and its
// destructor removes it.
void SpooledBody::narrow(std::uint64_t offset, std::uint64_t length) {
    if (offset == 0 && length == size) return;
    const std::string narrowed = path + ".part";
    // O_EXCL refuses a name that already exists instead of overwriting it.
    const int out = ::open(narrowed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) throw ApiError(500, "internal_error", "Storage unavailable");
    auto from = static_cast<loff_t>(offset);
    std::uint64_t left = length;
    while (left > 0) {
        // One call may copy less than asked, hence the loop. The kernel advances from, while out
        // moves by its own offset and ends at the end of the copy, so later reads through it must
        // name their offset, as head does.
        const ssize_t n = ::copy_file_range(fd, &from, out, nullptr, left, 0);
        // Zero means the source ended early; with bytes still left, that is a failure like an
        // error.
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
    }
    if (left > 0) {
        ::close(out);
        ::unlink(narrowed.c_str());
        throw ApiError(500, "internal_error", "Storage unavailable");
    }
    ::close(fd);
    ::unlink(path.c_str());
    fd = out;
    path = narrowed;
    size = length;
}

// dump throws on a string that is not valid UTF-8.
HttpResponse HttpResponse::json(int status, const nlohmann::ordered_json& body) { return rawJson(status, body.dump()); }

HttpResponse HttpResponse::rawJson(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse r;
    r.status = status;
    // Without a body there is no type to announce.
    r.contentType.clear();
    return r;
}

HttpResponse HttpResponse::redirect(const std::string& location) {
    HttpResponse r = empty(302);
    // The location is sent as given, so the caller encodes whatever it puts into it.
    r.headers.emplace_back("Location", location);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

HttpResponse HttpResponse::html(int status, std::string page) {
    HttpResponse r;
    r.status = status;
    // The page is not escaped here; values placed in it must have gone through htmlEscape before.
    r.body = std::move(page);
    r.contentType = "text/html; charset=utf-8";
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    // Scripts, images and outside styles are blocked: a page can use only inline styles and forms
    // that post to this same origin.
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    return r;
}

HttpResponse HttpResponse::error(const ApiError& e) {
    HttpResponse r = rawJson(e.status, e.body());
    // Carries over headers such as the Retry-After that diskWriteFailed sets.
    r.headers.insert(r.headers.end(), e.headers.begin(), e.headers.end());
    return r;
}

std::string urlDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the percent sign; a broken or cut one such as "%4"
        // or "%zz" is copied as it is. "%2F" gives 2 * 16 + 15 = 47, a slash. The text is decoded
        // once, so "%2541" becomes "%41".
        const int hi = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::string urlEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps the shift below from giving a negative index for bytes of 0x80 and
    // above: 0xC3 becomes "%C3". A space becomes "%20", never a plus.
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

// Both kinds of quote are replaced, so the result also fits inside a quoted attribute.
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

std::string asciiLower(std::string text) {
    // Taken as unsigned char because tolower is undefined for other negative values than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Text of blanks alone was emptied from the back already, so this gives "".
    return text.substr(i);
}

// Nothing is read here: the statement and finish are only stored. finish later makes the real
// response from the string it is handed, so whatever it captures must still be alive by then.
HttpResponse HttpResponse::afterRead(Statement read, std::string caller, bool many,
                                     std::function<HttpResponse(std::string)> finish) {
    HttpResponse r;
    r.deferred = std::make_shared<DeferredAnswer>(
        DeferredAnswer{std::move(read), std::move(finish), {}, std::move(caller), many});
    return r;
}

} // namespace vesk::backend
