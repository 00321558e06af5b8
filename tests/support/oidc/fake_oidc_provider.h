#pragma once

// An OpenID Connect provider double on 127.0.0.1: an authorization endpoint that signs the
// configured person in at once, and a token endpoint that answers with an HS256 ID token signed
// with the client secret, as the code flow of a confidential client specifies.

#include <memory>
#include <string>

namespace vesk::testing {

struct OidcPerson {
    std::string subject = "fake-subject-1";
    std::string email = "person@example.test";
    bool emailVerified = true;
    std::string name = "Fake Person";
    std::string picture = "https://example.test/avatar.png";
};

class FakeOidcProvider {
public:
    FakeOidcProvider(std::string clientId, std::string clientSecret);
    ~FakeOidcProvider();

    [[nodiscard]] std::string issuer() const;
    [[nodiscard]] std::string authorizationEndpoint() const { return issuer() + "/authorize"; }
    [[nodiscard]] std::string tokenEndpoint() const { return issuer() + "/token"; }

    // Who the next sign-in is.
    void setPerson(const OidcPerson& person);
    // The next authorization answers error=access_denied.
    void denyNext();
    // The next ID token carries another nonce than the one asked for.
    void tamperNextNonce();
    [[nodiscard]] int tokenRequests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vesk::testing
