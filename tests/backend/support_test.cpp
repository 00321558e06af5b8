// Help and account-deletion requests: the real service mailing a relay double, with uploads in
// the feedback bucket.
#include "backend_test_support.h"

#include "backend/src/crypto.h"
#include "backend/src/support_service.h"

#include "support/smtp/fake_smtp_relay.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace vesk::backend::test {
namespace {

using testing::HttpConnection;

// Both ends of each support mail: the backend gets it as its support address, and the tests expect
// it as envelope sender, sole envelope recipient and To header. The person who wrote in appears
// only in Reply-To.
constexpr const char* kMailbox = "support@vesk.test";

// Only the leading signature makes this a PNG; the 64 filler bytes, 72 in all, would not decode as
// a picture. The uploads that use it therefore pass on their first bytes alone. Several tests add
// up quotas from this size, so changing it shifts their sums.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x02');
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, '\x03');

// Pairs one relay with one backend that mails to it. The relay is declared first because its port
// goes into the backend's arguments; members are destroyed in reverse order, so the process goes
// away while the relay still exists.
struct SupportBackend {
    testing::FakeSmtpRelay relay;
    std::unique_ptr<testing::BackendProcess> process;

    explicit SupportBackend(std::vector<std::string> extra = {}) {
        testing::BackendOptions options;
        // Autoconfirm matters to the signed-in tests: they take the access token straight from the
        // signup answer and never go through a confirmation mail.
        options.args = {"--smtp", "127.0.0.1:" + std::to_string(relay.port()), "--support-email", kMailbox,
                        "--autoconfirm"};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        process = testing::BackendProcess::start(cluster(), options);
    }
    // Started on first use and then kept for all SupportTest cases, so accounts, objects and
    // relayed mails pile up across tests. The very high rate limit keeps those cases, which share
    // one client address, from using up each other's allowance. Tests about limits start a backend
    // of their own instead.
    static SupportBackend& shared() {
        static SupportBackend b({"--rate-limit", "100000"});
        return b;
    }
};

// Cuts a UUID-shaped string of 36 characters out of a 64-digit hash. Digits 12 and 16 of the hash
// are skipped because the fixed "4" (version) and "a" (variant) take their places, so the
// remaining offsets run on unbroken to digit 31.
std::string uuid() {
    const std::string hex = crypto::sha256Hex(crypto::randomBytes(16));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-4" + hex.substr(13, 3) + "-a" + hex.substr(17, 3) + "-"
           + hex.substr(20, 12);
}

class SupportTest : public ::testing::Test {
protected:
    // Must stay above http, whose initializer reads the URL through this reference.
    SupportBackend& b = SupportBackend::shared();
    testing::HttpClient http{b.process->url()};

    // Returns the whole session, from which callers take access_token, user.id and user.email. The
    // name ends up in the mails, which is why one test passes markup in it. EXPECT is used since a
    // gtest ASSERT cannot return from a function with a result; after a failed signup the caller
    // still gets whatever was parsed.
    json signUp(const std::string& tag, const std::string& name) {
        const auto r = http.send("POST", "/auth/v1/signup",
                                 json{{"email", uniqueEmail(tag)}, {"password", "support-pass-1"}, {"data", {{"name", name}}}}
                                     .dump(),
                                 {{"apikey", b.process->anonKey()}});
        EXPECT_EQ(r.status, 200) << r.body;
        return parse(r);
    }
    // An empty token means signed out: the anonymous key then serves as the bearer token too. The
    // default arguments of upload and request rely on this, so leaving out their token makes the
    // call anonymous.
    testing::Headers auth(const std::string& token = "") const {
        return {{"apikey", b.process->anonKey()},
                {"Authorization", "Bearer " + (token.empty() ? b.process->anonKey() : token)}};
    }
    // Declares image/png whatever the bytes are, so a test that sends text or a JPEG through here
    // checks how the content itself is judged, not the header.
    testing::HttpResult upload(const std::string& path, const std::string& bytes, const std::string& token = "") {
        return http.send("POST", "/storage/v1/object/feedback/" + path, bytes, auth(token), "image/png");
    }
    testing::HttpResult request(const json& body, const std::string& token = "") {
        return http.send("POST", "/functions/v1/send-support-request", body.dump(), auth(token));
    }
    // The mails the relay holds after the call, beyond those it had before.
    template <class F>
    std::vector<testing::MailParts> mailsDuring(F&& call, std::size_t expected) {
        // The shared relay still holds the mails of earlier tests, so this count marks where the
        // new ones begin. With 4 held and 1 expected, the relay is asked for 5 and the result
        // starts at index 4. Surplus mails are returned as well, which is why callers check the
        // size themselves.
        const std::size_t before = b.relay.mails().size();
        call();
        const auto all = b.relay.mails(before + expected, expected ? 5000 : 300);
        std::vector<testing::MailParts> out;
        for (std::size_t i = before; i < all.size(); ++i) {
            // Every mail that passes through here has its envelope checked, not just its headers.
            // Comparing the whole recipient list means that one extra recipient fails the test
            // even when no header shows it.
            EXPECT_EQ(all[i].from, std::string("<") + kMailbox + ">");
            EXPECT_EQ(all[i].to, std::vector<std::string>{std::string("<") + kMailbox + ">"});
            out.push_back(testing::MailParts::of(all[i]));
        }
        return out;
    }
};

