#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::backend {

// One OpenID Connect provider for browser sign-in ("google", "apple", ...).
struct OidcProvider {
    std::string name;
    std::string issuer;
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string clientId;
    std::string clientSecret;
    std::string scopes = "openid email profile";
    // "form_post" for providers that post the answer back (Apple asks for it with name and e-mail scopes).
    std::string responseMode;
};

struct Config {
    std::string listenHost = "127.0.0.1";
    int listenPort = 54321;
    std::string publicUrl; // defaults to http://<listen>
    std::string databaseUrl;
    std::string jwtSecret;
    std::string dataDir;
    std::string outboxDir; // defaults to <data>/outbox
    std::string smtpHost; // empty: mail goes to the outbox
    int smtpPort = 25;
    bool smtpImplicitTls = false; // smtps://; else STARTTLS, required unless the relay is on loopback
    std::string smtpUser;         // set: AUTH with smtpPassword
    std::string smtpPassword;
    std::string smtpCaFile; // authorities for the relay's certificate; empty: the system's
    // Where to reach the relay instead of its name, which its certificate must still carry (tests).
    std::string smtpConnectTo;
    std::string mailFrom = "VeskVoice <no-reply@localhost>";
    // Sender and recipient of help and account-deletion requests; empty: those requests are refused.
    std::string supportEmail;
    std::string siteUrl;
    std::vector<std::string> redirectUrls;
    std::vector<OidcProvider> providers;
    std::string aiRoutingFile;
    std::map<std::string, std::string> aiKeys;
    std::map<std::string, std::string> appConfig;
    std::string sqlDir;
    std::string espeakPath = "espeak-ng";
    std::string espeakVoice = "en";
    std::int64_t jwtExpirySeconds = 3600;
    std::int64_t refreshReuseSeconds = 10;
    std::int64_t authCodeTtlSeconds = 300;
    std::int64_t signupTokenTtlSeconds = 86400;
    std::int64_t recoveryTokenTtlSeconds = 3600;
    int rateLimit = 30;
    int mailRecipientLimit = 5; // mails to one address an hour, from any sender
    std::int64_t rateLimitWindowSeconds = 60;
    bool trustProxy = false;
    bool autoconfirm = false;
    int minPasswordLength = 6;
    int threads = 32;
    int dbPoolSize = 0; // defaults to threads, at most 16
    // Connections that carry the row reads, pipelined; a caller has one read under way at a time.
    int readConnections = 4;
    // Rows one read answers at most: an answer's size and time stay bounded, and no user of the
    // app keeps more dictionary entries or snippets than a formatting prompt could take.
    std::int64_t maxRows = 10'000;
    int idleTimeoutSeconds = 10;
    int headTimeoutSeconds = 10; // from accept (or a later request's first byte) to the end of its head
    int maxConnections = 4096;
    int maxConnectionsPerAddress = 64;
    std::size_t maxUploadBytes = 10 * 1024 * 1024;
    int uploadLimit = 100;                              // uploads an hour, per account and per address
    std::int64_t uploadBytesLimit = 200LL * 1024 * 1024; // bytes uploaded an hour, per account and per address
    std::int64_t feedbackBucketBytes = 10LL * 1024 * 1024 * 1024; // the feedback bucket's total at most
    // Threads that only read, parse and write; they never wait on anything. One serves some
    // 15,000 requests a second; a second one on shared cores costs a hand-off between the two
    // on each request, which halved the row read's rate against PostgreSQL's own.
    int ioThreads = 1;
    int queueLimit = 256;        // requests waiting for a worker at most; over it: 503
    std::size_t bodyMemoryBytes = 64 * 1024 * 1024; // request bodies in flight, all connections together
    std::int64_t bodyMinRate = 1024; // bytes a second a body must keep up after its first head-timeout seconds
    bool logRequests = false;
    bool printAnonKey = false;
    bool help = false;
};

struct ConfigResult {
    std::optional<Config> config;
    std::string error; // one line, set when config is empty
};

// Flags win over the environment; files named by flags are read here.
[[nodiscard]] ConfigResult parseConfig(int argc, const char* const* argv,
                                       const std::map<std::string, std::string>& env);
[[nodiscard]] std::string helpText();

} // namespace vesk::backend
