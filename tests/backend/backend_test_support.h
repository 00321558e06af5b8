#pragma once

#include "support/pg/backend_fixture.h"
#include "support/pg/http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vesk::backend::test {

using nlohmann::json;
using testing::BackendEnvironment;
using testing::HttpClient;
using testing::HttpResult;

// The service every test of the binary shares: a routing document, two provider keys, no tight rate limit.
testing::BackendProcess& service();
inline testing::PgCluster& cluster() {
    (void)service();
    return BackendEnvironment::shared().cluster();
}

// A fresh address per call, so tests share one database without meeting.
inline std::string uniqueEmail(const std::string& tag) {
    static std::atomic<int> n{0};
    std::string out = tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + "@example.test";
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline json parse(const HttpResult& r) { return json::parse(r.body.empty() ? "null" : r.body, nullptr, false); }

// The query value of name in a URL (query or fragment), percent-decoded.
std::string urlParam(const std::string& url, const std::string& name);

// A plain socket for a request sent in one go, whose answer is looked for without waiting.
class RawSocket {
public:
    explicit RawSocket(int port) : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _open = ::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawSocket() { ::close(_fd); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    bool send(const std::string& bytes) {
        for (std::size_t sent = 0; _open && sent < bytes.size();) {
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return _open;
    }
    [[nodiscard]] bool answered() const {
        char byte;
        return ::recv(_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

private:
    int _fd;
    bool _open = false;
};

// The cluster stopped (SIGSTOP) from here on: a database that takes connections and answers
// nothing, let go on when this ends, however the test does.
class PausedCluster {
public:
    explicit PausedCluster(const testing::PgCluster& pg) : _pg(pg) { _pg.pause(); }
    ~PausedCluster() { _pg.resume(); }
    PausedCluster(const PausedCluster&) = delete;
    PausedCluster& operator=(const PausedCluster&) = delete;

private:
    const testing::PgCluster& _pg;
};

// A new user's read of its own row, as bytes for a raw connection, answered once so the row
// reads' connections are made; the service confirms sign-ups itself (--autoconfirm).
inline std::string answeredRowRead(const testing::BackendProcess& backend, const std::string& tag) {
    testing::HttpClient http(backend.url());
    const json creds = {{"email", uniqueEmail(tag)}, {"password", "row-reader-1"}};
    const json session = parse(http.send("POST", "/auth/v1/signup", creds.dump(), {{"apikey", backend.anonKey()}}));
    EXPECT_TRUE(session.contains("access_token")) << session.dump();
    const std::string id = session.contains("user") ? session["user"].value("id", std::string()) : std::string();
    const std::string read = "GET /rest/v1/users?id=eq." + id
                             + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend.anonKey() + "\r\nAuthorization: Bearer "
                             + session.value("access_token", std::string()) + "\r\n\r\n";
    testing::HttpConnection warm("127.0.0.1", backend.port(), 10);
    EXPECT_TRUE(warm.sendRaw(read));
    EXPECT_EQ(warm.read().value_or(HttpResult{}).status, 200);
    return read;
}

struct SignedIn {
    std::string id;
    std::string token;
};

// A service of the test's own on the shared cluster, in a database of its own, with room for
// many connections from one address and the rate limit out of the way.
struct OwnBackend {
    explicit OwnBackend(const std::string& database, std::vector<std::string> extra = {}) {
        testing::BackendOptions options;
        options.database = database;
        options.args = {"--autoconfirm", "--rate-limit", "100000", "--max-connections-per-address", "512"};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        process = testing::BackendProcess::start(cluster(), options);
    }
    [[nodiscard]] SignedIn user(const std::string& tag) const {
        testing::HttpClient http(process->url());
        const std::string creds = json{{"email", uniqueEmail(tag)}, {"password", "reader-pass-1"}}.dump();
        const auto s = parse(http.send("POST", "/auth/v1/signup", creds, {{"apikey", process->anonKey()}}));
        return {s["user"]["id"], s["access_token"]};
    }
    // count dictionary rows of the user, each word `width` letters long.
    void store(const SignedIn& r, int count, std::size_t width) const {
        testing::HttpClient http(process->url());
        for (int done = 0; done < count;) {
            json rows = json::array();
            for (; done < count && rows.size() < 500; ++done) {
                char tail[16];
                std::snprintf(tail, sizeof tail, "%012d", done);
                rows.push_back({{"id", r.id.substr(0, 24) + tail}, {"user_id", r.id}, {"word", std::string(width, 'w')}});
            }
            const auto stored = http.send("POST", "/rest/v1/dictionary", rows.dump(),
                                          {{"apikey", process->anonKey()}, {"Authorization", "Bearer " + r.token}});
            ASSERT_EQ(stored.status, 201) << stored.body;
        }
    }
    // A signed-in GET of the path below /rest/v1/, as bytes for a raw connection.
    [[nodiscard]] std::string read(const SignedIn& r, const std::string& query) const {
        return "GET /rest/v1/" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + process->anonKey()
               + "\r\nAuthorization: Bearer " + r.token + "\r\n\r\n";
    }
    std::unique_ptr<testing::BackendProcess> process;
};

class Api {
public:
    Api() : _http(service().url()) {}
    explicit Api(const std::string& url) : _http(url) {}

    // With the public key, and the access token when given.
    HttpResult call(const std::string& method, const std::string& path, const json& body = nullptr,
                    const std::string& token = "", testing::Headers extra = {});
    HttpResult raw(const std::string& method, const std::string& path, const std::string& body,
                   const testing::Headers& headers, const std::string& contentType = "application/json") {
        return _http.send(method, path, body, headers, contentType);
    }

    // Signs up, opens the confirmation link from the outbox and signs in; the session.
    json newUser(const std::string& tag, const std::string& password = "correct horse 1");

private:
    HttpClient _http;
};

} // namespace vesk::backend::test
