#pragma once

// A certificate authority made for one run and a server certificate it signed, for doubles that
// speak TLS. Tests trust the authority only where they hand its PEM over.

#include <openssl/types.h>

#include <memory>
#include <string>

namespace vesk::testing {

class TestAuthority {
public:
    // `names` in subjectAltName form.
    explicit TestAuthority(const std::string& names = "IP:127.0.0.1,DNS:localhost");
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    [[nodiscard]] std::string caPem() const;
    // Owned by the authority.
    [[nodiscard]] X509* serverCertificate() const;
    [[nodiscard]] EVP_PKEY* serverKey() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vesk::testing
