/*
 * Recognises and parses the head of an HTTP/1.x request and formats HTTP dates. As bytes arrive,
 * scanRequestHead looks for the empty line that ends the head, carrying its position in the
 * HeadScan passed from one call to the next. Once it reports Complete, parseRequestHead splits
 * those bytes into request line and header fields, then settles how the body is framed and whether
 * the connection stays open. Scanning reports trouble as a state, while parsing throws ApiError.
 * The parser relies on the scan for line endings and control characters and doesn't check them
 * again.
 */
#include "http_wire.h"

#include "http_types.h"

#include <strings.h>

#include <cstdio>
#include <ctime>

namespace vesk::backend {
namespace {

ApiError badRequest(const std::string& message) { return ApiError(400, "bad_request", message); }

// Tab is let through because it may stand between header words, and bytes from 0x80 up pass too.
// CR and LF count as control characters here, so the scan has to deal with them itself.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Neither a control character nor a line break.
bool isPlain(unsigned char c) { return (c >= 0x20 && c != 0x7f) || c == '\t'; }

bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~': return true;
    default: return false;
    }
}

// An empty text is no token, which is what refuses a header line starting with its colon.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, and the length is passed on because a view need not end in a NUL.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Calls f with each comma-separated element of a list header, trimmed and non-empty.
template <typename F> void forEachListItem(std::string_view value, F f) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        // Without a comma, find gives npos and substr takes the whole rest. Empty elements are
        // skipped, so "a,,b" yields a and b.
        const auto item = trimBlanks(value.substr(0, comma));
        if (!item.empty()) f(item);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

} // namespace

