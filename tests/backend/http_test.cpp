// Hostile clients on the wire, against a service of its own with only two workers: idle and
// trickling connections, pipelining, conflicting and ambiguous framing, slow heads and bodies
// nested past any use.
#include "backend_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace vesk::backend::test {
namespace {

using testing::HttpConnection;

class BackendWire : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::BackendOptions options;
        options.args = {"--threads", "2", "--rate-limit", "100000", "--max-connections-per-address", "1024"};
        _backend = testing::BackendProcess::start(cluster(), options);
    }
    static void TearDownTestSuite() { _backend.reset(); }

    // Ten seconds stands for "never": a healthy service answers these in milliseconds.
    static std::unique_ptr<HttpConnection> connect() {
        return std::make_unique<HttpConnection>("127.0.0.1", _backend->port(), 10);
    }
    static std::string request(const std::string& method, const std::string& target, const std::string& body = "") {
        std::string r =
            method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + _backend->anonKey() + "\r\n";
        if (!body.empty())
            r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    static testing::HttpResult send(const std::string& method, const std::string& target,
                                    const std::string& body = "") {
        auto c = connect();
        c->sendRaw(request(method, target, body));
        return c->read().value_or(testing::HttpResult{});
    }

    static inline std::unique_ptr<testing::BackendProcess> _backend;
};

TEST_F(BackendWire, IdleAndTricklingConnectionsLeaveTheServiceFree) {
    // 256 connections from our own address, each a request line and one header, then silence.
    std::vector<std::unique_ptr<HttpConnection>> idle;
    for (int i = 0; i < 256; ++i) {
        idle.push_back(connect());
        ASSERT_TRUE(idle.back()->sendRaw("GET /rest/v1/users HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << i;
    }
    const std::string rpc = request("POST", "/rest/v1/rpc/email_exists", R"({"email_to_check":"idle@example.test"})");
    auto probe = [&] {
        auto c = connect();
        c->sendRaw(request("GET", "/rest/v1/no_such_table"));
        const auto withoutDatabase = c->read();
        EXPECT_TRUE(withoutDatabase && withoutDatabase->status == 404) << "timed out: " << c->timedOut();
        c->sendRaw(rpc);
        const auto withDatabase = c->read();
        ASSERT_TRUE(withDatabase) << "timed out: " << c->timedOut();
        EXPECT_EQ(withDatabase->status, 200);
        EXPECT_EQ(withDatabase->body, "false");
    };
    probe();
    // They trickle on: one more header each, and the service still answers at once.
    for (auto& c : idle) c->sendRaw("X-Slow: 1\r\n");
    probe();
    // And each of them is still served when it finally completes its request.
    for (std::size_t i : {std::size_t{0}, idle.size() - 1}) {
        idle[i]->sendRaw("apikey: " + _backend->anonKey() + "\r\n\r\n");
        const auto r = idle[i]->read();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200) << i;
        EXPECT_EQ(r->body, "[]") << i;
    }
}

TEST_F(BackendWire, PipelinedRequestsAreAnsweredInOrderOrTheConnectionCloses) {
    const std::string body = R"({"email_to_check":"pipe@example.test"})";
    const std::vector<std::vector<std::string>> batches = {
        {request("GET", "/rest/v1/first_table"), request("GET", "/rest/v1/second_table")},
        {request("POST", "/rest/v1/rpc/email_exists", body), request("GET", "/rest/v1/second_table"),
         request("GET", "/rest/v1/third_table")},
    };
    for (const auto& batch : batches) {
        auto c = connect();
        std::string all;
        for (const auto& r : batch) all += r;
        ASSERT_TRUE(c->sendRaw(all));
        const auto first = c->read();
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->status == 404 || first->status == 200) << first->body;
        // A server that will not answer the next one says so on the answer before it.
        bool closing = first->header("Connection") == "close";
        for (std::size_t i = 1; i < batch.size() && !closing; ++i) {
            const auto next = c->read();
            ASSERT_TRUE(next) << "request " << i << " was dropped on a connection left open";
            closing = next->header("Connection") == "close";
            const std::string table = i == 1 ? "second_table" : "third_table";
            EXPECT_NE(next->body.find(table), std::string::npos) << next->body;
        }
    }
}

TEST_F(BackendWire, AClientThatStopsSendingAfterItsRequestsStillGetsTheirAnswers) {
    // The first goes to a worker (the database); the client closes its side while it is there.
    auto c = connect();
    ASSERT_TRUE(c->sendRaw(request("POST", "/rest/v1/rpc/email_exists", R"({"email_to_check":"half@example.test"})")
                           + request("GET", "/rest/v1/second_table")));
    c->finishSending();
    const auto first = c->read();
    ASSERT_TRUE(first) << "timed out: " << c->timedOut();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "false");
    if (first->header("Connection") != "close") {
        const auto second = c->read();
        ASSERT_TRUE(second) << "the request sent before the half-close was dropped";
        EXPECT_NE(second->body.find("second_table"), std::string::npos) << second->body;
    }
}

