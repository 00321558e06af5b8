/*
 * Pins down the base64 codecs and the signed tokens spelled with them, by what is refused as much
 * as by what is accepted. Tokens come from Jwt::sign or, where the header itself is under test,
 * from signedOver, and go to verify with a time in seconds, so expiry does not depend on the real
 * clock. Each test calls crypto::initialize before it uses anything else from crypto.
 */
#include "backend/src/crypto.h"
#include "backend/src/jwt.h"

#include <gtest/gtest.h>

#include <tuple>

namespace vesk::backend {
namespace {

const std::string kSecret(40, 'k');

// A token this secret signed over any header text, as only a holder of the secret can make.
std::string signedOver(const std::string& header, const std::string& payload) {
    // The signature covers the two encoded parts and the dot between them, not the raw JSON.
    const std::string input = crypto::base64UrlEncode(header) + "." + crypto::base64UrlEncode(payload);
    return input + "." + crypto::base64UrlEncode(crypto::hmacSha256(kSecret, input));
}

TEST(BackendBase64, EncodesTheStandardVectorsAndDecodesOnlyTheirCanonicalSpelling) {
    crypto::initialize();
    // RFC 4648, section 10, and two bytes that tell the alphabets apart.
    const std::vector<std::tuple<std::string, std::string, std::string>> vectors = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
    };
    for (const auto& [bytes, standard, url] : vectors) {
        SCOPED_TRACE(standard);
        EXPECT_EQ(crypto::base64Encode(bytes), standard);
        // An unset result never equals a string, so the empty vector must decode to an empty
        // value, not to a refusal.
        EXPECT_EQ(crypto::base64Decode(standard), bytes);
        EXPECT_EQ(crypto::base64UrlEncode(bytes), url);
        EXPECT_EQ(crypto::base64UrlDecode(url), bytes);
    }
    // In "Zh==" the h is 33, binary 100001, and a single byte needs only its two high bits; the 1
    // left over would make a second spelling of "f". A lone "Z" carries six bits, too few for a
    // byte.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "-_8=", "Zm9v\r\n", "Zm 9v", "Z"}) {
        EXPECT_FALSE(crypto::base64Decode(bad)) << bad;
    }
    for (const char* bad : {"Zg==", "Zh", "+/8", "Zm9v=", "Z", "Zm9v."}) {
        EXPECT_FALSE(crypto::base64UrlDecode(bad)) << bad;
    }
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
        // verify has to return nothing rather than throw when alg is a number, null or an array,
        // or when the header is no object.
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
    // The second named by exp is already too late: the token counts only while the time is below
    // it.
    EXPECT_FALSE(jwt.verify(token, 1700000100));
    EXPECT_FALSE(Jwt(std::string(40, 'x')).verify(token, 1700000000));
}

TEST(BackendJwt, OnlyTheCanonicalSpellingOfTheSignatureIsAccepted) {
    crypto::initialize();
    const Jwt jwt(kSecret);
    // Signed until one signature holds both URL-safe letters, so each variant below has something to change.
    std::string token;
    // n changes the payload, and with it the signature, on each pass; one - or _ is enough to end
    // the loop.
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
    // 43 characters hold 258 bits for a signature of 256, so the last index is a multiple of 4: E,
    // at 4, becomes F, at 5.
    lowBits.back() = alphabet[alphabet.find(lowBits.back()) | 1];
    for (const std::string& variant :
         {signature + "=", standardAlphabet, lowBits, signature + " ", signature.substr(0, 42)}) {
        EXPECT_FALSE(jwt.verify(token.substr(0, dot) + variant, 1700000000)) << variant;
    }
}

} // namespace
} // namespace vesk::backend
