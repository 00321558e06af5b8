#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::backend {

// HS256 JSON Web Tokens: the access tokens and the public (anonymous) key.
class Jwt {
public:
    explicit Jwt(std::string secret) : _secret(std::move(secret)) {}

    [[nodiscard]] std::string sign(const nlohmann::ordered_json& claims) const;
    // The claims of a well-signed HS256 token whose "exp", when present, is after nowSeconds.
    [[nodiscard]] std::optional<nlohmann::json> verify(std::string_view token, std::int64_t nowSeconds) const;
    // The public key: fixed claims, so every process of one deployment prints the same key.
    [[nodiscard]] std::string anonKey() const;

private:
    std::string _secret;
};

} // namespace vesk::backend
