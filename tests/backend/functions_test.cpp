/*
 * Exercises the backend over HTTP and judges it by status, headers, stored objects and sent mail.
 * The function and storage tests go through an Api and read settings such as the anonymous key and
 * data directory from service(). The two limit tests start a backend of their own, because they
 * need special limits and their counts build up from one request to the next. Steps in those tests
 * therefore depend on order: a new request in the middle uses up budget that a later expectation
 * relies on.
 */
#include "backend_test_support.h"

#include "backend/src/crypto.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vesk::backend::test {
namespace {

// Both calls send the same body and differ in the access token alone, so the 401 can be put down
// to the missing sign-in.
TEST(BackendFunctions, AiConfigIsTheRoutingDocumentWithKeysForSignedInCallers) {
    Api api;
    EXPECT_EQ(api.call("POST", "/functions/v1/get-ai-config", {{"app_version", "1.4.2"}}).status, 401);
    const auto s = api.newUser("aiconfig");
    const auto r = api.call("POST", "/functions/v1/get-ai-config", {{"app_version", "1.4.2"}}, s["access_token"]);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto doc = parse(r);
    EXPECT_EQ(doc["version"], 7);
    EXPECT_EQ(doc["providers"][0]["id"], "groq_whisper");
    // Compares the whole keys object, so an additional key handed to clients fails the test just
    // as a missing one does.
    EXPECT_EQ(doc["keys"], json::parse(R"({"groq_api_key":"gsk-test-key","mistral_api_key":"mistral-test-key"})"));
}

TEST(BackendFunctions, GreetingIsSpokenOnceAndCachedUnderTheNameHash) {
    Api api;
    auto r = api.call("POST", "/functions/v1/greet-tts", {{"name", "  Ada   LOVELACE "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "audio/wav");
    // A plain WAV header takes 44 bytes, so a body past 1000 bytes holds samples and not just an
    // empty container.
    ASSERT_GT(r.body.size(), 1000u);
    EXPECT_EQ(r.body.substr(0, 4), "RIFF");
    // The cache key is made from the normalised name: outer blanks trimmed, inner runs of blanks
    // cut to one, letters lowered. "  Ada   LOVELACE " becomes "ada lovelace", and the hash of
    // that names the object. A change to the normalisation or to the v1/ prefix leads to a
    // different object.
    const std::string path = "v1/" + crypto::sha256Hex("ada lovelace") + ".wav";
    auto cached = api.raw("GET", "/storage/v1/object/public/voice-greetings/" + path, "", {});
    ASSERT_EQ(cached.status, 200);
    EXPECT_EQ(cached.body, r.body);
    EXPECT_EQ(api.call("POST", "/functions/v1/greet-tts", {{"name", "ada lovelace"}}).body, r.body);

    // Names that look like options or markup are only ever spoken.
    r = api.call("POST", "/functions/v1/greet-tts", {{"name", "-w /tmp/vesk-pwned.wav <speak>x</speak>"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(std::filesystem::exists("/tmp/vesk-pwned.wav"));
    // Empty, blank once trimmed, too long at 300 characters, and holding a control character: each
    // is the caller's error.
    for (const json& bad : {json(""), json("   "), json(std::string(300, 'a')), json("Bob\x01")}) {
        EXPECT_EQ(api.call("POST", "/functions/v1/greet-tts", {{"name", bad}}).status, 400) << bad.dump();
    }
    // A name of the wrong JSON type is also a 400, not a server error.
    EXPECT_EQ(api.call("POST", "/functions/v1/greet-tts", {{"name", 5}}).status, 400);
}

TEST(BackendFunctions, AuthCallbackForwardsOnlyTheKnownRoutes) {
    Api api;
    struct Case {
        std::string query;
        int status;
        std::string location;
    };
    // The value of next selects a fixed destination and is not used as an address itself, so a
    // full URL there gets 400. The code and error parameters are carried over and others are
    // dropped: in the second case redirect and next2 vanish, leaving just code=abc. A missing next
    // is refused like an unknown one.
    const std::vector<Case> cases = {
        {"next=callback&code=abc-123", 302, "veskvoice://callback?code=abc-123"},
        {"next=callback&code=abc&redirect=https://evil.example&next2=x", 302, "veskvoice://callback?code=abc"},
        {"next=callback&error=access_denied&error_description=no", 302,
         "veskvoice://callback?error=access_denied&error_description=no"},
        {"next=https://evil.example&code=abc", 400, ""},
        {"next=dashboard&code=abc", 400, ""},
        {"code=abc", 400, ""},
    };
    for (const auto& c : cases) {
        const auto r = api.raw("GET", "/functions/v1/auth-callback?" + c.query, "", {});
        EXPECT_EQ(r.status, c.status) << c.query;
        // Checked for refusals too: their expected location is empty, so a 400 that still carried
        // a Location header would fail.
        EXPECT_EQ(r.header("Location"), c.location) << c.query;
    }
    // A reset link with a code that is no good says so.
    const auto r = api.raw("GET", "/functions/v1/auth-callback?next=reset-password&code=nope", "", {});
    // Unlike the callback route, which forwards its code unchecked, this route tries the code
    // first and answers with a page instead of a redirect.
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("expired"), std::string::npos);
}

TEST(BackendStorage, FeedbackUploadsAndPublicReads) {
    Api api;
    const auto s = api.newUser("storage");
    const std::string token = s["access_token"];
    const std::string object = "feedback_images/1700000000000_shot_1.png";
    // The eight signature bytes of a PNG followed by filler. It is not a decodable image, yet the
    // upload is accepted, so the leading bytes are enough.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01');
    const testing::Headers auth = {{"apikey", service().anonKey()}, {"Authorization", "Bearer " + token}};
    auto r = api.raw("POST", "/storage/v1/object/feedback/" + object, png, auth, "image/png");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r)["Key"], "feedback/" + object);
    r = api.raw("GET", "/storage/v1/object/public/feedback/" + object, "", {});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, png);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");

    // Begins with the GIF signature because content that is no image is refused with 415, as the
    // "data" bodies below show. It is sent as image/png all the same.
    const std::string other = std::string("GIF89a", 6) + "other";
    // The name is taken and the request does not ask to replace it, hence 409. The same request
    // with x-upsert goes through, and the public read then returns the new bytes.
    EXPECT_EQ(api.raw("POST", "/storage/v1/object/feedback/" + object, other, auth, "image/png").status, 409);
    testing::Headers upsert = auth;
    upsert.emplace_back("x-upsert", "true");
    EXPECT_EQ(api.raw("POST", "/storage/v1/object/feedback/" + object, other, upsert, "image/png").status, 200);
    EXPECT_EQ(api.raw("GET", "/storage/v1/object/public/feedback/" + object, "", {}).body, other);

    // A multipart form, as some clients send.
    const std::string boundary = "vesk-boundary";
    // The line break before the closing boundary belongs to the delimiter, not to the file. The
    // read back must equal png exactly, so a parser that kept that break or the part's headers
    // would be caught.
    const std::string form = "--" + boundary
                             + "\r\nContent-Disposition: form-data; name=\"\"; filename=\"a.png\"\r\n"
                               "Content-Type: image/png\r\n\r\n"
                             + png + "\r\n--" + boundary + "--\r\n";
    // Sent without x-upsert, so this name must still be free in the service's storage when the
    // test runs.
    r = api.raw("POST", "/storage/v1/object/feedback/feedback_images/form.png", form, auth,
                "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(api.raw("GET", "/storage/v1/object/public/feedback/feedback_images/form.png", "", {}).body, png);

    struct Case {
        std::string path;
        testing::Headers headers;
        int status;
    };
    const testing::Headers anon = {{"apikey", service().anonKey()}};
    // Every case posts "data", which is no image, so a status other than 415 shows that an earlier
    // check decided. The anonymous key alone gets as far as the content check in feedback;
    // voice-greetings exists but takes no client uploads (403), while an unknown bucket is 404.
    // Dot segments are refused both plain and percent-encoded, so names are checked after
    // decoding.
    const std::vector<Case> refused = {
        {"/storage/v1/object/feedback/x.png", anon, 415},
        {"/storage/v1/object/feedback/x.png", auth, 415},
        {"/storage/v1/object/voice-greetings/v1/x.wav", auth, 403},
        {"/storage/v1/object/secrets/x.png", auth, 404},
        {"/storage/v1/object/feedback/../../etc/passwd", auth, 400},
        {"/storage/v1/object/feedback/a/%2e%2e/b.png", auth, 400},
        {"/storage/v1/object/feedback/.hidden", auth, 400},
        {"/storage/v1/object/feedback/x.png", {}, 401},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(api.raw("POST", c.path, "data", c.headers, "image/png").status, c.status) << c.path;
    }
    EXPECT_EQ(api.raw("GET", "/storage/v1/object/public/feedback/missing.png", "", {}).status, 404);
    // 400 rather than 404: the encoded slashes are decoded and the name is refused as such, not
    // looked up and found missing.
    EXPECT_EQ(api.raw("GET", "/storage/v1/object/public/feedback/..%2f..%2fbackend.log", "", {}).status, 400);
}

TEST(BackendStorage, OnlyTheUploaderReplacesAnObject) {
    Api api;
    const auto owner = api.newUser("owner");
    const auto other = api.newUser("other");
    auto headers = [](const json& s, bool upsert) {
        testing::Headers h = {{"apikey", service().anonKey()},
                              {"Authorization", "Bearer " + s["access_token"].get<std::string>()}};
        if (upsert) h.emplace_back("x-upsert", "true");
        return h;
    };
    // The owner's id in the name keeps the object apart from those of other runs, so the first
    // upload finds the name free without x-upsert.
    const std::string path =
        "/storage/v1/object/feedback/feedback_images/owned_" + owner["user"]["id"].get<std::string>() + ".png";
    const std::string publicPath =
        "/storage/v1/object/public/feedback/feedback_images/owned_" + owner["user"]["id"].get<std::string>() + ".png";
    // BM is the signature of a bitmap, which lets these short strings pass the image check.
    const std::string mine = "BMmine";
    const std::string theirs = "BMtheirs";
    ASSERT_EQ(api.raw("POST", path, mine, headers(owner, false), "image/png").status, 200);
    struct Case {
        std::string method;
        bool upsert;
        int status;
    };
    // PUT and an upsert both ask to replace, so ownership decides and the answer is 403. A plain
    // POST asks to create, so it meets the taken name first and gets 409.
    for (const auto& c : std::vector<Case>{{"PUT", false, 403}, {"POST", true, 403}, {"POST", false, 409}}) {
        EXPECT_EQ(api.raw(c.method, path, theirs, headers(other, c.upsert), "image/png").status, c.status)
            << c.method << " upsert " << c.upsert;
    }
    EXPECT_EQ(api.raw("GET", publicPath, "", {}).body, mine);
    // For the owner, PUT replaces without the x-upsert header.
    EXPECT_EQ(api.raw("PUT", path, "BMmine again", headers(owner, false), "image/png").status, 200);
    EXPECT_EQ(api.raw("GET", publicPath, "", {}).body, "BMmine again");

    // Stored objects are for the service alone: other local accounts read none of them.
    namespace fs = std::filesystem;
    // Keeps the permission bits, so the comparisons below are exact: one extra bit for group or
    // others fails them.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    const fs::path stored = fs::path(service().dataDir()) / "storage" / "feedback" / "feedback_images"
                            / ("owned_" + owner["user"]["id"].get<std::string>() + ".png");
    ASSERT_TRUE(fs::exists(stored));
    // That is mode 0600 for the file; the data directory below must be 0700.
    EXPECT_EQ(mode(stored), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(service().dataDir()), fs::perms::owner_all);
}

TEST(BackendLimits, AnonymousLookupsAreRateLimitedPerAddress) {
    testing::BackendOptions options;
    // Three requests per address, in a window of an hour so that no count lapses during the test.
    // The proxy option makes X-Forwarded-For count as the client's address. The recipient limit is
    // raised because one mailbox below is mailed up to seven times (a sign-up, three recoveries,
    // three resends), past the five that the next test meets without this option.
    options.args = {"--rate-limit", "3", "--rate-limit-window", "3600", "--trust-proxy", "--mail-recipient-limit", "100"};
    options.env = {};
    auto limited = testing::BackendProcess::start(cluster(), options);
    testing::HttpClient http(limited->url());
    // All requests leave from this machine; the header alone sets which address they count for.
    // Blocks below take unused addresses, since an exhausted one stays refused.
    auto lookup = [&](const std::string& address, const std::string& path, const json& body) {
        return http.send("POST", path, body.dump(), {{"apikey", limited->anonKey()}, {"X-Forwarded-For", address}});
    };
    const json emailBody = {{"email_to_check", "a@example.test"}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup("10.0.0.1", "/rest/v1/rpc/email_exists", emailBody).status, 200);
    // The three calls before went to a different function, so the 429 shows that both draw on one
    // count.
    auto r = lookup("10.0.0.1", "/rest/v1/rpc/is_email_verified", emailBody);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(parse(r)["code"], "over_request_rate_limit");
    EXPECT_FALSE(r.header("Retry-After").empty());
    EXPECT_EQ(lookup("10.0.0.2", "/rest/v1/rpc/email_exists", emailBody).status, 200);
    // A client's own line before the proxy's does not move it to another address: the proxy's
    // entry, the right-most of all lines, counts.
    r = http.send("POST", "/rest/v1/rpc/email_exists", emailBody.dump(),
                  {{"apikey", limited->anonKey()}, {"X-Forwarded-For", "10.9.9.9"}, {"X-Forwarded-For", "10.0.0.1"}});
    EXPECT_EQ(r.status, 429);
    // An entry with a port is its address.
    for (const std::string entry : {"10.0.0.1:4711", " 10.0.0.1:80 "})
        EXPECT_EQ(lookup(entry, "/rest/v1/rpc/email_exists", emailBody).status, 429) << entry;
    // Ports 4000 to 4002 change while the address stays, so these three use up its count; the next
    // line spells the same address differently and is refused.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup("[2001:db8::7]:" + std::to_string(4000 + i), "/rest/v1/rpc/email_exists", emailBody).status, 200);
    EXPECT_EQ(lookup("2001:DB8:0::7", "/rest/v1/rpc/email_exists", emailBody).status, 429);
    // An IPv6 network of 64 bits is one address, as one subscriber holds all of it; an IPv4
    // address written as IPv6 is that IPv4 address.
    for (const std::string other : {"2001:db8:5:5::1", "2001:db8:5:5::2", "2001:db8:5:5:ffff:1:2:3"})
        EXPECT_EQ(lookup(other, "/rest/v1/rpc/email_exists", emailBody).status, 200) << other;
    EXPECT_EQ(lookup("2001:db8:5:5:abcd::9", "/rest/v1/rpc/email_exists", emailBody).status, 429);
    // Differs in the fourth group, which is still within the first 64 bits, so it is another
    // network with a count of its own.
    EXPECT_EQ(lookup("2001:db8:5:6::1", "/rest/v1/rpc/email_exists", emailBody).status, 200);
    EXPECT_EQ(lookup("::ffff:10.0.0.1", "/rest/v1/rpc/email_exists", emailBody).status, 429);

    // Sign-ups, password sign-ins and greetings count per address too.
    const json signIn = {{"email", "nobody@example.test"}, {"password", "whatever-1"}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup("10.0.0.3", "/auth/v1/token?grant_type=password", signIn).status, 400);
    EXPECT_EQ(lookup("10.0.0.3", "/auth/v1/token?grant_type=password", signIn).status, 429);
    // The bodies are invalid on purpose: a request counts even when it would be turned down for
    // its content.
    for (int i = 0; i < 3; ++i) lookup("10.0.0.4", "/auth/v1/signup", {{"email", "bad"}, {"password", "x"}});
    EXPECT_EQ(lookup("10.0.0.4", "/auth/v1/signup", {{"email", "bad"}, {"password", "x"}}).status, 429);
    for (int i = 0; i < 3; ++i) lookup("10.0.0.5", "/functions/v1/greet-tts", {{"name", ""}});
    EXPECT_EQ(lookup("10.0.0.5", "/functions/v1/greet-tts", {{"name", ""}}).status, 429);
    // Mail on request: recovery and a resent confirmation, whether or not the address has an account.
    const std::string pending = uniqueEmail("limited");
    ASSERT_EQ(lookup("10.0.0.6", "/auth/v1/signup", {{"email", pending}, {"password", "limited-1"}}).status, 200);
    for (const std::string route : {"/auth/v1/recover", "/auth/v1/resend"}) {
        const std::string address = route == "/auth/v1/recover" ? "10.0.0.7" : "10.0.0.8";
        const json body = {{"type", "signup"}, {"email", pending}};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup(address, route, body).status, 200) << route;
        // Taken after the three accepted requests, so the refused one must leave the number of
        // mails unchanged.
        const auto mails = limited->mails().size();
        EXPECT_EQ(lookup(address, route, body).status, 429) << route;
        EXPECT_EQ(limited->mails().size(), mails) << route;
    }
    // Wrong passwords from one address lock that address out of the account, not its owner: the
    // right password from another address is checked (this account is not confirmed yet).
    auto signInFrom = [&](const std::string& address, const std::string& password) {
        return lookup(address, "/auth/v1/token?grant_type=password", {{"email", pending}, {"password", password}});
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(signInFrom("10.0.2.1", "guess-" + std::to_string(i)).status, 400);
    EXPECT_EQ(signInFrom("10.0.2.1", "limited-1").status, 429);
    r = signInFrom("10.0.2.2", "limited-1");
    EXPECT_EQ(r.status, 400);
    // A wrong password is a 400 as well, so the code is what proves that the password was checked
    // and found right.
    EXPECT_EQ(parse(r)["code"], "email_not_confirmed");
    // Password sign-ins count per account as well, from whichever address they come: past ten
    // times what one address may get wrong, an address that got it wrong before is refused, but
    // one that got nothing wrong is still checked, so no crowd of guessing addresses keeps the
    // owner out.
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(signInFrom("10.0.1." + std::to_string(i), "guess-" + std::to_string(i)).status, 400) << i;
    }
    EXPECT_EQ(signInFrom("10.0.1.5", "guess-again").status, 429);
    r = signInFrom("10.0.1.99", "limited-1");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["code"], "email_not_confirmed");
}

// Confirmation and recovery mails count per mailbox as well as per sender: fifty clients together
// get five mails to one address an hour, and the rest are refused like any other limit.
TEST(BackendLimits, MailsToOneRecipientAreLimitedWhoeverAsks) {
    testing::BackendOptions options;
    // Lifts the limit per sender out of the way, so that a 429 below comes from the mailbox's
    // count.
    options.args = {"--rate-limit", "100000"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    auto ask = [&](int client, const std::string& path, const json& body) {
        testing::HttpConnection c("127.0.0.1", backend->port(), 10, "127.0.3." + std::to_string(client + 1));
        const std::string text = body.dump();
        c.sendRaw("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + backend->anonKey()
                  + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n"
                  + text);
        // No answer becomes a default result, which then fails the status comparison instead of
        // ending the test run.
        return c.read().value_or(testing::HttpResult{});
    };
    auto mailsTo = [&](const std::string& address) {
        const auto all = backend->mails();
        return std::count_if(all.begin(), all.end(), [&](const std::string& m) {
            // Matches the complete header line, so a longer address that contains this one is not
            // counted.
            return m.find("\r\nTo: " + address + "\r\n") != std::string::npos;
        });
    };
    const std::string flooded = uniqueEmail("flooded");
    // The same mailbox with a leading blank and in capitals. Client 40 sends it long after the
    // limit is reached, so it gets 200 if spelling variants are counted apart.
    std::string shouted = " " + flooded;
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
    ASSERT_EQ(ask(0, "/auth/v1/signup", {{"email", flooded}, {"password", "flooded-1"}}).status, 200);
    std::vector<int> statuses;
    for (int client = 1; client < 50; ++client) {
        const json body = {{"type", "signup"}, {"email", client == 40 ? shouted : flooded}};
        // Odd clients ask for recovery and even ones for a resend, so the two routes must share
        // one count for the totals below to hold.
        statuses.push_back(ask(client, client % 2 ? "/auth/v1/recover" : "/auth/v1/resend", body).status);
    }
    // The sign-up sent the first mail, so four more fit into five. Clients 1 to 49 give 49
    // statuses: four accepted and 45 refused.
    EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + 4), std::vector<int>(4, 200));
    EXPECT_EQ(std::vector<int>(statuses.begin() + 4, statuses.end()), std::vector<int>(45, 429));
    EXPECT_EQ(mailsTo(flooded), 5);
    // Another mailbox has its own count.
    const std::string other = uniqueEmail("unflooded");
    EXPECT_EQ(ask(60, "/auth/v1/signup", {{"email", other}, {"password", "flooded-1"}}).status, 200);
    EXPECT_EQ(mailsTo(other), 1);
}

} // namespace
} // namespace vesk::backend::test