// The platform and version set here reappear in the subject, as in "VeskVoice Linux (1.4.2+77)",
// so the expected subjects change with them. The version is a parameter so that a test can put
// line breaks into a value that reaches a header.
json context(const std::string& version = "1.4.2+77") {
    return {{"platform", "Linux"},
            {"os_version", "Debian GNU/Linux 12"},
            {"device_model", "ThinkPad X1"},
            {"app_version", version},
            {"device_id", "3f2a9c"}};
}

TEST_F(SupportTest, HelpWithScreenshotsIsOneEscapedMailWhoseLinksFetchTheBytes) {
    const json session = signUp("help", "Ada <i>Lovelace</i>");
    const std::string token = session["access_token"];
    const std::string email = session["user"]["email"];
    // The app's names: a random UUID, then the file name with every unsafe character made "_".
    const std::vector<std::pair<std::string, std::string>> shots = {
        {"feedback_images/" + uuid() + "_screen_1.png", kPng},
        {"feedback_images/" + uuid() + "_my_shot__.png", kJpeg}};
    for (const auto& [path, bytes] : shots) ASSERT_EQ(upload(path, bytes, token).status, 200) << path;

    // The contact is empty on purpose, which makes the account's address the expected Reply-To.
    // The message mixes markup characters, an inner line break with indentation and outer blanks,
    // each of which is looked for in the body below.
    json body = {{"kind", "help"},
                 {"dialog_type", "reportIssue"},
                 {"request_type", "bug"},
                 {"message", "  It broke: <b>&\" here\n    indented line  "},
                 {"contact", ""},
                 {"attachments", {shots[0].first, shots[1].first}},
                 {"context", context()}};
    testing::HttpResult r;
    // The request has to run inside the callback, between the relay's two counts; its answer is
    // carried out through r so that status and mail can be checked together.
    const auto mails = mailsDuring([&] { r = request(body, token); }, 1);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(mails.size(), 1u);
    const testing::MailParts& m = mails[0];
    // The id in the answer is the mail's Message-ID without its angle brackets, so a request can
    // be matched to the mail it caused.
    EXPECT_EQ(m.headers.at("Message-ID"), "<" + parse(r)["id"].get<std::string>() + ">");
    EXPECT_EQ(m.headers.at("From"), std::string("\"VeskVoice App Support\" <") + kMailbox + ">");
    EXPECT_EQ(m.headers.at("To"), kMailbox);
    EXPECT_EQ(m.headers.at("Reply-To"), email);
    EXPECT_EQ(m.headers.at("Subject"), "Issue Report - VeskVoice Linux (1.4.2+77)");
    EXPECT_EQ(m.headers.at("Content-Type"), "text/html; charset=utf-8");

    // What the user typed is shown, never markup.
    EXPECT_NE(m.body.find("It broke: &lt;b&gt;&amp;&quot; here\n    indented line</div>"), std::string::npos) << m.body;
    // Searches the whole body, so the mail's own layout cannot use a bare b tag without failing
    // here.
    EXPECT_EQ(m.body.find("<b>"), std::string::npos);
    EXPECT_NE(m.body.find("Ada &lt;i&gt;Lovelace&lt;/i&gt;"), std::string::npos);
    // Each row is matched together with its inline style, so restyling the mail means editing
    // these strings. The colour belongs to the kind of mail: reportIssue has this one, while
    // shareFeedback and account deletion are checked for others.
    for (const char* row : {"Issue Category:</td><td style=\"padding:4px 0;\">bug", "Apple Relay:</td><td style=\"padding:4px 0;\">No",
                            "Device Model:</td><td style=\"padding:4px 0;\">ThinkPad X1", "#2563eb",
                            "Sent from VeskVoice Linux App Support Portal"})
        EXPECT_NE(m.body.find(row), std::string::npos) << row;
    EXPECT_NE(m.body.find(session["user"]["id"].get<std::string>()), std::string::npos);

    const auto found = m.links();
    // Has to stop the test on a mismatch, because the loop below indexes found by the position of
    // each shot. The links are expected in the order of the attachments.
    ASSERT_EQ(found.size(), shots.size());
    // A new client that is given no key and no token, like someone opening the link from the mail:
    // the link alone must be enough to fetch the bytes.
    testing::HttpClient reader(b.process->url());
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const std::string prefix = b.process->url();
        // The client takes a path, so the backend's URL is cut off the link. The check comes first
        // because cutting a fixed length off a link to another host would leave a meaningless
        // path.
        ASSERT_EQ(found[i].rfind(prefix, 0), 0u) << found[i];
        const auto got = reader.get(found[i].substr(prefix.size()));
        EXPECT_EQ(got.status, 200) << found[i];
        EXPECT_EQ(got.body, shots[i].second) << found[i];
    }
}

