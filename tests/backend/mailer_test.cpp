// The mailer in-process against the relay double: which sessions carry mail, bounded replies, and
// header text a reader sees as it was meant.
#include "backend/src/clock.h"
#include "backend/src/config.h"
#include "backend/src/crypto.h"
#include "backend/src/mailer.h"

#include "support/smtp/fake_smtp_relay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vesk::backend {
namespace {

using testing::FakeSmtpRelay;
using testing::MailParts;
using testing::RelayOptions;
using Tls = RelayOptions::Tls;

// The clock counts microseconds, so this is second 1,700,000,000 and stays there unless a test
// moves it.
const FakeClock kClock(1'700'000'000'000'000);

// The mailer runs in-process here; the service ignores SIGPIPE in its main, so a relay that hangs
// up mid-handshake must end the send, not the test binary.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// What one send left behind: the mailer's own verdict beside what the relay saw, so a test can
// hold the two against each other.
struct Relayed {
    bool sent = false;
    std::vector<testing::RelayedMail> mails;
    std::vector<std::string> commands;
};

// One confirmation mail through a relay made with `relay`, the mailer set up by `setUp`.
template <typename SetUp>
Relayed sendThrough(const RelayOptions& relayOptions, SetUp setUp) {
    crypto::initialize();
    // The relay comes first because the settings need its port and perhaps its CA file; the Mailer
    // comes last, once setUp has finished with the Config.
    FakeSmtpRelay relay(relayOptions);
    Config c;
    c.smtpHost = "127.0.0.1";
    c.smtpPort = relay.port();
    setUp(c, relay);
    Mailer mailer(c, kClock);
    Relayed r;
    r.sent = mailer.send("reader@example.test", "Confirm your VeskVoice account", "Open this link.\n");
    // The number of mails asked for follows the verdict: one after a success, none after a
    // failure.
    r.mails = relay.mails(r.sent ? 1 : 0, 2000);
    r.commands = relay.commands();
    return r;
}

// The relay reached by a name that is not loopback, which is what a deployment's relay is.
void byName(Config& c, const FakeSmtpRelay& relay) {
    // The name is what the certificate is held against, while smtpConnectTo takes the connection
    // to the local relay, so the name never has to resolve.
    c.smtpHost = "relay.vesk.test";
    c.smtpConnectTo = "127.0.0.1";
    c.smtpCaFile = relay.caFile();
}

TEST(BackendMailer, MailGoesOutOnlyOverTheSessionTheRelaysPlaceCallsFor) {
    RelayOptions plain;
    RelayOptions startTlsAuth;
    startTlsAuth.tls = Tls::StartTls;
    startTlsAuth.user = "vesk";
    startTlsAuth.password = "relay-secret";
    RelayOptions implicitTls;
    implicitTls.tls = Tls::Implicit;
    RelayOptions plainAuth = plain;
    plainAuth.user = "vesk";
    plainAuth.password = "relay-secret";
    RelayOptions otherName = startTlsAuth;
    // Everything but the certificate's name is as in the STARTTLS row that succeeds, so only the
    // name can explain the failure.
    otherName.certificateNames = "DNS:other.vesk.test";
    // The returned function keeps its own copy of the password, since it runs long after the call
    // that made it.
    const auto login = [](const std::string& password) {
        return [password](Config& c, const FakeSmtpRelay& relay) {
            byName(c, relay);
            c.smtpUser = "vesk";
            c.smtpPassword = password;
        };
    };
    // overTls and user are compared only when sent is true; in the failing rows they are
    // placeholders.
    struct Case {
        const char* name;
        RelayOptions relay;
        std::function<void(Config&, const FakeSmtpRelay&)> setUp;
        bool sent;
        bool overTls;
        const char* user;
    };
    const std::vector<Case> cases = {
        {"a plain relay on loopback", plain, [](Config&, const FakeSmtpRelay&) {}, true, false, ""},
        {"AUTH to a loopback relay", plainAuth,
         [](Config& c, const FakeSmtpRelay&) { c.smtpUser = "vesk", c.smtpPassword = "relay-secret"; }, true, false,
         "vesk"},
        {"STARTTLS and AUTH by name", startTlsAuth, login("relay-secret"), true, true, "vesk"},
        {"implicit TLS by name", implicitTls,
         [](Config& c, const FakeSmtpRelay& relay) { byName(c, relay), c.smtpImplicitTls = true; }, true, true, ""},
        {"a plain relay by name", plain, login("relay-secret"), false, false, ""},
        {"a relay whose authority is not trusted", startTlsAuth,
         [&](Config& c, const FakeSmtpRelay& relay) { login("relay-secret")(c, relay), c.smtpCaFile.clear(); }, false,
         false, ""},
        {"a certificate for another name", otherName, login("relay-secret"), false, false, ""},
        {"a wrong password", startTlsAuth, login("not-the-secret"), false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = sendThrough(c.relay, c.setUp);
        EXPECT_EQ(r.sent, c.sent);
        // Fatal on a mismatch, because the checks below index the first mail.
        ASSERT_EQ(r.mails.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(r.mails[0].overTls, c.overTls);
            EXPECT_EQ(r.mails[0].user, c.user);
            EXPECT_EQ(r.mails[0].to, std::vector<std::string>{"<reader@example.test>"});
            EXPECT_EQ(MailParts::of(r.mails[0]).headers.at("Subject"), "Confirm your VeskVoice account");
        }
        // Off loopback nothing, a password least of all, goes out before TLS.
        if (std::string(c.name).find("loopback") == std::string::npos) {
            // The STARTTLS row signs in and delivers its mail, yet may show no AUTH or MAIL here:
            // the list is of what reached the relay in the clear.
            for (const auto& command : r.commands) {
                EXPECT_FALSE(command.rfind("AUTH", 0) == 0 || command.rfind("MAIL", 0) == 0) << command;
            }
        }
    }
}

// The same plain loopback relay delivers in the test above, so the padding of 4,194,304 in its
// EHLO reply is the one thing that can make this send fail.
TEST(BackendMailer, AnEndlessRelayReplyEndsTheSession) {
    RelayOptions chatty;
    chatty.ehloPadding = 4 * 1024 * 1024;
    const auto r = sendThrough(chatty, [](Config&, const FakeSmtpRelay&) {});
    EXPECT_FALSE(r.sent);
    EXPECT_TRUE(r.mails.empty());
}

// A mail folder of this process's own, emptied before and after use. It is only named here, not
// created, so the mailer has to make it when it delivers. The process id keeps test binaries
// running side by side apart.
struct Outbox {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesk-mailer-" + std::to_string(::getpid()));
    Outbox() { std::filesystem::remove_all(dir); }
    ~Outbox() { std::filesystem::remove_all(dir); }
    // Returns the bytes of the single mail in the folder. With no file the count check fails first
    // and at(0) then throws, so a missing mail cannot pass for an empty one.
    std::string only() const {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
        EXPECT_EQ(files.size(), 1u);
        std::ifstream in(files.at(0), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The raw lines of one header, its folded lines included.
std::vector<std::string> rawHeader(const std::string& mail, const std::string& name) {
    // Works on the text before the first blank line, so a body line that looks like a header is
    // not picked up. A line starting with a space or tab leaves `inside` as it was: after
    // "Subject: a" the line " b" is kept, and "From: c" ends the run.
    std::vector<std::string> out;
    std::istringstream in(mail.substr(0, mail.find("\r\n\r\n")));
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The colon keeps a longer header name with the same beginning from matching; case has to
        // match too.
        if (line.rfind(name + ":", 0) == 0) inside = true;
        else if (line.empty() || (line[0] != ' ' && line[0] != '\t')) inside = false;
        if (inside) out.push_back(line);
    }
    return out;
}

TEST(BackendMailer, HeaderTextGoesOutAsShortEncodedWordsOfWholeCharacters) {
    crypto::initialize();
    // The trailing space matters: the text is used twice in a row, and the space between the
    // halves has to survive encoding and folding.
    const std::string umlauts = "Überprüfung deiner Anfrage für die Löschung – bitte bestätigen ";
    struct Case {
        std::string subject;
        std::string fromName;
        bool encoded;
    };
    const std::vector<Case> cases = {
        {"Feedback - VeskVoice Linux (2.0)", "Ann Example", false},
        {umlauts + umlauts + "🎙️🎙️🎙️ ok", "Zoë Ølberg-Łukasiewicz Ängström-Müller Ünal Çelik Édouard Ñúñez", true},
        {"日本語のテキストはとても長いのでいくつかの単語に分けなければなりません。日本語のテキスト", "名前", true},
        // What reads as an encoded word in a request value is text, never markup of ours.
        {"Feedback - VeskVoice =?UTF-8?B?RXZpbCBTdWJqZWN0?= (2.0)", "=?UTF-8?B?QWRtaW4=?=", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        Outbox outbox;
        Config config;
        // With an outbox folder set, deliver writes the mail to a file there, so no relay is
        // needed.
        config.outboxDir = outbox.dir.string();
        Mailer mailer(config, kClock);
        MailMessage m;
        m.to = "reader@example.test";
        m.subject = c.subject;
        m.htmlBody = "<p>Hello</p>";
        m.fromName = c.fromName;
        m.fromAddress = "support@vesk.test";
        ASSERT_TRUE(mailer.deliver(m));
        const std::string mail = outbox.only();
        const auto parts = MailParts::of(mail);
        EXPECT_EQ(parts.text("Subject"), c.subject);
        // The header as sent equals the subject only if it went out unencoded, which is right for
        // plain ASCII without encoded-word markup.
        EXPECT_EQ(parts.headers.at("Subject") != c.subject, c.encoded);
        const std::string from = parts.text("From");
        EXPECT_EQ(from.substr(0, from.find(" <")), c.encoded ? c.fromName : "\"" + c.fromName + "\"");
        EXPECT_EQ(from.substr(from.find(" <")), " <support@vesk.test>");
        // The length limits hold for lines as they are sent, so they are measured on the raw
        // folded lines and not on the joined text.
        for (const std::string header : {"Subject", "From"}) {
            for (const auto& line : rawHeader(mail, header)) {
                EXPECT_LE(line.size(), 76u) << line;
                // The opening mark is 10 characters long, hence the 10 in the offsets below.
                // Base64 has no question mark, so the next "?=" closes this same word.
                for (auto at = line.find("=?UTF-8?B?"); at != std::string::npos; at = line.find("=?UTF-8?B?", at + 1)) {
                    const auto end = line.find("?=", at + 10);
                    ASSERT_NE(end, std::string::npos) << line;
                    EXPECT_LE(end + 2 - at, 75u) << line;
                    // Each word must decode by itself. If a character were split between two
                    // words, the second would begin with a UTF-8 continuation byte, whose top bits
                    // are 10, which is the 0x80 ruled out below.
                    const auto bytes = crypto::base64Decode(line.substr(at + 10, end - at - 10));
                    ASSERT_TRUE(bytes) << line;
                    // Whole characters: no word starts inside one.
                    EXPECT_NE(static_cast<unsigned char>((*bytes)[0]) & 0xC0, 0x80u) << line;
                }
            }
        }
    }
}

} // namespace
} // namespace vesk::backend
