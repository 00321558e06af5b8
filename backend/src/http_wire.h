#pragma once

#include "api_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::backend {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// A request head longer than this is refused: no client of ours sends one, and it bounds what a
// connection holds before anything was checked.
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// One request head as it stood on the wire, read strictly: every form two HTTP parsers could read
// differently (folded lines, both framing headers, blanks before a colon, stray CR, LF or NUL) is
// refused, since a proxy in front may have read it the other way.
struct RequestHead {
    std::string method;
    std::string target; // as sent, undecoded
    HeaderFields headers;
    enum class Body { None, Length, Chunked } body = Body::None;
    std::uint64_t length = 0;
    bool keepAlive = true;
    bool expectContinue = false;
    bool http10 = false;
};

struct HeadScan {
    enum class State { Incomplete, Complete, Malformed, TooLarge } state = State::Incomplete;
    std::size_t headEnd = 0; // bytes of the head with its empty line, when complete
    // Where the scan goes on when more bytes arrive, so a trickled head is looked at once.
    std::size_t scanned = 0;
    std::size_t lineStart = 0;
    bool requestLineSeen = false;
};

// Looks at the bytes read so far (from where the last scan of the same bytes stopped) for the end
// of a head; refuses at the first byte no valid head holds, so a malformed head is answered
// before its sender finishes it.
[[nodiscard]] HeadScan scanRequestHead(std::string_view bytes, HeadScan from = {});

// Parses a complete head (scanRequestHead said Complete); throws ApiError (400, 413, 501, 505).
[[nodiscard]] RequestHead parseRequestHead(std::string_view head, std::uint64_t maxBody);

// "Wed, 16 Dec 2026 09:15:39 GMT"
[[nodiscard]] std::string httpDate(std::int64_t unixSeconds);

} // namespace vesk::backend
