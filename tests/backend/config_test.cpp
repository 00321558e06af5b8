/*
 * Drives the backend's configuration parser with made-up argument lists and environment maps, and
 * checks either the resulting config or the error text. Most cases go through one local helper
 * that fills in a program name and a signing secret, so a case states only the settings it is
 * about. A result carries an optional config and an error string: success is read from the config,
 * failure from a fragment of the error. The cases on provider secrets and the relay password also
 * write small files under /tmp, which must exist before the parse and are removed afterwards.
 */
#include "backend/src/config.h"
#include "backend/src/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vesk::backend {
namespace {

// The environment is a plain map handed to parseConfig, so a case can set variables without
// touching the process's own. The argument vector is taken by value because the program name is
// put in front of it; it has no closing null pointer, so its length is the only bound.
ConfigResult parse(std::vector<const char*> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "vesk-backend");
    // Forty bytes clears the 32-byte minimum. A secret the case supplies is kept, which is how the
    // "short" one below reaches the parser.
    if (!env.count("VESK_JWT_SECRET")) env["VESK_JWT_SECRET"] = std::string(40, 's');
    return parseConfig(static_cast<int>(args.size()), args.data(), env);
}

TEST(BackendConfig, EveryDatabaseUrlGetsAConnectTimeout) {
    // The separator depends on what is already there: "?" for a URL without a query, "&" after an
    // existing parameter, nothing after a bare "?", a space in the key=value form, and nothing for
    // an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgresql://u@127.0.0.1:5432/vesk", "postgresql://u@127.0.0.1:5432/vesk?connect_timeout=5"},
        {"postgres://h/db?sslmode=disable", "postgres://h/db?sslmode=disable&connect_timeout=5"},
        {"postgresql://h/db?", "postgresql://h/db?connect_timeout=5"},
        {"host=/tmp dbname=vesk", "host=/tmp dbname=vesk connect_timeout=5"},
        {"", "connect_timeout=5"},
        // One the operator chose stays.
        {"postgresql://h/db?connect_timeout=30", "postgresql://h/db?connect_timeout=30"},
        {"host=h connect_timeout=1", "host=h connect_timeout=1"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(withConnectTimeout(url, 5), expected) << url;
}

TEST(BackendConfig, FlagsOverrideTheEnvironment) {
    // Both spellings of a flag are covered, value as the next argument and value after "=".
    const auto r = parse({"--listen", "127.0.0.1:6000", "--data-dir=/tmp/x", "--rate-limit", "5"},
                         {{"VESK_DATABASE_URL", "postgresql://db/x"},
                          {"VESK_LISTEN", "0.0.0.0:1"},
                          {"VESK_RATE_LIMIT", "9"},
                          {"VESK_AI_KEY_GROQ_API_KEY", "gsk"},
                          {"VESK_APP_CONFIG_RESEND_API_KEY", "re"}});
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->listenPort, 6000);
    // Neither source sets a public URL, so it is derived from the listen address that won, the
    // flag's port 6000 and not the environment's port 1.
    EXPECT_EQ(r.config->publicUrl, "http://127.0.0.1:6000");
    EXPECT_EQ(r.config->rateLimit, 5);
    EXPECT_EQ(r.config->outboxDir, "/tmp/x/outbox");
    // The key is what follows VESK_AI_KEY_, in lower case; VESK_APP_CONFIG_ works the same way.
    EXPECT_EQ(r.config->aiKeys.at("groq_api_key"), "gsk");
    EXPECT_EQ(r.config->appConfig.at("resend_api_key"), "re");
}