TEST_F(BackendWire, ConflictingContentLengthsAreRefused) {
    // Whichever length a server believes, the other one smuggles a request past whoever believed it.
    for (const std::string lengths : {"Content-Length: 0\r\nContent-Length: 5\r\n",
                                      "Content-Length: 5\r\nContent-Length: 0\r\n", "Content-Length: 5, 0\r\n"}) {
        auto c = connect();
        c->sendRaw("GET /rest/v1/no_such_table HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + _backend->anonKey() + "\r\n"
                   + lengths + "\r\nabcde");
        const auto r = c->read();
        ASSERT_TRUE(r) << lengths;
        EXPECT_EQ(r->status, 400) << lengths;
    }
    // Repeating the same length is not a conflict.
    auto c = connect();
    c->sendRaw("GET /rest/v1/no_such_table HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + _backend->anonKey()
               + "\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n");
    const auto r = c->read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

std::string nested(int depth, const std::string& inner = "1") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner
           + std::string(static_cast<std::size_t>(depth), ']');
}

std::string nestedObjects(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += R"({"a":)";
    return out + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

TEST_F(BackendWire, DeeplyNestedBodiesAreRefusedAndTheServiceLivesOn) {
    struct Case {
        std::string method, target, body;
        int status = 400;
    };
    // As deep as the routes' sizes allow: far past what a parser's stack survives.
    const std::string deep = nested(30000);
    const std::vector<Case> hostile = {
        {"POST", "/auth/v1/signup",
         R"({"email":"deep@example.test","password":"deep-pass-1","data":)" + nestedObjects(10000) + "}"},
        {"POST", "/auth/v1/token?grant_type=password", R"({"email":"deep@example.test","password":)" + deep + "}"},
        // Rows need a signed-in caller, which is refused before the body is read.
        {"POST", "/rest/v1/dictionary", deep, 401},
        {"PATCH", "/rest/v1/users?id=eq.00000000-0000-4000-8000-000000000000", R"({"style_settings":)" + deep + "}", 401},
        {"POST", "/rest/v1/rpc/email_exists", R"({"email_to_check":"a@example.test","x":)" + deep + "}"},
        {"POST", "/functions/v1/greet-tts", R"({"name":"Ada","x":)" + deep + "}"},
        // A raw NUL ends the text for the JSON parser: what follows must not be dropped unseen.
        {"POST", "/rest/v1/rpc/email_exists", std::string(R"({"email_to_check":"a@example.test"})") + '\0' + "junk"},
        // The limit itself: the body object and 64 levels inside it are one level too many.
        {"POST", "/rest/v1/rpc/email_exists", R"({"email_to_check":"a@example.test","x":)" + nested(64) + "}"},
    };
    for (const auto& c : hostile) {
        const auto r = send(c.method, c.target, c.body);
        ASSERT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body.substr(0, 200);
        const auto error = parse(r);
        EXPECT_TRUE(error.contains("code") && error.contains("message") && error.contains("details")
                    && error.contains("hint"))
            << r.body;
    }
    // One level less passes the depth check; what is refused then is only the argument's name.
    const auto r =
        send("POST", "/rest/v1/rpc/email_exists", R"({"email_to_check":"a@example.test","x":)" + nested(63) + "}");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(parse(r)["message"], "Unknown argument x of email_exists") << r.body;
    EXPECT_EQ(send("POST", "/rest/v1/rpc/email_exists", R"({"email_to_check":"a@example.test"})").body, "false");
}

// What RFC 9112 asks of a server for the target, Host, HTTP/1.0 and chunked bodies, each on a
// connection of its own.
TEST_F(BackendWire, RequestLinesHostsAndChunksFollowTheRfc) {
    const std::string key = "apikey: " + _backend->anonKey() + "\r\n";
    const std::string body = R"({"email_to_check":"chunk@example.test"})";
    const std::string chunkedHead = "POST /rest/v1/rpc/email_exists HTTP/1.1\r\nHost: 127.0.0.1\r\n" + key
                                    + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string size = [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%zx", body.size());
        return std::string(hex);
    }();
    const auto originStatus = send("GET", "/rest/v1/app_config").status;
    struct Case {
        std::string name, bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"no Host", "GET /rest/v1/no_such_table HTTP/1.1\r\n" + key + "\r\n", 400},
        {"two Host lines", "GET /rest/v1/no_such_table HTTP/1.1\r\nHost: a\r\nHost: b\r\n" + key + "\r\n", 400},
        {"absolute form", "GET http://127.0.0.1/rest/v1/app_config HTTP/1.1\r\nHost: 127.0.0.1\r\n" + key + "\r\n",
         originStatus},
        {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {"* for another method", "GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"junk after a chunk size", chunkedHead + size + " junk\r\n" + body + "\r\n0\r\n\r\n", 400},
        {"a trailer that is no header line", chunkedHead + size + "\r\n" + body + "\r\n0\r\nno colon\r\n\r\n", 400},
        {"a trailer line", chunkedHead + size + "\r\n" + body + "\r\n0\r\nX-Checksum: 1\r\n\r\n", 200},
        {"chunk extension", chunkedHead + size + ";name=value\r\n" + body + "\r\n0\r\n\r\n", 200},
        // Empty lines before a request line are ignored, whatever the method.
        {"empty lines before a GET", "\r\n\r\nGET /rest/v1/no_such_table HTTP/1.1\r\nHost: 127.0.0.1\r\n" + key + "\r\n",
         404},
        {"an empty line before a POST", "\r\n" + request("POST", "/rest/v1/rpc/email_exists", body), 200},
        {"an empty line before a chunked POST", "\r\n" + chunkedHead + size + "\r\n" + body + "\r\n0\r\n\r\n", 200},
        // A chunk's extensions are short, and so is a chunk-size line that never ends.
        {"a long chunk extension", chunkedHead + size + ";name=" + std::string(300, 'v') + "\r\n" + body + "\r\n0\r\n\r\n",
         400},
        {"an endless chunk-size line", chunkedHead + size + ";name=" + std::string(2000, 'v'), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = connect();
        ASSERT_TRUE(connection->sendRaw(c.bytes));
        const auto r = connection->read();
        ASSERT_TRUE(r) << "timed out: " << connection->timedOut();
        EXPECT_EQ(r->status, c.status) << r->body;
        if (c.status == 400) EXPECT_EQ(r->header("Connection"), "close");
        if (c.name == "OPTIONS *") EXPECT_NE(r->header("Allow").find("GET"), std::string::npos);
    }
    // An HTTP/1.0 client that asks to keep the connection is told it stays, and it does.
    auto kept = connect();
    const std::string http10 = "GET /rest/v1/no_such_table HTTP/1.0\r\nConnection: keep-alive\r\n" + key + "\r\n";
    ASSERT_TRUE(kept->sendRaw(http10));
    const auto first = kept->read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 404);
    EXPECT_EQ(first->header("Connection"), "keep-alive");
    ASSERT_TRUE(kept->sendRaw(http10));
    const auto second = kept->read();
    ASSERT_TRUE(second) << "the kept HTTP/1.0 connection was closed";
    EXPECT_EQ(second->status, 404);
    // A client that ends a body with an extra line break before its next request gets both answers.
    auto extraLine = connect();
    const std::string lookup = request("POST", "/rest/v1/rpc/email_exists", body);
    ASSERT_TRUE(extraLine->sendRaw(lookup + "\r\n" + lookup));
    for (int i = 0; i < 2; ++i) {
        const auto r = extraLine->read();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200) << i << " " << r->body;
    }
}


// Heads two HTTP parsers could read differently: a proxy in front takes the hidden request for the
// body and the service would run it unseen. Each is a 400 on a connection that then ends, and the
// hidden request never runs.
TEST(BackendSmuggling, AmbiguousHeadsAreRefusedAndWhatTheyHideNeverRuns) {
    Api api;
    const json session = api.newUser("smuggle");
    const std::string uid = session["user"]["id"];
    const std::string token = session["access_token"];
    const std::string otherUid = api.newUser("smuggleother")["user"]["id"];
    const std::string key = service().anonKey();
    const std::string rename = R"({"name":"smuggled"})";
    const std::string hidden = "PATCH /rest/v1/users?id=eq." + uid + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key
                               + "\r\nAuthorization: Bearer " + token
                               + "\r\nContent-Type: application/json\r\nContent-Length: "
                               + std::to_string(rename.size()) + "\r\n\r\n" + rename;
    const std::string n = std::to_string(hidden.size());
    const std::string rpc = "POST /rest/v1/rpc/email_exists HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key
                            + "\r\nContent-Type: application/json\r\n";
    const std::string nul(1, '\0');
    const std::string lookup = R"({"email_to_check":"a@example.test"})";
    struct Case {
        std::string name, bytes;
    };
    const std::vector<Case> cases = {
        {"folded line after the length", rpc + "Content-Length: " + n + "\r\n x\r\n\r\n" + hidden},
        {"folded line with a tab", rpc + "Content-Length: " + n + "\r\n\tx\r\n\r\n" + hidden},
        {"length, then chunked", rpc + "Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden},
        {"chunked, then length", rpc + "Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n\r\n" + hidden},
        {"blank before the colon", rpc + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + hidden},
        {"blank before the colon of the length", rpc + "Content-Length : " + n + "\r\n\r\n" + hidden},
        {"NUL in the length", rpc + "Content-Length: 2" + nul + " " + n + "\r\n\r\n{}" + hidden},
        {"NUL in the target", "GET /rest/v1/users" + nul + "?id=eq." + otherUid + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                  + key + "\r\nAuthorization: Bearer " + token + "\r\n\r\n" + hidden},
        {"NUL in a header name", rpc + "X-A" + nul + "b: 1\r\nContent-Length: " + n + "\r\n\r\n" + hidden},
        {"bare LF ends a line", rpc + "X-A: 1\nContent-Length: " + n + "\r\n\r\n" + hidden},
        {"bare CR inside a line", rpc + "X-A: 1\rContent-Length: 0\r\n\r\n" + hidden},
        {"control character in the target", "GET /rest/v1/users\x01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + hidden},
        {"a valid request, then a folded one", rpc + "Content-Length: " + std::to_string(lookup.size()) + "\r\n\r\n"
                                                   + lookup + rpc + "Content-Length: " + n + "\r\n x\r\n\r\n" + hidden},
    };
    auto name = [&] {
        return parse(api.call("GET", "/rest/v1/users?select=name&id=eq." + uid, nullptr, token));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection("127.0.0.1", service().port(), 10);
        ASSERT_TRUE(connection.sendRaw(c.bytes));
        auto r = connection.read();
        ASSERT_TRUE(r);
        // A valid request before the bad one is answered as usual.
        if (r->status == 200) r = connection.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_EQ(r->header("Connection"), "close");
        EXPECT_FALSE(connection.read()) << "the connection stays open after a refused head";
        EXPECT_FALSE(connection.timedOut());
        if (name() != json::parse(R"([{"name":"smuggle"}])")) {
            ADD_FAILURE() << "the hidden request ran";
            api.call("PATCH", "/rest/v1/users?id=eq." + uid, {{"name", "smuggle"}}, token); // for the next case
        }
    }
    // The hidden request on its own does what it says: the cases above would have shown it.
    HttpConnection plain("127.0.0.1", service().port(), 10);
    ASSERT_TRUE(plain.sendRaw(hidden));
    const auto r = plain.read();
    ASSERT_TRUE(r);
    EXPECT_LT(r->status, 300) << r->body;
    EXPECT_EQ(name(), json::parse(R"([{"name":"smuggled"}])"));
}

// A chunked body that comes in pieces is still one request: a chunk line split across reads,
// a terminator on its own, or a chunk holding what looks like a request and an end of body.
// Each connection asks to close after its answer, so a second answer would be a request the
// body hid.
TEST(BackendSmuggling, ChunkedBodiesInSegmentsAreOneRequest) {
    Api api;
    const std::string token = api.newUser("segments")["access_token"];
    const std::string key = service().anonKey();
    const std::string common = "Host: 127.0.0.1\r\napikey: " + key + "\r\nAuthorization: Bearer " + token
                               + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
    const std::string rpc = "POST /rest/v1/rpc/email_exists HTTP/1.1\r\n" + common
                            + "Content-Type: application/json\r\n\r\n";
    const std::string upload = "POST /storage/v1/object/feedback/feedback_images/segments-"
                               + std::to_string(::getpid()) + ".png HTTP/1.1\r\n" + common
                               + "Content-Type: image/png\r\nx-upsert: true\r\n\r\n";
    const std::string png(std::string("\x89PNG\r\n\x1a\n", 8));
    const std::string lookup = R"({"email_to_check":"seg@example.test"})"; // 0x25 bytes
    // 0x3e bytes of chunk whose tail reads as an end of body and a request of its own.
    const std::string hidden = "\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string filler = png + std::string(0x3e - png.size() - hidden.size(), 'x');
    struct Case {
        std::string name;
        std::vector<std::string> segments;
        int status;
    };
    const std::vector<Case> cases = {
        {"the terminator alone", {rpc + "25\r\n" + lookup + "\r\n", "0\r\n\r\n"}, 200},
        {"a chunk-size line split", {rpc + "2", "5\r\n" + lookup.substr(0, 10), lookup.substr(10) + "\r\n0\r", "\n\r\n"},
         200},
        {"an upload in four segments",
         {upload, "3e\r\n" + filler, hidden + "\r\n5", "\r\nhello\r\n0\r\n\r\n"},
         200},
        {"a JSON body in four segments",
         {rpc, "3e\r\n" + filler, hidden + "\r\n5", "\r\nhello\r\n0\r\n\r\n"},
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection("127.0.0.1", service().port(), 10);
        for (const auto& segment : c.segments) {
            ASSERT_TRUE(connection.sendRaw(segment));
            std::this_thread::sleep_for(std::chrono::milliseconds(150)); // each its own read
        }
        const auto r = connection.read();
        ASSERT_TRUE(r) << "timed out: " << connection.timedOut();
        EXPECT_EQ(r->status, c.status) << r->body;
        const auto second = connection.read();
        EXPECT_FALSE(second) << "a second answer: " << second->status << " " << second->body;
        EXPECT_FALSE(connection.timedOut());
    }
    // 100,000 chunks of one byte each are one upload of 100,000 bytes.
    const std::string object = "feedback_images/bytes-" + std::to_string(::getpid()) + ".png";
    std::string body = png + std::string(100'000 - png.size(), 'b');
    std::string wire = "POST /storage/v1/object/feedback/" + object + " HTTP/1.1\r\n" + common
                       + "Content-Type: image/png\r\n\r\n";
    for (char byte : body) wire += std::string("1\r\n") + byte + "\r\n";
    wire += "0\r\n\r\n";
    HttpConnection connection("127.0.0.1", service().port(), 30);
    ASSERT_TRUE(connection.sendRaw(wire));
    const auto r = connection.read();
    ASSERT_TRUE(r) << "timed out: " << connection.timedOut();
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_FALSE(connection.read());
    const std::string stored = api.raw("GET", "/storage/v1/object/public/feedback/" + object, "", {}).body;
    EXPECT_TRUE(stored == body) << "stored " << stored.size() << " bytes: " << stored.substr(0, 120);
}

// Each route takes a body of its own size, and what the route needs of its caller is checked at
// the head: a signed-out or oversized body is answered before a byte of it is sent.
TEST(BackendBodies, EachRouteTakesItsOwnSizeAndChecksItsCallerFirst) {
    Api api;
    const std::string token = api.newUser("bodies")["access_token"];
    const std::string anon = "apikey: " + service().anonKey() + "\r\n";
    const std::string user = anon + "Authorization: Bearer " + token + "\r\n";
    auto head = [](const std::string& line, const std::string& who, const std::string& length) {
        return line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + who + "Content-Type: application/json\r\nContent-Length: "
               + length + "\r\n\r\n";
    };
    struct Case {
        std::string name, bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"a row signed out", head("POST /rest/v1/dictionary", anon, "10485760"), 401},
        {"an RPC that needs a user", head("POST /rest/v1/rpc/increment_user_stats", anon, "10485760"), 401},
        {"the user's metadata signed out", head("PUT /auth/v1/user", anon, "1000"), 401},
        // Bodies each route would take: only the check at the head answers before they are sent.
        {"the user's row signed out", head("PATCH /rest/v1/users", anon, "200000"), 401},
        {"the AI configuration signed out", head("POST /functions/v1/get-ai-config", anon, "60000"), 401},
        {"a row past its route's size", head("POST /rest/v1/dictionary", user, "300000"), 413},
        {"an RPC past its route's size", head("POST /rest/v1/rpc/email_exists", anon, "70000"), 413},
        {"signed-out help past its form's size", head("POST /functions/v1/send-support-request", anon, "70000"), 413},
        {"an upload past the upload limit", head("POST /storage/v1/object/feedback/big.png", user, "10485761"), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection("127.0.0.1", service().port(), 10);
        ASSERT_TRUE(connection.sendRaw(c.bytes));
        const auto r = connection.read();
        ASSERT_TRUE(r) << "timed out: " << connection.timedOut();
        EXPECT_EQ(r->status, c.status) << r->body;
    }
    // A chunked row passing its size is cut there; a tree of more values than any client sends
    // is refused before it is built.
    HttpConnection chunked("127.0.0.1", service().port(), 10);
    std::string wire = "POST /rest/v1/dictionary HTTP/1.1\r\nHost: 127.0.0.1\r\n" + user
                       + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 80; ++i) wire += "1000\r\n" + std::string(4096, ' ') + "\r\n";
    ASSERT_TRUE(chunked.sendRaw(wire));
    const auto cut = chunked.read();
    ASSERT_TRUE(cut) << "timed out: " << chunked.timedOut();
    EXPECT_EQ(cut->status, 413) << cut->body;
    std::string values = "[{}";
    for (int i = 0; i < 20'000; ++i) values += ",{}";
    values += "]";
    const auto many = api.raw("POST", "/rest/v1/dictionary", values, {{"apikey", service().anonKey()},
                                                                     {"Authorization", "Bearer " + token}});
    EXPECT_EQ(many.status, 400) << many.body;
    EXPECT_NE(many.body.find("values"), std::string::npos) << many.body;
}

// A head has a deadline from accept to its empty line, so heads that trickle one byte at a time
// cannot hold the connection slots; clients from other addresses are served meanwhile.
TEST(BackendSlowHeads, TricklingHeadsEndAtTheirDeadlineWhileOthersAreServed) {
    // Each connection is a descriptor of ours too.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int addresses = files.rlim_cur > 4096 + 512 ? 64 : 8;
    testing::BackendOptions options;
    options.args = {"--threads", "2", "--head-timeout", "2", "--idle-timeout", "120", "--max-connections", "8192"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    auto open = [&](const std::string& source) {
        return std::make_unique<HttpConnection>("127.0.0.1", backend->port(), 10, source);
    };
    const std::string probe = "GET /rest/v1/no_such_table HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend->anonKey()
                              + "\r\n\r\n";
    std::vector<std::unique_ptr<HttpConnection>> slow;
    // The address the extra connection comes from fills last, so none of its heads is past the
    // deadline yet on a slow machine (or under a sanitizer).
    for (int a = addresses - 1; a >= 0; --a) {
        for (int i = 0; i < 64; ++i) {
            slow.push_back(open("127.0.1." + std::to_string(a + 1)));
            ASSERT_TRUE(slow.back()->sendRaw("GET /rest/v1/users HTTP/1.1\r\nX")) << a << " " << i;
        }
    }
    // One address holds 64 connections at most: the next one from it is closed at once.
    auto extra = open("127.0.1.1");
    extra->sendRaw(probe);
    EXPECT_FALSE(extra->read());
    EXPECT_FALSE(extra->timedOut());
    // A client from an address of its own is answered while all of them wait.
    auto fresh = open("127.0.2.1");
    ASSERT_TRUE(fresh->sendRaw(probe));
    const auto answered = fresh->read();
    ASSERT_TRUE(answered) << "timed out: " << fresh->timedOut();
    EXPECT_EQ(answered->status, 404);

    // They keep trickling, so they never go idle; past the deadline each is closed all the same.
    for (int round = 0; round < 6; ++round) {
        for (auto& c : slow) c->sendRaw("-");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (std::size_t i : {std::size_t{0}, slow.size() / 2, slow.size() - 1}) {
        EXPECT_FALSE(slow[i]->read()) << i;
        EXPECT_FALSE(slow[i]->timedOut()) << i;
    }
    // A keep-alive connection between requests is held by idleness only, not by the head deadline.
    auto kept = open("127.0.2.2");
    ASSERT_TRUE(kept->sendRaw(probe));
    ASSERT_TRUE(kept->read());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(kept->sendRaw(probe));
    const auto again = kept->read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
}

// Work that waits (hashes, statements) queues for a bounded set of workers; what does not fit is
// told to come back, and a request that needs no worker is answered meanwhile.
TEST(BackendLoad, BusyWorkersNeitherFreezeTheServiceNorQueueWithoutEnd) {
    testing::BackendOptions options;
    options.args = {"--threads", "1", "--queue-limit", "2", "--rate-limit", "100000"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    const std::string signIn = R"({"email":"nobody@example.test","password":"wrong-password-1"})";
    const std::string request = "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                + backend->anonKey() + "\r\nContent-Type: application/json\r\nContent-Length: "
                                + std::to_string(signIn.size()) + "\r\n\r\n" + signIn;
    std::vector<std::unique_ptr<HttpConnection>> hashing;
    for (int i = 0; i < 12; ++i) {
        hashing.push_back(std::make_unique<HttpConnection>("127.0.0.1", backend->port(), 30));
        ASSERT_TRUE(hashing.back()->sendRaw(request));
    }
    HttpConnection fresh("127.0.0.1", backend->port(), 10, "127.0.3.1");
    ASSERT_TRUE(fresh.sendRaw("GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto probe = fresh.read();
    ASSERT_TRUE(probe) << "timed out: " << fresh.timedOut();
    EXPECT_EQ(probe->status, 404);
    int refused = 0;
    for (auto& c : hashing) {
        const auto r = c->read();
        ASSERT_TRUE(r);
        if (r->status == 503) {
            ++refused;
            EXPECT_FALSE(r->header("Retry-After").empty());
        } else {
            EXPECT_EQ(r->status, 400) << r->body;
        }
    }
    EXPECT_GT(refused, 0);
}

// Bodies in flight share one memory budget, a body must keep up a floor rate, and a full
// connection table still takes a new address.
TEST(BackendLoad, BodiesAndConnectionsAreBoundedForEveryoneTogether) {
    testing::BackendOptions options;
    options.args = {"--threads", "2", "--body-memory", "1048576", "--head-timeout", "1", "--body-min-rate", "1000",
                    "--idle-timeout", "60", "--max-connections", "16", "--max-connections-per-address", "8",
                    "--rate-limit", "100000", "--autoconfirm"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    auto open = [&](const std::string& source) {
        return std::make_unique<HttpConnection>("127.0.0.1", backend->port(), 10, source);
    };
    // A form body, held in memory until it is whole (an upload's body goes to a file instead).
    const std::string form = "POST /auth/v1/callback HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n";
    // The budget counts what was received, and one address may hold a quarter of it: four
    // bodies nearly whole, and the fifth is turned away once its bytes would pass that share.
    std::vector<std::unique_ptr<HttpConnection>> holding;
    for (int i = 0; i < 4; ++i) {
        holding.push_back(open("127.0.4.1"));
        ASSERT_TRUE(holding.back()->sendRaw(form + std::string(59'999, 'x')));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto over = open("127.0.4.1");
    ASSERT_TRUE(over->sendRaw(form + std::string(30'000, 'x')));
    const auto refused = over->read();
    ASSERT_TRUE(refused) << "timed out: " << over->timedOut();
    EXPECT_EQ(refused->status, 503);
    EXPECT_FALSE(refused->header("Retry-After").empty());
    // Another address still has its share.
    auto other = open("127.0.4.2");
    ASSERT_TRUE(other->sendRaw(form + std::string(60'000, 'x')));
    const auto taken = other->read();
    ASSERT_TRUE(taken) << "timed out: " << other->timedOut();
    EXPECT_NE(taken->status, 503) << taken->body;
    holding.clear();
    // Four addresses holding all they may (four quarters would be all of it) still leave room for
    // the body of another: each takes no more than half of what the others leave.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testing::HttpClient http(backend->url());
    const std::string creds = json{{"email", uniqueEmail("budget")}, {"password", "budget-pass-1"}}.dump();
    const auto session = parse(http.send("POST", "/auth/v1/signup", creds, {{"apikey", backend->anonKey()}}));
    ASSERT_TRUE(session.contains("access_token")) << session.dump();
    const std::string rows = "POST /rest/v1/dictionary HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend->anonKey()
                             + "\r\nAuthorization: Bearer " + session["access_token"].get<std::string>()
                             + "\r\nContent-Type: application/json\r\nContent-Length: 262144\r\n\r\n";
    for (int a = 1; a <= 4; ++a) {
        holding.push_back(open("127.0.4." + std::to_string(10 + a)));
        ASSERT_TRUE(holding.back()->sendRaw(rows + std::string(262'143, ' ')));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // in this order
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto sixth = open("127.0.4.20");
    const std::string lookup = R"({"email_to_check":"sixth@example.test"})";
    ASSERT_TRUE(sixth->sendRaw("POST /rest/v1/rpc/email_exists HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend->anonKey()
                               + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(lookup.size())
                               + "\r\n\r\n" + lookup));
    const auto room = sixth->read();
    ASSERT_TRUE(room) << "timed out: " << sixth->timedOut();
    EXPECT_EQ(room->status, 200) << room->body;
    holding.clear();
    // A body that trickles: past its first second it is cut with 408.
    auto slow = open("127.0.4.3");
    ASSERT_TRUE(slow->sendRaw(form + std::string(1000, 'x')));
    for (int i = 0; i < 8; ++i) {
        slow->sendRaw("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto cut = slow->read();
    ASSERT_TRUE(cut) << "timed out: " << slow->timedOut();
    EXPECT_EQ(cut->status, 408);
    slow.reset();
    // Only the body's own bytes count: chunks of one byte each in a long frame are as slow.
    auto framed = open("127.0.4.4");
    ASSERT_TRUE(framed->sendRaw("POST /rest/v1/rpc/email_exists HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                + backend->anonKey() + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::string frames;
    while (frames.size() < 1500) frames += "1;pad=" + std::string(100, 'p') + "\r\n \r\n";
    for (int i = 0; i < 8; ++i) {
        framed->sendRaw(frames);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto framedCut = framed->read();
    ASSERT_TRUE(framedCut) << "timed out: " << framed->timedOut();
    EXPECT_EQ(framedCut->status, 408) << framedCut->body;
    framed.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The table counts descriptors, and a full one still takes a new address whatever the others
    // are doing: seven uploads on their way (a socket and a file each) and two form bodies on
    // their way fill its sixteen places; the oldest upload of the address holding the most goes.
    const std::string upload = "POST /storage/v1/object/feedback/feedback_images/held-" + std::to_string(::getpid())
                               + ".png HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend->anonKey()
                               + "\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n"
                               + std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20'000, 'p'); // ahead of the floor rate
    std::vector<std::unique_ptr<HttpConnection>> crowd;
    for (int i = 0; i < 7; ++i) {
        crowd.push_back(open("127.0.5.1"));
        ASSERT_TRUE(crowd.back()->sendRaw(upload));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // in this order
    }
    for (int i = 0; i < 2; ++i) {
        crowd.push_back(open("127.0.5.2"));
        ASSERT_TRUE(crowd.back()->sendRaw(form + std::string(30'000, 'x')));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto fresh = open("127.0.5.3");
    ASSERT_TRUE(fresh->sendRaw("GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answered = fresh->read();
    ASSERT_TRUE(answered) << "timed out: " << fresh->timedOut();
    EXPECT_EQ(answered->status, 404);
    EXPECT_FALSE(crowd[0]->read()) << "the oldest upload of the largest crowd was kept";
    EXPECT_FALSE(crowd[0]->timedOut()) << "the oldest upload of the largest crowd was kept";
}

// Form bodies cost the most to take in: what they would be refused for whatever they hold comes
// at their head, before any of the body is sent, and one being parsed holds up no one else.
TEST(BackendForms, FormsAreRefusedAtTheirHeadAndParsedAwayFromTheConnections) {
    testing::BackendOptions options;
    options.args = {"--io-threads", "1", "--threads", "2", "--rate-limit", "100000"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    struct Case {
        std::string target;
        bool key;
        int status;
    };
    const std::vector<Case> cases = {
        {"/nope", true, 404},                        // no area
        {"/rest/v1/rpc/nope", true, 404},           // an area's fallback
        {"/auth/v1/token?grant_type=password", false, 401}, // a route that needs a key
        {"/storage/v1/object/feedback/../x.png", true, 400}, // a name no upload takes
        {"/auth/v1/callback", false, 413},                   // more than a form route takes
    };
    for (const auto& c : cases) {
        HttpConnection conn("127.0.0.1", backend->port(), 10);
        ASSERT_TRUE(conn.sendRaw("POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 + (c.key ? "apikey: " + backend->anonKey() + "\r\n" : std::string())
                                 + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10000000\r\n\r\n"));
        // Not a byte of the body went: an answer now was given at the head.
        const auto r = conn.read();
        ASSERT_TRUE(r) << c.target << " timed out: " << conn.timedOut();
        EXPECT_EQ(r->status, c.status) << c.target << " " << r->body;
    }

    // The largest form a keyless form route takes is parsed on a worker and answered; the one
    // thread that reads the connections answers a fresh client meanwhile.
    std::string form;
    while (form.size() + 4 <= 64 * 1024) form += "a=1&";
    HttpConnection big("127.0.0.1", backend->port(), 10);
    ASSERT_TRUE(big.sendRaw("POST /auth/v1/callback HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                            + std::to_string(form.size()) + "\r\n\r\n" + form));
    HttpConnection fresh("127.0.0.1", backend->port(), 10, "127.0.6.1");
    ASSERT_TRUE(fresh.sendRaw("GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto probe = fresh.read();
    ASSERT_TRUE(probe) << "timed out: " << fresh.timedOut();
    EXPECT_EQ(probe->status, 404);
    const auto parsed = big.read();
    ASSERT_TRUE(parsed) << "timed out: " << big.timedOut();
    EXPECT_NE(parsed->status, 413) << parsed->body;
}

// A database that answers nothing holds the workers, not the threads that read the connections.
TEST(BackendLoad, AStoppedDatabaseLeavesRequestsWithoutItAnswered) {
    testing::BackendOptions options;
    options.args = {"--threads", "4", "--rate-limit", "100000"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    const std::string lookup = R"({"email_to_check":"stopped@example.test"})";
    const std::string request = "POST /rest/v1/rpc/email_exists HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                + backend->anonKey() + "\r\nContent-Type: application/json\r\nContent-Length: "
                                + std::to_string(lookup.size()) + "\r\n\r\n" + lookup;
    // The fresh client's request must not itself wait on the database.
    HttpConnection warm("127.0.0.1", backend->port(), 10);
    ASSERT_TRUE(warm.sendRaw(request));
    ASSERT_TRUE(warm.read());
    PausedCluster paused(cluster());
    std::vector<std::unique_ptr<RawSocket>> stuck;
    for (int i = 0; i < 40; ++i) {
        stuck.push_back(std::make_unique<RawSocket>(backend->port()));
        ASSERT_TRUE(stuck.back()->send(request)) << i;
    }
    // Ten seconds is only a guard against a hang: the answer needs nothing that is stopped.
    HttpConnection fresh("127.0.0.1", backend->port(), 10, "127.0.6.2");
    ASSERT_TRUE(fresh.sendRaw("GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto probe = fresh.read();
    ASSERT_TRUE(probe) << "timed out: " << fresh.timedOut();
    EXPECT_EQ(probe->status, 404);
    // The statements were still with the stopped database.
    int waiting = 0;
    for (const auto& s : stuck) waiting += s->answered() ? 0 : 1;
    EXPECT_GT(waiting, 0);
}

// Waiting threads sleep without a time-out; a stop must still reach every one of them, also with a
// kept connection open and most threads never woken.
TEST(BackendShutdown, EveryParkedThreadEndsOnTermination) {
    testing::BackendOptions options;
    options.args = {"--threads", "32"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    HttpConnection kept("127.0.0.1", backend->port(), 10);
    ASSERT_TRUE(kept.sendRaw("GET /rest/v1/no_such_table HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend->anonKey()
                             + "\r\n\r\n"));
    const auto answered = kept.read();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 404);
    // A clean exit (status 0) within the fixture's bound, not the kill that follows it.
    EXPECT_TRUE(backend->stop()) << backend->log();
}

// A stop while the row reads' connections are being made anew, on a database that takes
// connections and answers nothing until just after the stop began: the reconnects end during the
// shutdown, and the service still exits cleanly (under ThreadSanitizer, with no race reported).
TEST(BackendShutdown, AStopWhileTheRowReadsReconnectEndsCleanly) {
    auto pg = testing::PgCluster::start();
    testing::BackendOptions options;
    options.args = {"--autoconfirm", "--rate-limit", "100000"};
    auto backend = testing::BackendProcess::start(*pg, options);
    const std::string read = answeredRowRead(*backend, "stop-reader");
    pg->restart();
    PausedCluster paused(*pg);
    std::vector<std::unique_ptr<RawSocket>> reads;
    for (int i = 0; i < 8; ++i) {
        reads.push_back(std::make_unique<RawSocket>(backend->port()));
        ASSERT_TRUE(reads.back()->send(read));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bool clean = false;
    std::thread stopping([&] { clean = backend->stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pg->resume();
    stopping.join();
    EXPECT_TRUE(clean) << backend->log();
}

} // namespace
} // namespace vesk::backend::test
