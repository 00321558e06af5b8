/*
 * Answers the two requests of a code sign-in from an HTTP server on a background thread.
 * /authorize stores a Grant under a fresh code and redirects with it; /token takes that grant out
 * again and turns it into a signed ID token. The setters called by tests and the handlers run on
 * different threads and meet in Impl, whose mutex guards the fields that change. The constructor
 * returns once the server is running, and the destructor stops it before joining the thread.
 */
#include "support/oidc/fake_oidc_provider.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <thread>

namespace vesk::testing {
namespace {

std::string base64Url(const std::string& in) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
    // hence the extra byte: one input byte needs 4 + 1. The NUL and the padding are cut off below,
    // so "A" goes from "QQ==" to "QQ".
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::string hs256(const std::string& key, const std::string& data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    // The MAC is raw bytes and may hold zeros, so its length is passed instead of relying on a
    // terminator.
    return std::string(reinterpret_cast<char*>(mac), len);
}

std::string randomCode() {
    unsigned char b[24];
    RAND_bytes(b, sizeof b);
    return base64Url(std::string(reinterpret_cast<char*>(b), sizeof b));
}

std::string encode(const std::string& s) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : s) {
        // Unreserved characters stay and the rest become two hex digits: '/' is 0x2F, so c >> 4 is
        // 2 and c & 15 is 15, giving %2F.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

// What an authorization leaves for its token request. The person is a copy, so a later setPerson
// does not change a sign-in already under way.
struct Grant {
    std::string nonce;
    std::string redirectUri;
    OidcPerson person;
};

} // namespace

struct FakeOidcProvider::Impl {
    std::string clientId, clientSecret;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    OidcPerson person;
    bool deny = false;
    bool tamper = false;
    int tokenRequests = 0;
    std::map<std::string, Grant> grants;
};

FakeOidcProvider::FakeOidcProvider(std::string clientId, std::string clientSecret) : _impl(std::make_unique<Impl>()) {
    auto& i = *_impl;
    i.clientId = std::move(clientId);
    i.clientSecret = std::move(clientSecret);
    i.server.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
        auto& i = *_impl;
        const std::string redirect = req.get_param_value("redirect_uri");
        const std::string state = req.get_param_value("state");
        if (req.get_param_value("client_id") != i.clientId || req.get_param_value("response_type") != "code"
            || redirect.empty() || req.get_param_value("scope").find("openid") == std::string::npos) {
            res.status = 400;
            res.set_content(R"({"error":"invalid_request"})", "application/json");
            return;
        }
        std::lock_guard lock(i.mutex);
        const std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
        if (i.deny) {
            // Cleared by the request it refuses, so the following one signs in again.
            i.deny = false;
            res.set_redirect(redirect + sep + "error=access_denied&state=" + encode(state));
            return;
        }
        const std::string code = randomCode();
        i.grants[code] = {req.get_param_value("nonce"), redirect, i.person};
        res.set_redirect(redirect + sep + "code=" + encode(code) + "&state=" + encode(state));
    });
    i.server.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
        auto& i = *_impl;
        std::lock_guard lock(i.mutex);
        // Refused requests count too.
        ++i.tokenRequests;
        auto it = i.grants.find(req.get_param_value("code"));
        if (req.get_param_value("grant_type") != "authorization_code" || req.get_param_value("client_id") != i.clientId
            || req.get_param_value("client_secret") != i.clientSecret || it == i.grants.end()
            || it->second.redirectUri != req.get_param_value("redirect_uri")) {
            res.status = 400;
            res.set_content(R"({"error":"invalid_grant"})", "application/json");
            return;
        }
        const Grant g = it->second;
        // A code works once. The refusal above returns before this line, so a request with a wrong
        // secret or redirect leaves the code usable.
        i.grants.erase(it);
        const long now = static_cast<long>(std::time(nullptr));
        nlohmann::json claims = {{"iss", "http://127.0.0.1:" + std::to_string(i.port)},
                                 {"aud", i.clientId},
                                 {"sub", g.person.subject},
                                 {"email", g.person.email},
                                 {"email_verified", g.person.emailVerified},
                                 {"name", g.person.name},
                                 {"picture", g.person.picture},
                                 {"nonce", i.tamper ? "not-the-nonce" : g.nonce},
                                 {"iat", now},
                                 {"exp", now + 600}};
        // Cleared only once a token's claims are built, so a refused request does not use up the
        // tampering.
        i.tamper = false;
        const std::string input = base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(claims.dump());
        const std::string idToken = input + "." + base64Url(hs256(i.clientSecret, input));
        nlohmann::json body = {
            {"access_token", randomCode()}, {"token_type", "Bearer"}, {"expires_in", 3600}, {"id_token", idToken}};
        res.set_content(body.dump(), "application/json");
    });
    // Binding happens here rather than in the thread, so the port is known before issuer() or the
    // "iss" claim needs it.
    i.port = i.server.bind_to_any_port("127.0.0.1");
    i.thread = std::thread([this] { _impl->server.listen_after_bind(); });
    while (!i.server.is_running()) std::this_thread::yield();
}

FakeOidcProvider::~FakeOidcProvider() {
    // stop() makes listen_after_bind return; without it the join would not end.
    _impl->server.stop();
    if (_impl->thread.joinable()) _impl->thread.join();
}

std::string FakeOidcProvider::issuer() const { return "http://127.0.0.1:" + std::to_string(_impl->port); }

void FakeOidcProvider::setPerson(const OidcPerson& person) {
    std::lock_guard lock(_impl->mutex);
    _impl->person = person;
}

void FakeOidcProvider::denyNext() {
    std::lock_guard lock(_impl->mutex);
    _impl->deny = true;
}

void FakeOidcProvider::tamperNextNonce() {
    std::lock_guard lock(_impl->mutex);
    _impl->tamper = true;
}

int FakeOidcProvider::tokenRequests() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->tokenRequests;
}

} // namespace vesk::testing
