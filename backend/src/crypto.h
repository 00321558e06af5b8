#pragma once

#include "hash_gate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::backend::crypto {

// Must run once before any other function here.
void initialize();

[[nodiscard]] std::string randomBytes(std::size_t n);
// A random URL-safe text of n random bytes.
[[nodiscard]] std::string randomToken(std::size_t n = 32);
// Standard base64 with padding (MIME bodies, mail headers).
[[nodiscard]] std::string base64Encode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64Decode(std::string_view text);
// URL-safe base64 without padding (tokens, JWT, PKCE). Decoding takes only the canonical spelling.
[[nodiscard]] std::string base64UrlEncode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64UrlDecode(std::string_view text);
[[nodiscard]] std::string sha256(std::string_view bytes);
[[nodiscard]] std::string sha256Hex(std::string_view bytes);
[[nodiscard]] std::string hmacSha256(std::string_view key, std::string_view data);
[[nodiscard]] bool constantTimeEqual(std::string_view a, std::string_view b);
// The S256 code challenge of a PKCE verifier.
[[nodiscard]] std::string pkceChallenge(std::string_view verifier);

// A few hashes run at a time; who waits for one, and in which order: HashGate.
using vesk::backend::HashLane;

// Where a sign-in's check waits and who asks (see HashGate::acquire); a check turned away leaves
// the seconds after which it is booked to come back.
struct HashTurn {
    HashLane lane = HashLane::Clear;
    std::string who;
    std::int64_t retryAfter = 1;
};

// argon2id, in libsodium's self-describing string form.
[[nodiscard]] std::string hashPassword(std::string_view password);
[[nodiscard]] bool verifyPassword(std::string_view hash, std::string_view password);
// As above; nullopt when the check was turned away unrun.
[[nodiscard]] std::optional<bool> verifyPassword(std::string_view hash, std::string_view password, HashTurn& turn);
// Costs as much as a real check, for unknown accounts; false when it was turned away.
bool burnPasswordCheck(std::string_view password, HashTurn& turn);

} // namespace vesk::backend::crypto
