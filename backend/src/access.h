#pragma once

#include <string>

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

class Access {
public:
    Access(const Config& config, const Clock& clock, const Jwt& jwt) : _config(config), _clock(clock), _jwt(jwt) {}

    // A request without a valid key or token is a 401.
    [[nodiscard]] Caller caller(const HttpRequest& request) const;
    // As caller(), but only a signed-in user passes.
    [[nodiscard]] Caller signedIn(const HttpRequest& request) const;
    // The client's address for rate limits.
    [[nodiscard]] std::string clientAddress(const HttpRequest& request) const;

private:
    const Config& _config;
    const Clock& _clock;
    const Jwt& _jwt;
};

} // namespace vesk::backend
