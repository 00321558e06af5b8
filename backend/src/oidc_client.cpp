/*
 * Turns an authorization code into a verified identity in one blocking call. The code is posted
 * with the client's credentials to the provider's token endpoint, the ID token's middle part is
 * decoded from the answer, and its claims are checked before any identity field is filled. The
 * first check that fails throws, so a caller never gets a partly checked identity.
 */
#include "oidc_client.h"

#include "api_error.h"
#include "config.h"
#include "crypto.h"
#include "log.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vesk::backend {
namespace {

// Splits what is told: the exact reason goes to the log, while the browser's side gets the same
// 400 whatever went wrong. It returns the error, so callers must throw it.
ApiError providerError(const std::string& why) {
    logLine("auth", "browser sign-in refused: " + why);
    return ApiError(400, "bad_oauth_callback", "Sign-in with the provider failed");
}

} // namespace

OidcIdentity HttpOidcClient::exchange(const OidcProvider& provider, const std::string& code,
                                      const std::string& redirectUri, const std::string& nonce,
                                      std::int64_t nowSeconds) {
    // scheme://host[:port] and the path of the token endpoint.
    const auto& url = provider.tokenEndpoint;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) throw providerError("token endpoint is not a URL");
    const auto pathStart = url.find('/', schemeEnd + 3);
    const std::string origin = url.substr(0, pathStart);
    const std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);

    httplib::Client client(origin);
    client.set_connection_timeout(10);
    client.set_read_timeout(15);
    // The skipped signature check below rests on this: the certificate is what ties the answer to
    // the provider.
    client.enable_server_certificate_verification(true);
    httplib::Params form{{"grant_type", "authorization_code"},
                         {"code", code},
                         {"redirect_uri", redirectUri},
                         {"client_id", provider.clientId},
                         {"client_secret", provider.clientSecret}};
    auto res = client.Post(path.c_str(), form);
    if (!res) throw providerError("token endpoint not reachable");
    if (res->status != 200) throw providerError("token endpoint answered " + std::to_string(res->status));
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // the next test.
    const auto body = nlohmann::json::parse(res->body, nullptr, false);
    if (!body.is_object() || !body.contains("id_token") || !body["id_token"].is_string()) {
        throw providerError("no ID token in the answer");
    }
    // The ID token came straight from the token endpoint over the back channel, so its claims are
    // checked rather than its signature (OpenID Connect Core 3.1.3.7).
    const std::string idToken = body["id_token"];
    const auto dot1 = idToken.find('.');
    // A missing first dot carries npos over, so one test covers tokens with no dot and with one.
    const auto dot2 = dot1 == std::string::npos ? dot1 : idToken.find('.', dot1 + 1);
    if (dot2 == std::string::npos) throw providerError("malformed ID token");
    const auto payload = crypto::base64UrlDecode(idToken.substr(dot1 + 1, dot2 - dot1 - 1));
    const auto claims = payload ? nlohmann::json::parse(*payload, nullptr, false) : nlohmann::json();
    if (!claims.is_object()) throw providerError("malformed ID token");

    if (claims.value("iss", "") != provider.issuer) throw providerError("wrong issuer");
    bool audienceOk = false;
    // "aud" may be one string or an array; in an array it is enough that one entry is our client
    // ID.
    if (claims.contains("aud") && claims["aud"].is_string()) audienceOk = claims["aud"] == provider.clientId;
    if (claims.contains("aud") && claims["aud"].is_array()) {
        for (const auto& a : claims["aud"]) audienceOk = audienceOk || (a.is_string() && a == provider.clientId);
    }
    if (!audienceOk) throw providerError("wrong audience");
    if (!claims.contains("exp") || !claims["exp"].is_number() || claims["exp"].get<double>() <= nowSeconds) {
        throw providerError("ID token expired");
    }
    // Ties the token to the sign-in that supplied this nonce, so a token issued for another one is
    // refused.
    if (!claims.contains("nonce") || !claims["nonce"].is_string()
        || !crypto::constantTimeEqual(claims["nonce"].get<std::string>(), nonce)) {
        throw providerError("wrong nonce");
    }
    if (!claims.contains("sub") || !claims["sub"].is_string() || claims["sub"].get<std::string>().empty()) {
        throw providerError("no subject");
    }
    OidcIdentity id;
    id.subject = claims["sub"];
    if (claims.contains("email") && claims["email"].is_string()) id.email = claims["email"];
    if (claims.contains("email_verified")) {
        const auto& v = claims["email_verified"];
        // Accepts the boolean true or the string "true"; anything else leaves the address
        // unverified.
        id.emailVerified = (v.is_boolean() && v.get<bool>()) || (v.is_string() && v == "true");
    }
    if (claims.contains("name") && claims["name"].is_string()) id.name = claims["name"];
    if (claims.contains("picture") && claims["picture"].is_string()) id.picture = claims["picture"];
    return id;
}

} // namespace vesk::backend