// Covers how Reply-To is chosen for a signed-in sender: a contact that is given wins, and an empty
// one falls back to the account's e-mail. The same loop checks that a version with a line break
// stays inside the subject.
TEST_F(SupportTest, ReplyToIsOnlyAMatchingContactAndNoValueAddsAHeader) {
    const json session = signUp("relay", "Relay User");
    const std::string token = session["access_token"];
    struct Case {
        std::string contact;
        std::string version;
        std::string replyTo;
        std::string subject;
    };
    const std::string account = session["user"]["email"];
    const std::vector<Case> cases = {
        {"me@example.info", "2.0", "me@example.info", "Feedback - VeskVoice Linux (2.0)"},
        {"", "2.0", account, "Feedback - VeskVoice Linux (2.0)"},
        // Line breaks in a value that reaches a header are dropped, so they start no header of their own.
        {"", "2.0\r\nBcc: evil@attacker.test", account, "Feedback - VeskVoice Linux (2.0Bcc: evil@attacker.test)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contact + " / " + c.version);
        json body = {{"kind", "help"}, {"dialog_type", "shareFeedback"}, {"message", "Nice app"},
                     {"contact", c.contact}, {"context", context(c.version)}};
        testing::HttpResult r;
        const auto mails = mailsDuring([&] { r = request(body, token); }, 1);
        ASSERT_EQ(r.status, 200) << r.body;
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].headers.at("Reply-To"), c.replyTo);
        EXPECT_EQ(mails[0].headers.at("Subject"), c.subject);
        // Looks at the start of each raw header line, since the last case rightly has "Bcc" in the
        // middle of its Subject. Only a line that begins with it would be a header of its own.
        for (const auto& line : mails[0].headerLines) EXPECT_NE(line.rfind("Bcc", 0), 0u) << line;
        EXPECT_NE(mails[0].body.find("#059669"), std::string::npos);
    }
}

TEST_F(SupportTest, BadFieldsAre400sNamingTheFieldAndSendNothing) {
    const json session = signUp("bad", "Bad Fields");
    const std::string token = session["access_token"];
    const std::string other = signUp("other", "Someone Else")["access_token"];
    const std::string theirs = "feedback_images/" + uuid() + "_theirs.png";
    // Two real objects the sender does not own, one of another account and one uploaded signed
    // out. Both uploads must succeed, or the attachment cases would be refused merely because the
    // object is missing.
    ASSERT_EQ(upload(theirs, kPng, other).status, 200);
    const std::string anonymous = "feedback_images/" + uuid() + "_anon.png";
    ASSERT_EQ(upload(anonymous, kPng).status, 200);

    // The base for the cases: each replaces or adds exactly one key, so a 400 can be put down to
    // that key. It has no contact and no attachments; the cases for those add them.
    const json good = {{"kind", "help"}, {"dialog_type", "reportIssue"}, {"request_type", "issue"},
                       {"message", "Help"}, {"context", context()}};
    struct Case {
        std::string key;
        json value;
        std::string field;
    };
    // The size cases go one past the service's own constants and so follow them if they change. A
    // message of blanks counts as empty. Attachments are refused when they belong to someone else,
    // to nobody, do not exist, climb out of the bucket or are not an array. A bad value inside
    // context is reported under its dotted name.
    const std::vector<Case> cases = {
        {"kind", "spam", "kind"},
        {"message", "   \n ", "message"},
        {"message", std::string(SupportService::kMaxMessageBytes + 1, 'x'), "message"},
        {"message", 7, "message"},
        {"dialog_type", nullptr, "dialog_type"},
        {"request_type", "urgent", "request_type"},
        {"contact", "a@b.com\r\nBcc: evil@attacker.test", "contact"},
        {"contact", "someone@example.space", "contact"},
        {"contact", "not an address", "contact"},
        {"attachments", json::array({theirs}), "attachments"},
        {"attachments", json::array({anonymous}), "attachments"},
        {"attachments", json::array({"feedback_images/missing.png"}), "attachments"},
        {"attachments", json::array({"../../etc/passwd"}), "attachments"},
        {"attachments", "feedback_images/x.png", "attachments"},
        {"attachments", json(std::vector<std::string>(SupportService::kMaxAttachments + 1, theirs)), "attachments"},
        {"context", json{{"platform", 5}}, "context.platform"},
        {"context", json{{"device_id", std::string(SupportService::kMaxContextBytes + 1, 'd')}}, "context.device_id"},
        {"context", "Linux", "context"},
    };
    for (const auto& c : cases) {
        // Shortened because one of the values is a message longer than the service's limit.
        SCOPED_TRACE(c.key + " = " + c.value.dump().substr(0, 60));
        json body = good;
        body[c.key] = c.value;
        testing::HttpResult r;
        const auto mails = mailsDuring([&] { r = request(body, token); }, 0);
        EXPECT_EQ(r.status, 400) << r.body;
        // The answer must begin with the field's name and a space. The space tells "context" from
        // "context.platform", so naming the wrong level fails.
        EXPECT_EQ(parse(r)["message"].get<std::string>().rfind(c.field + " ", 0), 0u) << r.body;
        EXPECT_TRUE(mails.empty());
    }
    // The same fields wrapped in an array are refused too: the body itself has to be an object.
    EXPECT_EQ(request(json::array({good})).status, 400);
}

