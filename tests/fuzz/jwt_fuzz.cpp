// libFuzzer target for access-token checks: any bearer text is either refused or a token this
// secret signed; a token the secret signed over any header and payload gives claims only when
// its header names HS256, its payload is an object and it has not expired; changing any part
// of a good token makes it fail; base64url decoding inverts encoding.
#include "backend/src/crypto.h"
#include "backend/src/jwt.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace vesk::backend;

namespace {

constexpr std::int64_t kNow = 1700000000;
const std::string kSecret = "fuzz-secret-fuzz-secret-fuzz-secret-0123";

void check(bool ok) {
    if (!ok) std::abort();
}

std::string signedOver(std::string_view header, std::string_view payload) {
    const std::string input = crypto::base64UrlEncode(header) + "." + crypto::base64UrlEncode(payload);
    return input + "." + crypto::base64UrlEncode(crypto::hmacSha256(kSecret, input));
}

bool acceptable(std::string_view header, std::string_view payload) {
    const auto h = nlohmann::json::parse(header, nullptr, false);
    const auto c = nlohmann::json::parse(payload, nullptr, false);
    if (!h.is_object() || !c.is_object()) return false;
    const auto alg = h.find("alg");
    if (alg == h.end() || !alg->is_string() || *alg != "HS256") return false;
    const auto exp = c.find("exp");
    return exp == c.end() || (exp->is_number() && exp->get<double>() > static_cast<double>(kNow));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    crypto::initialize();
    return 0;
}

// Input: header and payload JSON, split at the first newline; the whole input is also tried
// as a bearer token.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Jwt jwt(kSecret);

    const auto decoded = crypto::base64UrlDecode(text);
    check(crypto::base64UrlDecode(crypto::base64UrlEncode(text)) == std::string(text));
    if (decoded) check(crypto::base64UrlDecode(crypto::base64UrlEncode(*decoded)) == *decoded);

    if (const auto claims = jwt.verify(text, kNow)) {
        check(claims->is_object());
        const auto dot = text.rfind('.');
        check(dot != std::string_view::npos);
        const auto sig = crypto::base64UrlDecode(text.substr(dot + 1));
        check(sig && *sig == crypto::hmacSha256(kSecret, text.substr(0, dot)));
    }

    const auto nl = text.find('\n');
    const std::string_view header = text.substr(0, nl);
    const std::string_view payload = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::string token = signedOver(header, payload);
    const auto claims = jwt.verify(token, kNow);
    check(claims.has_value() == acceptable(header, payload));
    if (!claims) return 0;
    check(*claims == nlohmann::json::parse(payload));

    // The first character of every part carries six bits of its first byte.
    const auto dot1 = token.find('.');
    const auto dot2 = token.find('.', dot1 + 1);
    for (const std::size_t at : {std::size_t{0}, dot1 + 1, dot2 + 1}) {
        if (at >= token.size() || token[at] == '.') continue;
        std::string tampered = token;
        tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
        check(!jwt.verify(tampered, kNow));
    }
    return 0;
}
