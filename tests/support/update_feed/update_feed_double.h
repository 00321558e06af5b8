#pragma once

// The update host on https://127.0.0.1 with a certificate authority made for this run only,
// and an Ed25519 key to sign test packages with. No Qt: the test decides how to trust the
// authority (its certificate as PEM) and the key (its raw public half).

#include <memory>
#include <string>

namespace vesk::testing {

class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // 32 raw bytes.
    [[nodiscard]] std::string publicKey() const;
    // The signature of `bytes`, base64 as an appcast carries it.
    [[nodiscard]] std::string signBase64(const std::string& bytes) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

class UpdateFeedDouble {
public:
    UpdateFeedDouble();
    ~UpdateFeedDouble();

    // "https://127.0.0.1:<port>"
    [[nodiscard]] std::string url() const;
    // The authority that signed the server's certificate (for 127.0.0.1), as PEM.
    [[nodiscard]] std::string caCertificatePem() const;

    // GET `path` answers `body` with `status`.
    void serve(const std::string& path, std::string body, int status = 200);
    // GET `path` gets no answer at all until the double goes away.
    void hang(const std::string& path);
    [[nodiscard]] int requestCount(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vesk::testing
