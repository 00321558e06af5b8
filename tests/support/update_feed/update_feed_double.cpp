#include "support/update_feed/update_feed_double.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vesk::testing {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey(const char* algorithm) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

// One day of validity from now, signed by `issuerKey` (itself when there is no issuer).
Cert newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (ca) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

// Without line breaks.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

struct TestSigningKey::Impl {
    Key key;
};

TestSigningKey::TestSigningKey() : _impl(std::make_unique<Impl>()) {
    _impl->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    check(_impl->key != nullptr, "Ed25519 key");
}

TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::publicKey() const {
    std::string raw(32, '\0');
    size_t size = raw.size();
    check(EVP_PKEY_get_raw_public_key(_impl->key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) == 1,
          "public key");
    return raw;
}

std::string TestSigningKey::signBase64(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    size_t size = signature.size();
    check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, _impl->key.get()) == 1
              && EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
                     == 1,
          "signature");
    return base64(signature);
}

struct UpdateFeedDouble::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::string caPem;
    mutable std::mutex mutex;
    std::condition_variable released;
    bool releasing = false;
    struct Route {
        std::string body;
        int status = 200;
        bool hang = false;
    };
    std::map<std::string, Route> routes;
    std::map<std::string, int> requests;
};

UpdateFeedDouble::UpdateFeedDouble() : _impl(std::make_unique<Impl>()) {
    const Key caKey = newKey("EC");
    const Cert ca = newCertificate(caKey.get(), "VeskVoice test authority", nullptr, caKey.get(), 1, true);
    const Key serverKey = newKey("EC");
    const Cert server = newCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2, false);
    {
        std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
        check(PEM_write_bio_X509(bio.get(), ca.get()) == 1, "PEM");
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        _impl->caPem.assign(data, static_cast<size_t>(size));
    }
    _impl->server = std::make_unique<httplib::SSLServer>(server.get(), serverKey.get());
    check(_impl->server->is_valid(), "TLS server");
    // One request per connection, so no idle connection outlives a test.
    _impl->server->set_keep_alive_max_count(1);
    _impl->server->Get(R"(/.*)", [s = _impl.get()](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(s->mutex);
        ++s->requests[req.path];
        const auto it = s->routes.find(req.path);
        if (it == s->routes.end()) {
            res.status = 404;
            return;
        }
        if (it->second.hang) {
            s->released.wait(lock, [s] { return s->releasing; });
            res.status = 503;
            return;
        }
        res.status = it->second.status;
        res.set_content(it->second.body, "application/octet-stream");
    });
    _impl->port = _impl->server->bind_to_any_port("127.0.0.1");
    _impl->thread = std::thread([s = _impl.get()] { s->server->listen_after_bind(); });
    while (!_impl->server->is_running()) std::this_thread::yield();
}

UpdateFeedDouble::~UpdateFeedDouble() {
    {
        std::lock_guard lock(_impl->mutex);
        _impl->releasing = true;
    }
    _impl->released.notify_all();
    _impl->server->stop();
    if (_impl->thread.joinable()) _impl->thread.join();
}

std::string UpdateFeedDouble::url() const { return "https://127.0.0.1:" + std::to_string(_impl->port); }

std::string UpdateFeedDouble::caCertificatePem() const { return _impl->caPem; }

void UpdateFeedDouble::serve(const std::string& path, std::string body, int status) {
    std::lock_guard lock(_impl->mutex);
    _impl->routes[path] = {std::move(body), status, false};
}

void UpdateFeedDouble::hang(const std::string& path) {
    std::lock_guard lock(_impl->mutex);
    _impl->routes[path] = {{}, 0, true};
}

int UpdateFeedDouble::requestCount(const std::string& path) const {
    std::lock_guard lock(_impl->mutex);
    const auto it = _impl->requests.find(path);
    return it == _impl->requests.end() ? 0 : it->second;
}

} // namespace vesk::testing
