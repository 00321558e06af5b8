// Row reads wait for the database without holding a thread: many callers' statements are under way
// on one connection at once, and each answer must reach the request it belongs to, in order.
#include "backend_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace vesk::backend::test {
namespace {

using testing::HttpConnection;


std::string rowRead(const std::string& anonKey, const SignedIn& r, const std::string& query,
                    const std::string& extraHeader = "") {
    return "GET /rest/v1/users?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anonKey
           + "\r\nAuthorization: Bearer " + r.token + "\r\n" + extraHeader + "\r\n";
}

// Eight callers at once, each sending its batch in one write: reads of its own row in several
// shapes and of its dictionary, a read whose filter the database refuses, and a request answered
// without the database.
TEST(BackendRowReads, ManyCallersAtOnceEachGetTheirOwnAnswersInOrder) {
    Api api;
    std::vector<SignedIn> readers;
    for (int i = 0; i < 8; ++i) {
        const auto s = api.newUser("reader" + std::to_string(i));
        readers.push_back({s["user"]["id"], s["access_token"]});
        const json entry = {{"id", readers.back().id}, {"user_id", readers.back().id}, {"word", readers.back().id}};
        ASSERT_EQ(api.call("POST", "/rest/v1/dictionary", entry, readers.back().token).status, 201);
    }
    const std::string anon = service().anonKey();
    std::vector<std::thread> threads;
    std::vector<std::string> faults(readers.size());
    for (std::size_t n = 0; n < readers.size(); ++n) {
        threads.emplace_back([&, n] {
            const SignedIn& me = readers[n];
            HttpConnection c("127.0.0.1", service().port(), 10);
            const std::string batch = rowRead(anon, me, "select=*&id=eq." + me.id)
                                      + rowRead(anon, me, "id=eq.not-a-uuid")
                                      + rowRead(anon, me, "select=id,name")
                                      + "GET /rest/v1/no_such_table HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + anon
                                            + "\r\n\r\n"
                                      + rowRead(anon, me, "id=eq." + me.id, "Accept: application/vnd.pgrst.object+json\r\n")
                                      + "GET /rest/v1/dictionary?select=word HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                            + anon + "\r\nAuthorization: Bearer " + me.token + "\r\n\r\n";
            for (int round = 0; round < 40 && faults[n].empty(); ++round) {
                if (!c.sendRaw(batch)) {
                    faults[n] = "send failed";
                    break;
                }
                std::vector<testing::HttpResult> got;
                for (int i = 0; i < 6; ++i) got.push_back(c.read().value_or(testing::HttpResult{}));
                const auto rows = parse(got[0]);
                const auto narrowed = parse(got[2]);
                const auto object = parse(got[4]);
                const auto words = parse(got[5]);
                const bool right =
                    got[0].status == 200 && rows.is_array() && rows.size() == 1 && rows[0]["id"] == me.id
                    && got[1].status == 400 && parse(got[1])["code"] == "22P02" && got[2].status == 200
                    && narrowed.is_array() && narrowed.size() == 1 && narrowed[0].size() == 2
                    && narrowed[0]["id"] == me.id && got[3].status == 404 && got[4].status == 200
                    && object.is_object() && object["id"] == me.id && got[5].status == 200
                    && words == json::array({{{"word", me.id}}});
                if (!right) {
                    faults[n] = "round " + std::to_string(round) + ": " + std::to_string(got[0].status) + " "
                                + got[0].body + " | " + std::to_string(got[1].status) + " " + got[1].body + " | "
                                + got[2].body + " | " + std::to_string(got[3].status) + " | " + got[4].body + " | "
                                + got[5].body;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t n = 0; n < faults.size(); ++n) EXPECT_EQ(faults[n], "") << "caller " << n;
}

// A read answers at most the operator's row limit, whatever limit it asks for, and fewer when it
// asks for fewer.
TEST(BackendRowReads, AReadAnswersAtMostTheRowLimit) {
    OwnBackend backend("rowlimit", {"--max-rows", "50"});
    const SignedIn me = backend.user("rowlimit");
    backend.store(me, 120, 8);
    for (const auto& [query, rows] : std::vector<std::pair<std::string, std::size_t>>{
             {"dictionary?select=id", 50}, {"dictionary?select=id&limit=200", 50}, {"dictionary?select=id&limit=7", 7}}) {
        HttpConnection c("127.0.0.1", backend.process->port(), 10);
        ASSERT_TRUE(c.sendRaw(backend.read(me, query)));
        const auto r = c.read();
        ASSERT_TRUE(r) << query;
        EXPECT_EQ(parse(*r).size(), rows) << query;
    }
}

// One caller's crowd of large reads holds up only its own: another caller's read goes out beside
// them, and those of the crowd whose clients left before they went out never run.
TEST(BackendRowReads, OneCallersCrowdOfLargeReadsHoldsUpNoOtherAndLeavesWithItsClients) {
    OwnBackend backend("crowd", {"--log-requests"});
    const SignedIn heavy = backend.user("crowd"), other = backend.user("beside");
    backend.store(heavy, 4000, 250);
    const std::string large = backend.read(heavy, "dictionary?select=*");
    const int port = backend.process->port();
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (int i = 0; i < 64; ++i) crowd.push_back(std::make_unique<RawSocket>(port));
    for (auto& c : crowd) ASSERT_TRUE(c->send(large));
    HttpConnection beside("127.0.0.1", port, 30, "127.0.8.1");
    ASSERT_TRUE(beside.sendRaw(backend.read(other, "users?select=id&id=eq." + other.id)));
    const auto row = beside.read();
    ASSERT_TRUE(row) << "timed out: " << beside.timedOut();
    EXPECT_EQ(parse(*row)[0]["id"], other.id);
    const auto answered = [&] {
        return std::count_if(crowd.begin(), crowd.end(), [](const auto& c) { return c->answered(); });
    };
    EXPECT_LT(answered(), 32) << "the other caller's read waited behind the crowd";
    for (int i = 0; i < 600 && answered() < 64; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(answered(), 64);
    crowd.clear();

    // The crowd again, its clients gone at once: the next read of the same caller waits behind no
    // more than the few that had gone out.
    auto served = [&] {
        const std::string log = backend.process->log();
        std::size_t n = 0;
        for (auto at = log.find("GET /rest/v1/dictionary 200"); at != std::string::npos;
             at = log.find("GET /rest/v1/dictionary 200", at + 1))
            ++n;
        return n;
    };
    const std::size_t before = served();
    for (int i = 0; i < 64; ++i) {
        RawSocket gone(port);
        ASSERT_TRUE(gone.send(large));
    }
    HttpConnection next("127.0.0.1", port, 60, "127.0.8.2");
    ASSERT_TRUE(next.sendRaw(large));
    const auto last = next.read();
    ASSERT_TRUE(last) << "timed out: " << next.timedOut();
    EXPECT_EQ(last->status, 200);
    EXPECT_LE(served() - before, 10u) << "reads whose clients had left still ran";
}

// A mail relay that takes the connection and never says a word: the request that mails waits on it
// for as long as the relay holds it.
class SilentRelay {
public:
    SilentRelay() {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_listener, 8) != 0
            || ::getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("relay socket");
        _port = ntohs(a.sin_port);
    }
    ~SilentRelay() {
        if (_held >= 0) ::close(_held);
        ::close(_listener);
    }
    [[nodiscard]] int port() const { return _port; }
    // Blocks until the service connects.
    void hold() { _held = ::accept(_listener, nullptr, nullptr); }
    void release() {
        ::close(_held);
        _held = -1;
    }

private:
    int _listener = -1;
    int _held = -1;
    int _port = 0;
};

// While one request waits on something slow, the service goes on answering row reads and requests
// that need a thread of their own.
TEST(BackendRowReads, ARequestHeldByTheMailRelayHoldsUpNoOther) {
    SilentRelay relay;
    testing::BackendOptions options;
    options.args = {"--threads", "2", "--autoconfirm", "--rate-limit", "100000", "--smtp",
                    "127.0.0.1:" + std::to_string(relay.port())};
    auto backend = testing::BackendProcess::start(cluster(), options);
    testing::HttpClient http(backend->url());
    const testing::Headers key = {{"apikey", backend->anonKey()}};
    const std::string email = uniqueEmail("held");
    const std::string creds = json{{"email", email}, {"password", "held-pass-1"}}.dump();
    ASSERT_EQ(http.send("POST", "/auth/v1/signup", creds, key).status, 200);
    const auto session = parse(http.send("POST", "/auth/v1/token?grant_type=password", creds, key));
    const SignedIn me{session["user"]["id"], session["access_token"]};

    HttpConnection held("127.0.0.1", backend->port(), 30);
    const std::string body = json{{"email", email}}.dump();
    ASSERT_TRUE(held.sendRaw("POST /auth/v1/recover HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend->anonKey()
                             + "\r\nContent-Type: application/json\r\nContent-Length: "
                             + std::to_string(body.size()) + "\r\n\r\n" + body));
    relay.hold();

    // Well within the relay's time-out, which would end the hold.
    HttpConnection other("127.0.0.1", backend->port(), 5);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(other.sendRaw(rowRead(backend->anonKey(), me, "id=eq." + me.id)));
        const auto row = other.read();
        ASSERT_TRUE(row) << "timed out: " << other.timedOut();
        EXPECT_EQ(parse(*row)[0]["id"], me.id);
        const std::string lookup = R"({"email_to_check":")" + email + R"("})";
        ASSERT_TRUE(other.sendRaw("POST /rest/v1/rpc/email_exists HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                  + backend->anonKey() + "\r\nContent-Type: application/json\r\nContent-Length: "
                                  + std::to_string(lookup.size()) + "\r\n\r\n" + lookup));
        const auto exists = other.read();
        ASSERT_TRUE(exists) << "timed out: " << other.timedOut();
        EXPECT_EQ(exists->body, "true");
    }
    relay.release();
    EXPECT_TRUE(held.read().has_value());
}

// A row answer of megabytes goes out from a file as the socket takes it: it must arrive whole,
// the same as its first rows say, also on a connection kept for a request after it.
TEST(BackendRowReads, ALargeAnswerArrivesWholeAndTheConnectionGoesOn) {
    Api api;
    const auto s = api.newUser("largeanswer");
    const std::string id = s["user"]["id"], token = s["access_token"];
    const std::string word(200, 'w');
    for (int batch = 0; batch < 8; ++batch) {
        json rows = json::array();
        for (int i = 0; i < 500; ++i) {
            char tail[16];
            std::snprintf(tail, sizeof tail, "%012d", batch * 500 + i);
            rows.push_back({{"id", id.substr(0, 24) + tail}, {"user_id", id}, {"word", word}});
        }
        ASSERT_EQ(api.call("POST", "/rest/v1/dictionary", rows, token).status, 201);
    }
    HttpConnection c("127.0.0.1", service().port(), 10);
    const std::string read = "GET /rest/v1/dictionary?select=id,word HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                             + service().anonKey() + "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(c.sendRaw(read));
        const auto r = c.read();
        ASSERT_TRUE(r) << "timed out: " << c.timedOut();
        ASSERT_EQ(r->status, 200);
        EXPECT_GT(r->body.size(), 800'000u);
        const json rows = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(rows.is_array()) << r->body.substr(r->body.size() - 100);
        EXPECT_EQ(rows.size(), 4000u);
        EXPECT_EQ(rows.back()["word"], word);
    }
}

} // namespace
} // namespace vesk::backend::test
