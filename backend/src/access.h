#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vesk::backend {

class Clock;
class Jwt;
struct Config;
struct HttpRequest;

// Who is asking: the verified subject of an access token, or the public key's anonymous role.
struct Caller {
    bool signedIn = false;
    std::string userId;
    std::string sessionId;
    std::string email;
};

// An address as per-address limits count it: an IPv6 address by its 64-bit network, which one
// subscriber holds whole, an IPv4 address written as IPv6 as that IPv4 address, anything else as
// given (so a key given again stays that key).
[[nodiscard]] std::string addressKey(const std::string& address);

class Access {
public:
    Access(const Config& config, const Clock& clock, const Jwt& jwt) : _config(config), _clock(clock), _jwt(jwt) {}

    // A request without a valid key or token is a 401.
    [[nodiscard]] Caller caller(const HttpRequest& request) const;
    // As caller(), but only a signed-in user passes.
    [[nodiscard]] Caller signedIn(const HttpRequest& request) const;
    // The client's address for rate limits, as addressKey() gives it.
    [[nodiscard]] std::string clientAddress(const HttpRequest& request) const;

private:
    // Tokens verified before, with their expiry (seconds; none for the public key): every request
    // carries one, and checking its signature and claims again each time is most of what a row
    // read costs besides the database. Bounded by dropping everything when full.
    struct Verified {
        Caller caller;
        std::int64_t expires = INT64_MAX;
    };
    static constexpr std::size_t kMaxVerified = 4096;
    mutable std::mutex _verifiedMutex;
    mutable std::unordered_map<std::string, Verified> _verified;

    [[nodiscard]] Verified verify(const std::string& token, std::int64_t now) const;

    const Config& _config;
    const Clock& _clock;
    const Jwt& _jwt;
};

} // namespace vesk::backend
