#pragma once

#include <cstdint>
#include <string>

namespace vesk::backend {

struct OidcProvider;

// What a provider's ID token tells about the person who signed in.
struct OidcIdentity {
    std::string subject;
    std::string email;
    bool emailVerified = false;
    std::string name;
    std::string picture;
};

class OidcClient {
public:
    virtual ~OidcClient() = default;
    // Exchanges the code at the provider's token endpoint and checks the ID token's issuer,
    // audience, expiry and nonce. Throws ApiError on any failure.
    [[nodiscard]] virtual OidcIdentity exchange(const OidcProvider& provider, const std::string& code,
                                                const std::string& redirectUri, const std::string& nonce,
                                                std::int64_t nowSeconds) = 0;
};

class HttpOidcClient final : public OidcClient {
public:
    [[nodiscard]] OidcIdentity exchange(const OidcProvider& provider, const std::string& code,
                                        const std::string& redirectUri, const std::string& nonce,
                                        std::int64_t nowSeconds) override;
};

} // namespace vesk::backend