TEST_F(SupportTest, DeletionNamesTheTokensAccountWhateverTheRequestSays) {
    const json session = signUp("leaving", "Leaving User");
    const json bystander = signUp("bystander", "Bystander");
    const std::string uid = session["user"]["id"];
    // Every field that could name an account points to the bystander, while the token belongs to
    // the leaving user. The mail must follow the token alone.
    json body = {{"kind", "account_deletion"}, {"message", "Too many <emails>"}, {"context", context()},
                 {"uid", bystander["user"]["id"]}, {"email", bystander["user"]["email"]},
                 {"contact", bystander["user"]["email"]}};
    testing::HttpResult r;
    const auto mails = mailsDuring([&] { r = request(body, session["access_token"]); }, 1);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(mails.size(), 1u);
    const testing::MailParts& m = mails[0];
    EXPECT_EQ(m.headers.at("From"), std::string("\"VeskVoice Account Security\" <") + kMailbox + ">");
    // A help request would use the given contact here; a deletion request ignores it and keeps the
    // account's own address.
    EXPECT_EQ(m.headers.at("Reply-To"), session["user"]["email"]);
    EXPECT_EQ(m.headers.at("Subject"), "Account Deletion Request - VeskVoice Linux (1.4.2+77)");
    EXPECT_NE(m.body.find(uid), std::string::npos);
    EXPECT_NE(m.body.find("Leaving User"), std::string::npos);
    EXPECT_NE(m.body.find("Too many &lt;emails&gt;"), std::string::npos);
    EXPECT_NE(m.body.find("VeskVoice Linux Security Portal"), std::string::npos);
    EXPECT_NE(m.body.find("#dc2626"), std::string::npos);
    // Neither value may appear anywhere in the mail, not even as extra information, since whoever
    // handles it could take the wrong account for the one to delete.
    for (const std::string& theirs : {bystander["user"]["id"].get<std::string>(), bystander["user"]["email"].get<std::string>()})
        EXPECT_EQ(m.body.find(theirs), std::string::npos) << theirs;

    // Signed out, nobody's account is named.
    const auto none = mailsDuring([&] { r = request(body); }, 0);
    EXPECT_EQ(r.status, 401);
    EXPECT_TRUE(none.empty());
}

TEST_F(SupportTest, SignedOutHelpTakesItsOwnScreenshotsAndAContact) {
    const std::string shot = "feedback_images/" + uuid() + "_anon.webp";
    // The explicit length is needed because the header contains zero bytes: built from the bare
    // literal, the string would end after five characters. The 16 bytes are RIFF, four size bytes,
    // WEBP and the "VP8 " chunk name.
    const std::string webp = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + std::string(32, '\x04');
    ASSERT_EQ(upload(shot, webp).status, 200);
    // Nobody owns it, so nobody replaces it.
    testing::Headers upsert = auth();
    upsert.emplace_back("x-upsert", "true");
    // Asking to replace is forbidden (403) by either method, whereas a plain upload to a taken
    // name is a conflict (409). The comparison with webp at the end of the test also shows that
    // none of the three changed the stored bytes.
    EXPECT_EQ(http.send("POST", "/storage/v1/object/feedback/" + shot, kPng, upsert, "image/png").status, 403);
    EXPECT_EQ(http.send("PUT", "/storage/v1/object/feedback/" + shot, kPng, auth(), "image/png").status, 403);
    EXPECT_EQ(upload(shot, kPng).status, 409);

    json body = {{"kind", "help"}, {"dialog_type", "shareFeedback"}, {"message", "Signed out"},
                 {"contact", ""}, {"attachments", {shot}}, {"context", context()}};
    // Signed out there is no account address to fall back on, so an empty contact leaves nobody to
    // reply to. The same body is accepted once a contact is filled in, which shows that the
    // ownerless attachment was not the reason.
    EXPECT_EQ(request(body).status, 400) << "no account e-mail and no contact";
    body["contact"] = "visitor@example.org";
    testing::HttpResult r;
    const auto mails = mailsDuring([&] { r = request(body); }, 1);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].headers.at("Reply-To"), "visitor@example.org");
    for (const char* row : {"User UID:</td><td style=\"padding:4px 0;font-family:Menlo,Consolas,monospace;\">N/A",
                            "Name:</td><td style=\"padding:4px 0;\">App User"})
        EXPECT_NE(mails[0].body.find(row), std::string::npos) << row;
    ASSERT_EQ(mails[0].links().size(), 1u);
    EXPECT_EQ(http.get(mails[0].links()[0].substr(b.process->url().size())).body, webp);
}