// Pass the returned scan back in only with the same bytes plus whatever was appended, because its
// offsets count from the start of bytes. A Malformed result is a fresh HeadScan whose offsets are
// zero and can't be resumed from.
HeadScan scanRequestHead(std::string_view bytes, HeadScan scan) {
    const std::size_t limit = std::min(bytes.size(), kMaxRequestHead);
    for (std::size_t i = scan.scanned; i < limit; ++i) {
        // After a CR the fast loop must not run: the next byte has to be examined, since only LF
        // may follow. Looking back at bytes[i - 1] also works when CR and LF came in separate
        // reads.
        if (i == 0 || bytes[i - 1] != '\r') {
            // Most bytes are plain text: past them in a tight loop.
            while (i < limit && isPlain(static_cast<unsigned char>(bytes[i]))) ++i;
            if (i == limit) break;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool afterCr = i > 0 && bytes[i - 1] == '\r';
        if (c == '\n') {
            if (!afterCr) return {HeadScan::State::Malformed};
            // A line holding only its CR puts the LF one past lineStart. In "GET /
            // HTTP/1.1\r\n\r\n" the first LF is at 15 and lineStart becomes 16; the second is at
            // 17, so 17 - 16 = 1 and headEnd is 18.
            const bool emptyLine = i - scan.lineStart == 1;
            scan.lineStart = i + 1;
            if (!emptyLine) {
                // Until a non-empty line was seen, empty lines don't end the head.
                scan.requestLineSeen = true;
            } else if (scan.requestLineSeen) {
                scan.state = HeadScan::State::Complete;
                scan.headEnd = i + 1;
                scan.scanned = i + 1;
                return scan;
            }
            continue;
        }
        if (afterCr) return {HeadScan::State::Malformed};
        if (c != '\r' && isControl(c)) return {HeadScan::State::Malformed};
    }
    scan.scanned = limit;
    // Reached only when no end was found within the limit; a head ending exactly at
    // kMaxRequestHead has already returned as Complete.
    if (bytes.size() >= kMaxRequestHead) scan.state = HeadScan::State::TooLarge;
    return scan;
}

RequestHead parseRequestHead(std::string_view head, std::uint64_t maxBody) {
    // Empty lines before the request line are left over from an earlier body and are skipped.
    while (head.substr(0, 2) == "\r\n") head.remove_prefix(2);
    // Takes one line off the front of head without its CRLF. With nothing left it returns an empty
    // view, which also ends the header loop.
    auto nextLine = [&head] {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        return line;
    };

    RequestHead r;
    const std::string_view requestLine = nextLine();
    const auto sp1 = requestLine.find(' ');
    // A missing first space carries over as npos, so one test covers both spaces.
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find('\t') != std::string_view::npos)
        throw badRequest("Malformed request line");
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || version.find(' ') != std::string_view::npos)
        throw badRequest("Malformed request line");
    const bool http10 = version == "HTTP/1.0";
    if (!http10 && version != "HTTP/1.1") {
        // Something shaped like a version, such as "HTTP/2.0", gets a 505; "HTTP/2" has only 6
        // characters and is a 400.
        if (version.size() == 8 && version.substr(0, 5) == "HTTP/")
            throw ApiError(505, "http_version_not_supported", "Only HTTP/1.1 and HTTP/1.0 are served");
        throw badRequest("Malformed request line");
    }
    r.method = method;
    r.target = target;
    r.keepAlive = !http10;
    r.http10 = http10;
    int hosts = 0;

    std::optional<std::string_view> length;
    bool transferEncoding = false;
    bool chunked = false;
    for (std::string_view line = nextLine(); !line.empty(); line = nextLine()) {
        if (line.front() == ' ' || line.front() == '\t') throw badRequest("Folded header lines are not accepted");
        const auto colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        // A blank before the colon stays in name and fails isToken, so "Host : x" is refused.
        if (colon == std::string_view::npos || !isToken(name)) throw badRequest("Malformed header line");
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            // At most 19 digits always fit in 64 bits, so std::stoull below can't overflow.
            // Repeated lines must match as text: "5" twice passes, "5" and "05" conflict.
            if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string_view::npos
                || (length && *length != value)) {
                throw badRequest("Invalid or conflicting Content-Length");
            }
            length = value;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            // Only a body that is chunked and nothing else has one reading.
            forEachListItem(value, [&](std::string_view coding) {
                // The flag outlives one line, so a second "chunked" is refused whether it stands
                // in the same header or a later one.
                if (chunked || !equalsIgnoringCase(coding, "chunked"))
                    throw ApiError(501, "not_implemented", "Unsupported Transfer-Encoding");
                chunked = true;
            });
            // Set even when the list had no elements, so that an empty Transfer-Encoding is
            // refused below rather than taken as no body.
            transferEncoding = true;
        } else if (equalsIgnoringCase(name, "Connection")) {
            forEachListItem(value, [&](std::string_view option) {
                if (equalsIgnoringCase(option, "close")) r.keepAlive = false;
                if (http10 && equalsIgnoringCase(option, "keep-alive")) r.keepAlive = true;
            });
        } else if (equalsIgnoringCase(name, "Host")) {
            ++hosts;
        } else if (equalsIgnoringCase(name, "Expect")) {
            r.expectContinue = !http10 && equalsIgnoringCase(value, "100-continue");
        }
        r.headers.emplace_back(std::string(name), std::string(value));
    }
    // Checked after the loop, so the order in which the two headers came doesn't matter.
    if (transferEncoding && (length || http10))
        throw badRequest("A request may not carry both Content-Length and Transfer-Encoding");
    // Which host a request is for must be beyond doubt: a proxy may route by one line and we by another.
    if (hosts > 1 || (hosts == 0 && !http10)) throw badRequest("A request needs exactly one Host line");
    if (transferEncoding && !chunked) throw ApiError(501, "not_implemented", "Unsupported Transfer-Encoding");
    if (chunked) {
        r.body = RequestHead::Body::Chunked;
    } else if (length) {
        r.length = std::stoull(std::string(*length));
        // Only a declared length can be held against maxBody here; a chunked body's size isn't
        // known from its head.
        if (r.length > maxBody) throw ApiError(413, "payload_too_large", "The request body is too large");
        r.body = r.length > 0 ? RequestHead::Body::Length : RequestHead::Body::None;
    }
    // Without a body there is nothing for the client to hold back, so no interim answer is due;
    // "Content-Length: 0" ends up here as well.
    if (r.body == RequestHead::Body::None) r.expectContinue = false;
    return r;
}

std::string httpDate(std::int64_t unixSeconds) {
    // Fixed English names, indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), keep the
    // text independent of the locale. 0 seconds gives "Thu, 01 Jan 1970 00:00:00 GMT".
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

} // namespace vesk::backend
