/*
 * Runs an HTTPS server inside the test process and signs bytes with a throwaway Ed25519 key. Tests
 * fill a route table from their own thread while httplib's threads answer from it and count
 * requests, so one mutex guards the routes, the counts and the release flag. A hanging request
 * waits on a condition variable until the destructor raises that flag, and only then is the server
 * stopped and its thread joined.
 */
#include "support/update_feed/update_feed_double.h"

#include "support/tls/openssl_handles.h"
#include "support/tls/test_authority.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vesk::testing {

namespace {

using Key = OpenSslKey;

// Without line breaks.
std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes. A 64-byte signature needs 4 * 22 + 1 = 89, cut to 88 below.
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
    checkOpenSsl(_impl->key != nullptr, "Ed25519 key");
}

TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::publicKey() const {
    std::string raw(32, '\0');
    size_t size = raw.size();
    checkOpenSsl(EVP_PKEY_get_raw_public_key(_impl->key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) == 1,
          "public key");
    return raw;
}

std::string TestSigningKey::signBase64(const std::string& bytes) const {
    OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    size_t size = signature.size();
    // Ed25519 hashes the message itself, so no digest is named and the bytes go through one
    // EVP_DigestSign call.
    checkOpenSsl(ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, _impl->key.get()) == 1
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
    const TestAuthority authority;
    // Copied out because the authority ends with this constructor.
    _impl->caPem = authority.caPem();
    _impl->server = std::make_unique<httplib::SSLServer>(authority.serverCertificate(), authority.serverKey());
    checkOpenSsl(_impl->server->is_valid(), "TLS server");
    // One request per connection, so no idle connection outlives a test.
    _impl->server->set_keep_alive_max_count(1);
    _impl->server->Get(R"(/.*)", [s = _impl.get()](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(s->mutex);
        // Counted before the lookup, so unknown and hanging paths count too.
        ++s->requests[req.path];
        const auto it = s->routes.find(req.path);
        if (it == s->routes.end()) {
            res.status = 404;
            return;
        }
        if (it->second.hang) {
            // Waiting gives the mutex up, so tests can still add routes and other requests can be
            // answered.
            s->released.wait(lock, [s] { return s->releasing; });
            res.status = 503;
            return;
        }
        res.status = it->second.status;
        res.set_content(it->second.body, "application/octet-stream");
    });
    // Bound before the thread starts, so url() has its port once the constructor returns.
    _impl->port = _impl->server->bind_to_any_port("127.0.0.1");
    _impl->thread = std::thread([s = _impl.get()] { s->server->listen_after_bind(); });
    while (!_impl->server->is_running()) std::this_thread::yield();
}

UpdateFeedDouble::~UpdateFeedDouble() {
    {
        // Set under the mutex, or a handler between its check and its wait could miss the
        // notification and block the join.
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
    // The 0 is never sent: a released request answers 503.
    _impl->routes[path] = {{}, 0, true};
}

int UpdateFeedDouble::requestCount(const std::string& path) const {
    std::lock_guard lock(_impl->mutex);
    const auto it = _impl->requests.find(path);
    // find() rather than [], so asking adds no entry.
    return it == _impl->requests.end() ? 0 : it->second;
}

} // namespace vesk::testing