TEST_F(SupportTest, OnlyImagesEnterTheFeedbackBucket) {
    const std::string token = signUp("images", "Images")["access_token"];
    // All of these go up under a .png name as image/png, so only their bytes give them away. The
    // RIFF entry has the same container start as WebP and differs from byte 8 on, so a check of
    // the first four bytes alone would let it in.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text named png", "hello, this is text"},
        {"html", "<html><script>alert(1)</script></html>"},
        {"riff that is not webp", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16)},
        {"empty", ""},
    };
    for (const auto& [what, bytes] : files) {
        // The empty string makes upload send the request signed out, so each file is tried both
        // ways and has to get the same answer.
        for (const std::string& who : {token, std::string()}) {
            const auto r = upload("feedback_images/" + uuid() + "_x.png", bytes, who);
            EXPECT_EQ(r.status, 415) << what << (who.empty() ? " signed out" : " signed in");
        }
    }
    // The signature is enough, since none of these are complete images, and it need not agree with
    // the name or the declared type: the JPEG is accepted as a .png.
    for (const std::string& bytes : {std::string("BM") + "bitmap", std::string("GIF87a") + "gif", kJpeg, kPng})
        EXPECT_EQ(upload("feedback_images/" + uuid() + "_ok.png", bytes, token).status, 200) << bytes.substr(0, 4);
}

