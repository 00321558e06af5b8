#include "backend/src/crypto.h"
#include "backend/src/jwt.h"

#include <gtest/gtest.h>

namespace vesk::backend {
namespace {

const std::string kSecret(40, 'k');

// A token this secret signed over any header text, as only a holder of the secret can make.
std::string signedOver(const std::string& header, const std::string& payload) {
    const std::string input = crypto::base64UrlEncode(header) + "." + crypto::base64UrlEncode(payload);
    return input + "." + crypto::base64UrlEncode(crypto::hmacSha256(kSecret, input));
}

TEST(BackendJwt, WellSignedTokensAreRefusedUnlessTheHeaderNamesHs256) {
    crypto::initialize();
    const Jwt jwt(kSecret);
    const std::pair<const char*, bool> headers[] = {
        {R"({"alg":"HS256","typ":"JWT"})", true},
        {R"({"alg":"none"})", false},
        {R"({"alg":256})", false},
        {R"({"alg":null})", false},
        {R"({"alg":["HS256"]})", false},
        {R"({"typ":"JWT"})", false},
        {R"(["HS256"])", false},
    };
    for (const auto& [header, accepted] : headers) {
        std::optional<nlohmann::json> claims;
        EXPECT_NO_THROW(claims = jwt.verify(signedOver(header, R"({"role":"anon"})"), 1700000000)) << header;
        EXPECT_EQ(claims.has_value(), accepted) << header;
    }
}

TEST(BackendJwt, SignedClaimsVerifyUntilTheyExpire) {
    crypto::initialize();
    const Jwt jwt(kSecret);
    const std::string token = jwt.sign({{"sub", "u1"}, {"exp", 1700000100}});
    ASSERT_TRUE(jwt.verify(token, 1700000000));
    EXPECT_EQ((*jwt.verify(token, 1700000000))["sub"], "u1");
    EXPECT_FALSE(jwt.verify(token, 1700000100));
    EXPECT_FALSE(Jwt(std::string(40, 'x')).verify(token, 1700000000));
}

TEST(BackendJwt, OnlyTheCanonicalSpellingOfTheSignatureIsAccepted) {
    crypto::initialize();
    const Jwt jwt(kSecret);
    // Signed until one signature holds both URL-safe letters, so each variant below has something to change.
    std::string token;
    for (int i = 0; token.empty() || token.substr(token.rfind('.')).find_first_of("-_") == std::string::npos; ++i) {
        token = jwt.sign({{"role", "anon"}, {"n", i}});
    }
    ASSERT_TRUE(jwt.verify(token, 1700000000));
    const auto dot = token.rfind('.') + 1;
    const std::string signature = token.substr(dot);
    std::string standardAlphabet = signature;
    for (auto& c : standardAlphabet) c = c == '-' ? '+' : c == '_' ? '/' : c;
    // 32 bytes end in a character of which only the four high bits count; a set low bit spells the same bytes.
    std::string lowBits = signature;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    lowBits.back() = alphabet[alphabet.find(lowBits.back()) | 1];
    for (const std::string& variant :
         {signature + "=", standardAlphabet, lowBits, signature + " ", signature.substr(0, 42)}) {
        EXPECT_FALSE(jwt.verify(token.substr(0, dot) + variant, 1700000000)) << variant;
    }
}

} // namespace
} // namespace vesk::backend
