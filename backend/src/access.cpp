/*
 * Turns a request's headers into a Caller, and its peer address or proxy header into a key for
 * rate limits. caller() takes the token, looks in a cache guarded by a mutex and, on a miss, lets
 * verify() check the signature and claims; signedIn() adds the demand for a user. Refusals leave
 * as ApiError with status 401.
 */
#include "access.h"

#include "api_error.h"
#include "clock.h"
#include "config.h"
#include "http_types.h"
#include "jwt.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace vesk::backend {
namespace {

// A proxy may write the client's port too ("203.0.113.7:4711", "[2001:db8::7]:4711"); the
// address is what counts, in its one canonical spelling.
std::string withoutPort(const std::string& entry) {
    std::string host = entry;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        // The length is close - 1 because the copy starts after the bracket; an entry without "]"
        // stays whole.
        host = close == std::string::npos ? host : host.substr(1, close - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        // One colon means an IPv4 address or a host name with a port; a bare IPv6 address has at
        // least two and is left whole.
        host.erase(host.find(':'));
    }
    char text[INET6_ADDRSTRLEN];
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1 && ::inet_ntop(AF_INET, &v4, text, sizeof text)) return text;
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && ::inet_ntop(AF_INET6, &v6, text, sizeof text)) return text;
    return host;
}

} // namespace

std::string addressKey(const std::string& address) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
    char text[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        in_addr v4{};
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) ? text : address;
    }
    // Clears the lower 64 bits, so "2001:db8::7" and "2001:db8::9" both give "2001:db8::/64".
    std::memset(v6.s6_addr + 8, 0, 8);
    return ::inet_ntop(AF_INET6, &v6, text, sizeof text) ? std::string(text) + "/64" : address;
}

Caller Access::caller(const HttpRequest& request) const {
    std::string token;
    const std::string authorization = request.header("Authorization");
    // The scheme is matched in any case. "Bearer " with nothing after it is seven characters long
    // and falls to the refusal below.
    if (authorization.size() > 7 && strncasecmp(authorization.c_str(), "Bearer ", 7) == 0) {
        token = authorization.substr(7);
    } else if (!authorization.empty()) {
        throw ApiError(401, "bad_jwt", "Authorization header must be a bearer token");
    } else {
        token = request.header("apikey");
    }
    if (token.empty()) throw ApiError(401, "no_authorization", "No API key found in request");
    const std::int64_t now = _clock.nowSeconds();
    {
        // The lock is let go before verify(), so a signature check holds up no other request. Two
        // threads may then verify the same token; emplace keeps the first entry.
        std::lock_guard lock(_verifiedMutex);
        if (auto it = _verified.find(token); it != _verified.end()) {
            if (now < it->second.expires) return it->second.caller;
            _verified.erase(it);
        }
    }
    const Verified v = verify(token, now);
    std::lock_guard lock(_verifiedMutex);
    if (_verified.size() >= kMaxVerified) _verified.clear();
    _verified.emplace(token, v);
    return v.caller;
}

Access::Verified Access::verify(const std::string& token, std::int64_t now) const {
    const auto claims = _jwt.verify(token, now);
    if (!claims) throw ApiError(401, "bad_jwt", "Invalid or expired JWT");
    Verified v;
    if (const auto exp = claims->find("exp"); exp != claims->end() && exp->is_number()) {
        // A token the verifier took is good until its "exp"; a fractional one ends at its second.
        v.expires = exp->is_number_integer() ? exp->get<std::int64_t>() : static_cast<std::int64_t>(exp->get<double>());
    }
    const auto roleClaim = claims->find("role");
    const std::string role = roleClaim != claims->end() && roleClaim->is_string() ? roleClaim->get<std::string>() : "";
    // The anonymous role returns with signedIn still false and no ids, so signedIn() refuses it
    // later.
    if (role == "anon") return v;
    if (role != "authenticated" || !(*claims)["sub"].is_string())
        throw ApiError(401, "bad_jwt", "Invalid or expired JWT");
    Caller& c = v.caller;
    c.signedIn = true;
    c.userId = (*claims)["sub"].get<std::string>();
    if (claims->contains("session_id") && (*claims)["session_id"].is_string()) c.sessionId = (*claims)["session_id"];
    if (claims->contains("email") && (*claims)["email"].is_string()) c.email = (*claims)["email"];
    return v;
}

Caller Access::signedIn(const HttpRequest& request) const {
    Caller c = caller(request);
    if (!c.signedIn) throw ApiError(401, "no_authorization", "This endpoint requires a signed-in user");
    return c;
}

std::string Access::clientAddress(const HttpRequest& request) const {
    if (_config.trustProxy) {
        std::string forwarded = request.header("X-Forwarded-For");
        if (!forwarded.empty()) {
            // The right-most entry of all the lines is the one our own proxy added.
            auto comma = forwarded.rfind(',');
            std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
            while (!last.empty() && last.front() == ' ') last.erase(0, 1);
            while (!last.empty() && last.back() == ' ') last.pop_back();
            last = withoutPort(last);
            if (!last.empty()) return addressKey(last);
        }
    }
    // Reached when the proxy is not trusted, the header is absent, or its last entry is blank.
    return addressKey(request.remoteAddr);
}

} // namespace vesk::backend