TEST(SupportLimits, SignedOutRequestsAndUploadsRunOutPerAddress) {
    // Needs a backend of its own, as the shared one has its limit raised out of reach. The window
    // of an hour keeps the count from starting over during the test, and with the proxy trusted
    // each request can pick its client address through X-Forwarded-For.
    SupportBackend limited({"--rate-limit", "3", "--rate-limit-window", "3600", "--trust-proxy"});
    testing::HttpClient http(limited.process->url());
    const json body = {{"kind", "help"}, {"dialog_type", "shareFeedback"}, {"message", "again"},
                       {"contact", "visitor@example.org"}, {"context", context()}};
    auto send = [&](const std::string& address) {
        return http.send("POST", "/functions/v1/send-support-request", body.dump(),
                         {{"apikey", limited.process->anonKey()}, {"X-Forwarded-For", address}});
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send("10.9.0.1").status, 200) << i;
    const auto r = send("10.9.0.1");
    EXPECT_EQ(r.status, 429);
    EXPECT_FALSE(r.header("Retry-After").empty());
    // Three mails for four requests: the refused one sent nothing. This has to come before the
    // request from the second address, which sends a mail of its own.
    EXPECT_EQ(limited.relay.mails(3).size(), 3u);
    EXPECT_EQ(send("10.9.0.2").status, 200);

    // Uses a third address, so the support requests above cannot have used up any of its
    // allowance.
    auto put = [&](const std::string& address) {
        return http.send("POST", "/storage/v1/object/feedback/feedback_images/" + uuid() + "_x.png", kPng,
                         {{"apikey", limited.process->anonKey()}, {"X-Forwarded-For", address}}, "image/png");
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(put("10.9.0.3").status, 200) << i;
    EXPECT_EQ(put("10.9.0.3").status, 429);
}

// Uploads count an hour per address (and account) by number and by bytes, and the bucket has a
// total: past any of them nothing is stored.
TEST(SupportLimits, UploadsRunOutByCountBytesAndTheBucketsTotal) {
    testing::BackendOptions options;
    options.database = "upload_quotas"; // a bucket of its own
    options.args = {"--upload-limit", "2", "--upload-bytes-limit", "4096", "--feedback-bucket-bytes", "8000",
                    "--trust-proxy", "--autoconfirm"};
    auto limited = testing::BackendProcess::start(cluster(), options);
    testing::HttpClient http(limited->url());
    auto put = [&](const std::string& address, const std::string& bytes) {
        return http.send("POST", "/storage/v1/object/feedback/feedback_images/" + uuid() + "_q.png", bytes,
                         {{"apikey", limited->anonKey()}, {"X-Forwarded-For", address}}, "image/png");
    };
    // Padded to exactly 3000 bytes: one fits the 4096 bytes an address may send, while two make
    // 6000 and do not.
    const std::string large = kPng + std::string(3000 - kPng.size(), '\x04');
    // The bytes are held by reference, so whatever a step names must outlive the list; kPng and
    // large both do.
    struct Step {
        std::string address;
        const std::string& bytes;
        int status;
    };
    // The order matters, because the bucket fills up from step to step. Two small files and two
    // large ones make 144 + 6000 = 6144 bytes; a third large one would reach 9144, past 8000, and
    // gets 507 although its address has sent nothing yet. The 72 bytes tried afterwards still fit.
    const std::vector<Step> steps = {
        {"10.8.0.1", kPng, 200}, {"10.8.0.1", kPng, 200}, {"10.8.0.1", kPng, 429},   // by count
        {"10.8.0.2", large, 200}, {"10.8.0.2", large, 429},                          // by bytes
        {"10.8.0.3", large, 200}, {"10.8.0.4", large, 507},                          // the bucket's total
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto r = put(steps[i].address, steps[i].bytes);
        EXPECT_EQ(r.status, steps[i].status) << i << " " << r.body;
        if (r.status == 429) EXPECT_FALSE(r.header("Retry-After").empty()) << i;
    }
    // A smaller object still fits.
    EXPECT_EQ(put("10.8.0.5", kPng).status, 200);

    // One account from several addresses runs out at its own count; the last address has uploads
    // left of its own.
    const auto signedUp = http.send("POST", "/auth/v1/signup",
                                    json{{"email", uniqueEmail("uploader")}, {"password", "uploader-1"}}.dump(),
                                    {{"apikey", limited->anonKey()}, {"X-Forwarded-For", "10.8.1.9"}});
    ASSERT_EQ(signedUp.status, 200) << signedUp.body;
    const std::string token = parse(signedUp)["access_token"];
    // Three of these are only 216 bytes and the bucket has room, so the refusal of the third can
    // only come from the account's count of 2. Each call uses a new address to keep the count per
    // address out of it.
    auto putAs = [&](const std::string& address) {
        return http.send("POST", "/storage/v1/object/feedback/feedback_images/" + uuid() + "_a.png", kPng,
                         {{"apikey", limited->anonKey()}, {"Authorization", "Bearer " + token},
                          {"X-Forwarded-For", address}},
                         "image/png");
    };
    EXPECT_EQ(putAs("10.8.1.1").status, 200);
    EXPECT_EQ(putAs("10.8.1.2").status, 200);
    const auto refused = putAs("10.8.1.3");
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_FALSE(refused.header("Retry-After").empty());
    EXPECT_EQ(put("10.8.1.3", kPng).status, 200);
}

// The files of upload bodies still arriving (or left behind), with their sizes.
std::vector<std::uintmax_t> incoming(const testing::BackendProcess& b) {
    std::vector<std::uintmax_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(b.dataDir() + "/storage/.incoming", ec))
        out.push_back(e.file_size(ec));
    return out;
}

// Polls until done says so; ten seconds stands for "never".
template <class F> bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Writes only the head of a signed-out upload, so that a test can decide when, and whether, the
// body follows. The framing must bring its own line end; the last CRLF here is the blank line that
// closes the head.
std::string uploadHead(const testing::BackendProcess& b, const std::string& name, const std::string& framing) {
    return "POST /storage/v1/object/feedback/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + b.anonKey()
           + "\r\nContent-Type: image/png\r\n" + framing + "\r\n";
}

