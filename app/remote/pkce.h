#pragma once

#include <QString>

namespace vesk::Pkce {

// 32 random bytes as base64url: 43 characters of the unreserved set.
[[nodiscard]] QString generateVerifier();
// base64url(SHA-256(verifier)) without padding: the "s256" challenge.
[[nodiscard]] QString challengeS256(const QString& verifier);

} // namespace vesk::Pkce
