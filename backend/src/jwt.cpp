#include "jwt.h"

#include "crypto.h"

namespace vesk::backend {

std::string Jwt::sign(const nlohmann::ordered_json& claims) const {
    const std::string head = crypto::base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string body = crypto::base64UrlEncode(claims.dump());
    const std::string input = head + "." + body;
    return input + "." + crypto::base64UrlEncode(crypto::hmacSha256(_secret, input));
}

std::optional<nlohmann::json> Jwt::verify(std::string_view token, std::int64_t nowSeconds) const {
    const auto dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return std::nullopt;
    const auto dot2 = token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;
    // The decoder takes only the one spelling we produce: padding, the standard alphabet or stray low
    // bits would make several tokens out of one.
    const auto signature = crypto::base64UrlDecode(token.substr(dot2 + 1));
    if (!signature) return std::nullopt;
    if (!crypto::constantTimeEqual(*signature, crypto::hmacSha256(_secret, token.substr(0, dot2)))) return std::nullopt;
    const auto header = crypto::base64UrlDecode(token.substr(0, dot1));
    const auto payload = crypto::base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    if (!header || !payload) return std::nullopt;
    const auto h = nlohmann::json::parse(*header, nullptr, false);
    // value() would throw on a non-string "alg"; a comparison only says it is not HS256.
    const auto alg = h.find("alg");
    if (!h.is_object() || alg == h.end() || *alg != "HS256") return std::nullopt;
    auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    if (claims.contains("exp")) {
        if (!claims["exp"].is_number() || claims["exp"].get<double>() <= static_cast<double>(nowSeconds)) {
            return std::nullopt;
        }
    }
    return claims;
}

std::string Jwt::anonKey() const {
    nlohmann::ordered_json claims;
    claims["iss"] = "vesk-backend";
    claims["role"] = "anon";
    claims["iat"] = 1700000000;
    return sign(claims);
}

} // namespace vesk::backend