// An upload's body goes to a file as it arrives; one refused or cut short leaves neither file nor record.
TEST(SupportLimits, UploadBodiesGoToAFileAndNothingIsLeftOfARefusedOrCutOne) {
    testing::BackendOptions options;
    options.database = "upload_spool";
    options.args = {"--upload-bytes-limit", "2000000", "--rate-limit", "100000"};
    auto b = testing::BackendProcess::start(cluster(), options);
    // Joins the record count and the state of the file into one text, such as "1 file" or "0 no
    // file", so a single comparison catches a record without its file as well as a file without
    // its record.
    const auto stored = [&](const std::string& name) {
        return cluster().query("upload_spool", "SELECT count(*) FROM storage.objects WHERE name = '" + name + "'")
                   .value_or("?")
               + (std::filesystem::exists(b->dataDir() + "/storage/feedback/" + name) ? " file" : " no file");
    };
    const std::string big = kPng + std::string(1'500'000, '\x05');

    // Cut: half the body is on disk already, and goes when the connection does. (From an address
    // of its own: its declared length counted against its limits at its head.)
    {
        HttpConnection cut("127.0.0.1", b->port(), 10, "127.0.7.2");
        ASSERT_TRUE(cut.sendRaw(uploadHead(*b, "cut.png", "Content-Length: " + std::to_string(big.size()) + "\r\n")
                                + big.substr(0, 750'000)));
        // Waits for the exact body bytes sent, without the head, before closing. Closing sooner
        // could end the connection before the server had written anything, and the cleanup would
        // then go untested.
        EXPECT_TRUE(eventually([&] {
            const auto files = incoming(*b);
            return files.size() == 1 && files[0] == 750'000;
        }));
        cut.close();
        EXPECT_TRUE(eventually([&] { return incoming(*b).empty(); }));
        EXPECT_EQ(stored("cut.png"), "0 no file");
    }

    testing::HttpClient http(b->url());
    const testing::Headers key = {{"apikey", b->anonKey()}};
    // Refused after the body came: not an image; then past the bytes an hour. (A refused body's
    // file goes with the request, which may end just after its answer.)
    EXPECT_EQ(http.send("POST", "/storage/v1/object/feedback/text.png", "plain text" + std::string(100'000, 't'), key, "image/png").status, 415);
    EXPECT_TRUE(eventually([&] { return incoming(*b).empty(); }));
    EXPECT_EQ(stored("text.png"), "0 no file");
    // 1,500,072 bytes fit the limit of 2,000,000, but a second file of that size would bring the
    // address to 3,000,144. The first one stays stored and is read back below, to show that the
    // refusals after it did no harm.
    EXPECT_EQ(http.send("POST", "/storage/v1/object/feedback/first.png", big, key, "image/png").status, 200);
    EXPECT_EQ(http.send("POST", "/storage/v1/object/feedback/second.png", big, key, "image/png").status, 429);
    EXPECT_TRUE(eventually([&] { return incoming(*b).empty(); }));
    EXPECT_EQ(stored("second.png"), "0 no file");
    // Past the limit, the next one is refused at its head: none of its body is sent.
    HttpConnection over("127.0.0.1", b->port(), 10);
    ASSERT_TRUE(over.sendRaw(uploadHead(*b, "third.png", "Content-Length: 1500000\r\n")));
    // The answer has to arrive although no body byte was sent; a server that waited for the
    // announced body first would run this read into its timeout.
    const auto refusedAtHead = over.read();
    ASSERT_TRUE(refusedAtHead) << "timed out: " << over.timedOut();
    EXPECT_EQ(refusedAtHead->status, 429);
    EXPECT_EQ(stored("first.png"), "1 file");
    EXPECT_EQ(http.get("/storage/v1/object/public/feedback/first.png").body, big);

    // Chunked, from another address: the object is the body without its framing.
    HttpConnection chunked("127.0.0.1", b->port(), 10, "127.0.7.1");
    std::string chunks;
    // Gives 15 chunks of 100,000 bytes, each headed "186a0", and a last one of 72 bytes headed
    // "48", as chunk sizes are written in hex. If any of this framing got into the object, the
    // comparison with big would fail.
    for (std::size_t at = 0; at < big.size(); at += 100'000) {
        const std::string slice = big.substr(at, 100'000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", slice.size());
        chunks += size + slice + "\r\n";
    }
    ASSERT_TRUE(chunked.sendRaw(uploadHead(*b, "chunked.png", "Transfer-Encoding: chunked\r\n") + chunks + "0\r\n\r\n"));
    const auto r = chunked.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(http.get("/storage/v1/object/public/feedback/chunked.png").body, big);
    // Not polled, unlike after a refusal: once a stored upload is answered, its temporary file
    // must already be gone.
    EXPECT_TRUE(incoming(*b).empty());
}

// An upload's bytes reach its file whole and in order, however its framing and the pauses of its
// sender cut them up.
TEST(SupportLimits, UploadsArriveWholeAndInOrderWhateverTheirFramingAndPauses) {
    testing::BackendOptions options;
    options.database = "upload_order";
    options.args = {"--rate-limit", "100000"};
    auto b = testing::BackendProcess::start(cluster(), options);
    std::string body = kPng;
    // Fills the body up to 700,000 bytes with the top byte of a wrapping 32-bit product: 0x00,
    // 0x9E, 0x3C and so on. Uniform filler would hide a block that was lost and replaced, repeated
    // or swapped; with these varied bytes it shows up in the comparison.
    for (std::uint32_t i = 0; body.size() < 700'000; ++i) body += static_cast<char>((i * 2654435761u) >> 24);
    std::string chunks;
    // Nine chunks of 70,001 bytes and one of 69,991. The odd size keeps chunk borders from lining
    // up with the pieces the sender pauses between.
    for (std::size_t at = 0; at < body.size(); at += 70'001) {
        const std::string slice = body.substr(at, 70'001);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", slice.size());
        chunks += size + slice + "\r\n";
    }
    chunks += "0\r\n\r\n";
    struct Case {
        const char* name;
        bool chunked;
        std::size_t segment; // sent this many bytes at a time, a pause between; 0: at once
    };
    testing::HttpClient http(b->url());
    for (const Case& c : {Case{"length-at-once", false, 0}, Case{"length-paused", false, 65'537},
                          Case{"chunked-paused", true, 7'919}}) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".png";
        // Head and body form one string before it is cut, so the first piece carries the end of
        // the head together with the start of the body, and later cuts fall wherever the segment
        // size puts them, regardless of chunk borders.
        const std::string bytes =
            uploadHead(*b, name, c.chunked ? "Transfer-Encoding: chunked\r\n"
                                           : "Content-Length: " + std::to_string(body.size()) + "\r\n")
            + (c.chunked ? chunks : body);
        HttpConnection upload("127.0.0.1", b->port(), 10);
        // A segment of 0 becomes the full length, so the loop runs once; used as the step itself,
        // 0 would never advance.
        const std::size_t step = c.segment ? c.segment : bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            ASSERT_TRUE(upload.sendRaw(bytes.substr(at, step)));
            if (c.segment) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto r = upload.read();
        ASSERT_TRUE(r) << "timed out: " << upload.timedOut();
        EXPECT_EQ(r->status, 200) << r->body;
        const std::string stored = http.get("/storage/v1/object/public/feedback/" + name).body;
        EXPECT_EQ(stored.size(), body.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 700,000
        // bytes.
        EXPECT_TRUE(stored == body);
    }
    EXPECT_TRUE(incoming(*b).empty());
}

// An upload in flight holds its size against the bucket's total: two that each fit cannot pass
// it together.
TEST(SupportLimits, UploadsInFlightHoldTheirSizeAgainstTheBucketsTotal) {
    testing::BackendOptions options;
    options.database = "upload_held";
    options.args = {"--feedback-bucket-bytes", "8000", "--rate-limit", "100000"};
    auto b = testing::BackendProcess::start(cluster(), options);
    const std::string body = kPng + std::string(5000 - kPng.size(), '\x06');
    HttpConnection first("127.0.0.1", b->port(), 10);
    // Only 100 bytes are sent but 5000 are declared. The second upload is refused on account of
    // the declared size, as 5000 + 5000 passes 8000 while 100 + 5000 would not.
    ASSERT_TRUE(first.sendRaw(uploadHead(*b, "held.png", "Content-Length: 5000\r\n") + body.substr(0, 100)));
    // The second upload may only start once the server has taken up the first; otherwise the two
    // could be handled in the other order.
    ASSERT_TRUE(eventually([&] { return incoming(*b).size() == 1; }));

    testing::HttpClient http(b->url());
    const testing::Headers key = {{"apikey", b->anonKey()}};
    const auto second = http.send("POST", "/storage/v1/object/feedback/second.png", body, key, "image/png");
    EXPECT_EQ(second.status, 507) << second.body;
    EXPECT_EQ(incoming(*b).size(), 1u); // refused at its head: no file of its own
    ASSERT_TRUE(first.sendRaw(body.substr(100)));
    const auto done = first.read();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200) << done->body;
    const std::string small = kPng + std::string(2000 - kPng.size(), '\x07');
    // 5000 + 2000 = 7000 fits, which also shows that the first upload's hold ended when it was
    // stored: counted twice, it would make 12,000. The next 2000 would reach 9000 and are refused.
    EXPECT_EQ(http.send("POST", "/storage/v1/object/feedback/third.png", small, key, "image/png").status, 200);
    EXPECT_EQ(http.send("POST", "/storage/v1/object/feedback/fourth.png", small, key, "image/png").status, 507);
    EXPECT_EQ(cluster().query("upload_held", "SELECT sum(size) FROM storage.objects WHERE bucket = 'feedback'"), "7000");
}

// The request is complete and would be accepted with a mailbox configured, so the 503 comes from
// the setup and not from a field. The code in the answer lets a client tell this case from other
// failures.
TEST(SupportLimits, WithoutASupportMailboxRequestsAre503) {
    Api api;
    const auto r = api.call("POST", "/functions/v1/send-support-request",
                            {{"kind", "help"}, {"dialog_type", "shareFeedback"}, {"message", "hi"},
                             {"contact", "a@example.org"}, {"context", context()}});
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(parse(r)["code"], "support_unavailable");
}

} // namespace
} // namespace vesk::backend::test