TEST(BackendConfig, BadConfigurationIsOneClearLine) {
    // Enough for a valid configuration together with the helper's secret, so each case using it
    // fails for its one bad flag alone.
    const std::map<std::string, std::string> db = {{"VESK_DATABASE_URL", "postgresql://db/x"},
                                                   {"VESK_DATA_DIR", "/tmp/x"}};
    struct Case {
        std::vector<const char*> args;
        std::map<std::string, std::string> env;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, db, "unknown flag --bogus"},
        {{"--listen", "nowhere"}, db, "--listen: expects HOST:PORT"},
        {{"--rate-limit", "-1"}, db, "--rate-limit: expects a whole number"},
        {{"--threads"}, db, "--threads needs a value"},
        {{"--autoconfirm=yes"}, db, "--autoconfirm takes no value"},
        {{}, {{"VESK_DATA_DIR", "/tmp/x"}}, "no database"},
        {{}, {{"VESK_DATABASE_URL", "x"}}, "no data folder"},
        {{},
         {{"VESK_JWT_SECRET", "short"}, {"VESK_DATABASE_URL", "x"}, {"VESK_DATA_DIR", "/tmp/x"}},
         "at least 32 bytes"},
        {{"--oidc-config", "/nonexistent.json"}, db, "cannot read /nonexistent.json"},
        // The mailbox stands in headers and SMTP commands: one plain address only.
        {{"--support-email", "help@vesk.test\r\nBcc: x@y.test"}, db, "--support-email: expects a plain address"},
        {{"--support-email", "Support <help@vesk.test>"}, db, "--support-email: expects a plain address"},
        {{"--support-email", "a@b.test,c@d.test"}, db, "--support-email: expects a plain address"},
        {{"--support-email", "nobody"}, db, "--support-email: expects a plain address"},
    };
    for (const auto& c : cases) {
        const auto r = parse(c.args, c.env);
        EXPECT_FALSE(r.config) << c.says;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        // The address with "\r\n" in it matters here: a message that echoed the value raw would
        // span two lines.
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

TEST(BackendConfig, ProviderSecretsComeFromTheEnvironment) {
    const std::string file = "/tmp/vesk-config-test-" + std::to_string(::getpid()) + ".json";
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the parser opens it. The JSON holds the name of a variable, not the secret.
    std::ofstream(file) << R"({"google": {"client_id": "cid", "client_secret_env": "GOOGLE_SECRET"}})";
    const std::map<std::string, std::string> env = {{"VESK_DATABASE_URL", "x"}, {"VESK_DATA_DIR", "/tmp/x"}};
    auto r = parse({"--oidc-config", file.c_str()}, env);
    EXPECT_NE(r.error.find("GOOGLE_SECRET is not set"), std::string::npos) << r.error;
    auto withSecret = env;
    withSecret["GOOGLE_SECRET"] = "gs";
    r = parse({"--oidc-config", file.c_str()}, withSecret);
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->providers.at(0).clientSecret, "gs");
    // The file gives no issuer; it follows from the provider being "google".
    EXPECT_EQ(r.config->providers.at(0).issuer, "https://accounts.google.com");
    std::remove(file.c_str());
}

TEST(BackendConfig, TheRelayIsAUrlOrHostAndPortWithItsPasswordInAPrivateFile) {
    const std::map<std::string, std::string> env = {{"VESK_DATABASE_URL", "x"}, {"VESK_DATA_DIR", "/tmp/x"}};
    struct Case {
        const char* relay;
        std::string host;
        int port;
        bool implicitTls;
    };
    // Without a port, a bare host gets 25 and smtps gets 465 with TLS from the start. IPv6
    // brackets are dropped from the host, and a lone trailing slash is accepted.
    const std::vector<Case> good = {
        {"127.0.0.1:2525", "127.0.0.1", 2525, false},
        {"smtp.example.com", "smtp.example.com", 25, false},
        {"smtp://smtp.example.com:587", "smtp.example.com", 587, false},
        {"smtps://smtp.example.com", "smtp.example.com", 465, true},
        {"smtp://[::1]:2525/", "::1", 2525, false},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.relay);
        const auto r = parse({"--smtp", c.relay}, env);
        ASSERT_TRUE(r.config) << r.error;
        EXPECT_EQ(r.config->smtpHost, c.host);
        EXPECT_EQ(r.config->smtpPort, c.port);
        EXPECT_EQ(r.config->smtpImplicitTls, c.implicitTls);
    }
    // A password in the URL would stand in the process list.
    for (const char* bad : {"smtp://user:pw@smtp.example.com", "http://smtp.example.com", "smtp://host/x",
                            "smtp://host:0", "smtp://:25"}) {
        EXPECT_FALSE(parse({"--smtp", bad}, env).config) << bad;
    }

    const std::string file = "/tmp/vesk-relay-password-" + std::to_string(::getpid());
    // The line end is deliberate: the password is expected back without it.
    std::ofstream(file) << "relay-secret\n";
    ::chmod(file.c_str(), 0644);
    // Mode 0644 lets others read the file, which is refused; 0640, with group access only, is
    // accepted below.
    auto r = parse({"--smtp", "smtp.example.com", "--smtp-user", "vesk", "--smtp-password-file", file.c_str()}, env);
    EXPECT_FALSE(r.config);
    EXPECT_NE(r.error.find("open to everyone"), std::string::npos) << r.error;
    ::chmod(file.c_str(), 0640);
    r = parse({"--smtp", "smtp.example.com", "--smtp-user", "vesk", "--smtp-password-file", file.c_str()}, env);
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->smtpUser, "vesk");
    EXPECT_EQ(r.config->smtpPassword, "relay-secret");
    std::remove(file.c_str());
    auto withPassword = env;
    withPassword["VESK_SMTP_PASSWORD"] = "from-env";
    r = parse({"--smtp-user", "vesk"}, withPassword);
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->smtpPassword, "from-env");
    // A user name with no password from either source is refused.
    EXPECT_FALSE(parse({"--smtp-user", "vesk"}, env).config);
}

TEST(BackendConfig, HelpListsEveryFlag) {
    const std::string help = helpText();
    // This list is kept by hand, so a new flag is checked only once it is added here.
    for (const char* flag : {"--listen", "--database-url", "--jwt-secret-file", "--data-dir", "--smtp", "--smtp-user", "--smtp-password-file", "--smtp-ca-file", "--support-email", "--oidc-config",
                             "--ai-routing", "--rate-limit", "--refresh-reuse-interval", "--print-anon-key"}) {
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
    }
}

} // namespace
} // namespace vesk::backend
