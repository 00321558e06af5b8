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
      {R"({"alg":"HS256","typ":"JWT"})", true}, {R"({"alg":"none"})", false}, {R"({"alg":256})", false},
      {R"({"alg":null})", false},               {R"({"alg":["HS256"]})", false}, {R"({"typ":"JWT"})", false},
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

}  // namespace
}  // namespace vesk::backend
