/*
 * Builds one Config from the environment and the command line, or gives back one line of error
 * text. A single table ties each flag to its variable, its help and a function that checks and
 * stores the value; parseConfig and helpText both walk it. Values arrive in a fixed order: the
 * table's variables, the variables outside the table, the arguments, then the checks across
 * settings and the derived defaults. That order matters, because a later write replaces an earlier
 * one in a single-valued setting and the defaults are computed from final values. The first error
 * drops the whole Config, so a setter may fail with it half written.
 */
#include "config.h"
#include "http_types.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>

#ifndef VESK_BACKEND_DEFAULT_SQL_DIR
// A build can define its own folder. This fallback is a relative path, so it is looked up from the
// working directory of the running process.
#define VESK_BACKEND_DEFAULT_SQL_DIR "backend/sql"
#endif

namespace vesk::backend {
namespace {

// One row of the table. A row without a variable name is skipped when the environment is applied;
// the two secret files are such rows, and parseConfig reads the secrets' own variables separately.
struct Flag {
    const char* name;
    const char* env;
    const char* valueName; // nullptr for a switch
    const char* help;
    std::function<std::string(Config&, const std::string&)> apply; // returns an error, or ""
};

// Returns nullopt only when the file cannot be opened, so callers can tell that from an empty
// file, which gives an empty string. Binary mode keeps the bytes as they are.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    // Inserting an empty buffer sets the fail bit on s, which does no harm here: str() still
    // returns the empty text.
    s << in.rdbuf();
    return s.str();
}

// Both ends of the range are allowed. On failure out keeps its old value and the returned text
// names the range, so callers either pass that on or put their own message in its place.
std::string parseInt(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& out) {
    try {
        std::size_t used = 0;
        // stoll throws on text without a number and on overflow, and stops quietly at the first
        // character that does not belong. Comparing used with the length catches the latter: "12x"
        // parses as 12 with used 2 of 3. The throw below joins all these cases in one handler.
        const long long v = std::stoll(text, &used);
        if (used != text.size() || v < min || v > max) throw std::out_of_range("range");
        out = v;
        return "";
    } catch (const std::exception&) {
        return "expects a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    }
}

template <typename T>
std::function<std::string(Config&, const std::string&)> intSetter(T Config::*field, std::int64_t min,
                                                                  std::int64_t max) {
    // The field pointer and the bounds are captured by value, because the returned function
    // outlives this call.
    return [=](Config& c, const std::string& v) {
        std::int64_t n = 0;
        auto e = parseInt(v, min, max, n);
        // The cast comes after the range check, so a row's max must fit the type of its field; a
        // larger one would be cut silently.
        if (e.empty()) c.*field = static_cast<T>(n);
        return e;
    };
}

std::function<std::string(Config&, const std::string&)> textSetter(std::string Config::*field) {
    return [=](Config& c, const std::string& v) {
        c.*field = v;
        return std::string();
    };
}

// The value is ignored and the field only ever becomes true, so no argument can turn off a switch
// that the environment turned on.
std::function<std::string(Config&, const std::string&)> switchSetter(bool Config::*field) {
    return [=](Config& c, const std::string&) {
        c.*field = true;
        return std::string();
    };
}

// Adds to out rather than replacing it: keys already there are overwritten, others stay. This lets
// a file and single variables fill the same map.
std::string loadStringMap(const std::string& path, std::map<std::string, std::string>& out) {
    const auto text = readFile(path);
    if (!text) return "cannot read " + path;
    // With exceptions off, a syntax error yields a discarded value, which is not an object either,
    // so broken JSON and a JSON array end in the same message.
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) return path + " is not a JSON object";
    for (const auto& [k, v] : j.items()) {
        if (!v.is_string()) return path + ": the value of \"" + k + "\" is not text";
        out[k] = v.get<std::string>();
    }
    return "";
}

// Reads one OidcProvider per key of the JSON object. Each starts from a preset if its name has
// one, takes the file's settings over that, then its secret, and is added only once it is
// complete.
std::string loadProviders(const std::string& path, Config& c, const std::map<std::string, std::string>& env) {
    const auto text = readFile(path);
    if (!text) return "cannot read " + path;
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) return path + " is not a JSON object";
    for (const auto& [name, p] : j.items()) {
        if (!p.is_object()) return path + ": provider \"" + name + "\" is not an object";
        OidcProvider o;
        o.name = name;
        // A preset fills in the endpoints, so the entry needs only a client_id and a secret. It
        // has to be set before the file's values are read, or it would overwrite them.
        if (name == "google") {
            o.issuer = "https://accounts.google.com";
            o.authorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
            o.tokenEndpoint = "https://oauth2.googleapis.com/token";
        } else if (name == "apple") {
            o.issuer = "https://appleid.apple.com";
            o.authorizationEndpoint = "https://appleid.apple.com/auth/authorize";
            o.tokenEndpoint = "https://appleid.apple.com/auth/token";
            o.scopes = "openid name email";
            o.responseMode = "form_post";
        }
        // Named again for the capture: clang 14 cannot capture a structured binding.
        auto str = [&, &p = p](const char* key, std::string& field) -> bool {
            // An absent key leaves the preset or default alone. The test must also come before
            // p[key], since the object is const and indexing it with a missing key is undefined.
            if (!p.contains(key)) return true;
            if (!p[key].is_string()) return false;
            field = p[key].get<std::string>();
            return true;
        };
        std::string secretEnv;
        if (!str("issuer", o.issuer) || !str("authorization_endpoint", o.authorizationEndpoint)
            || !str("token_endpoint", o.tokenEndpoint) || !str("client_id", o.clientId)
            || !str("client_secret", o.clientSecret) || !str("client_secret_env", secretEnv) || !str("scopes", o.scopes)
            || !str("response_mode", o.responseMode)) {
            return path + ": provider \"" + name + "\" has a setting that is not text";
        }
        // A secret from the environment replaces a client_secret in the file. If the named
        // variable is unset or empty that is an error, even when the file has a client_secret to
        // fall back on.
        if (!secretEnv.empty()) {
            auto it = env.find(secretEnv);
            if (it == env.end() || it->second.empty()) return "provider \"" + name + "\": " + secretEnv + " is not set";
            o.clientSecret = it->second;
        }
        // scopes and response_mode are not required here: scopes has a default, and an empty
        // response_mode is accepted.
        if (o.issuer.empty() || o.authorizationEndpoint.empty() || o.tokenEndpoint.empty() || o.clientId.empty()
            || o.clientSecret.empty()) {
            return "provider \"" + name
                   + "\" needs issuer, authorization_endpoint, token_endpoint, client_id and a secret";
        }
        c.providers.push_back(std::move(o));
    }
    return "";
}

// smtp://HOST[:PORT], smtps://HOST[:PORT] or HOST[:PORT]; an IPv6 HOST in brackets. No user or
// password in it: those would show in the process list.
std::string parseRelay(Config& c, const std::string& value) {
    std::string rest = value;
    bool implicitTls = false;
    if (rest.rfind("smtps://", 0) == 0) {
        implicitTls = true;
        rest = rest.substr(8);
    } else if (rest.rfind("smtp://", 0) == 0) {
        rest = rest.substr(7);
    } else if (rest.find("://") != std::string::npos) {
        return "expects smtp://HOST[:PORT] or smtps://HOST[:PORT]";
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host;
    std::string port;
    // The brackets keep the address's own colons apart from the port's. For "[::1]:587" close is
    // 4, host becomes "::1", after is ":587" and port is "587".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return "expects HOST[:PORT]";
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') return "expects HOST[:PORT]";
        if (!after.empty()) port = after.substr(1);
    } else {
        // Without a colon, rfind gives npos and substr(0, npos) is the whole text, so port stays
        // empty and the default applies.
        const auto colon = rest.rfind(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
    }
    // '@' is not among the accepted characters, so "user:pw@host:25", which splits into host
    // "user:pw@host" and port "25", is refused. The unsigned char parameter matters: isalnum is
    // undefined for negative values, which plain char can hold for bytes above 127.
    const bool hostOk = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char ch) {
        return std::isalnum(ch) || ch == '.' || ch == '-' || ch == ':' || ch == '_';
    });
    if (!hostOk) return "expects HOST[:PORT] with a plain host name or address";
    // The default port follows the scheme, and parseInt replaces it only when a port was given. A
    // trailing colon with nothing behind it counts as no port.
    std::int64_t n = implicitTls ? 465 : 25;
    if (!port.empty() && !parseInt(port, 1, 65535, n).empty()) return "expects a port from 1 to 65535";
    // Host, port and TLS mode are written together, after all checks, so they describe the same
    // value: a plain smtp flag also resets the TLS mode that an smtps variable had set.
    c.smtpHost = host;
    c.smtpPort = static_cast<int>(n);
    c.smtpImplicitTls = implicitTls;
    return "";
}

// The --oidc-config row captures env by reference, to look up client secrets when it is applied.
// The map passed in must therefore outlive any call of that row's apply.
std::vector<Flag> flags(const std::map<std::string, std::string>& env) {
    return {
        {"--listen", "VESK_LISTEN", "HOST:PORT", "address to listen on (default 127.0.0.1:54321)",
         [](Config& c, const std::string& v) -> std::string {
             // The last colon separates the port, so a host may contain colons itself. A colon at
             // index 0 means there is no host and is refused; port 0 is accepted, unlike in
             // parseRelay.
             const auto colon = v.rfind(':');
             if (colon == std::string::npos || colon == 0) return "expects HOST:PORT";
             std::int64_t port = 0;
             if (!parseInt(v.substr(colon + 1), 0, 65535, port).empty()) return "expects a port from 0 to 65535";
             c.listenHost = v.substr(0, colon);
             c.listenPort = static_cast<int>(port);
             return "";
         }},
        {"--public-url", "VESK_PUBLIC_URL", "URL", "address clients reach the service at (default http://<listen>)",
         [](Config& c, const std::string& v) -> std::string {
             if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0) return "expects an http or https URL";
             c.publicUrl = v;
             while (!c.publicUrl.empty() && c.publicUrl.back() == '/') c.publicUrl.pop_back();
             return "";
         }},
        {"--database-url", "VESK_DATABASE_URL", "URL", "PostgreSQL connection string (required)",
         textSetter(&Config::databaseUrl)},
        {"--jwt-secret-file", nullptr, "FILE",
         "file holding the token signing secret, at least 32 bytes (or VESK_JWT_SECRET; required)",
         [](Config& c, const std::string& v) -> std::string {
             auto s = readFile(v);
             if (!s) return "cannot read " + v;
             // The file's text goes through trimmed, while VESK_JWT_SECRET is taken exactly as it
             // stands. The 32-byte minimum in parseConfig counts what is left after this.
             c.jwtSecret = trimmed(*s);
             return "";
         }},
        {"--data-dir", "VESK_DATA_DIR", "DIR", "folder for stored files and the outbox (required)",
         textSetter(&Config::dataDir)},
        {"--outbox", "VESK_OUTBOX", "DIR",
         "folder that receives one file per mail when no relay is set (default <data>/outbox)",
         textSetter(&Config::outboxDir)},
        {"--smtp", "VESK_SMTP", "URL",
         "SMTP relay for all mail: smtp://HOST[:PORT] (STARTTLS, required unless HOST is loopback; default port "
         "25), smtps://HOST[:PORT] (TLS from the start; default 465) or HOST:PORT as smtp://",
         parseRelay},
        {"--smtp-user", "VESK_SMTP_USER", "USER", "log in to the relay as USER (AUTH; needs a password)",
         textSetter(&Config::smtpUser)},
        {"--smtp-password-file", nullptr, "FILE",
         "file holding the relay password, readable by its owner and group only (or VESK_SMTP_PASSWORD)",
         [](Config& c, const std::string& v) -> std::string {
             struct stat st {};
             if (::stat(v.c_str(), &st) != 0) return "cannot read " + v;
             // Looks at the permissions for others only: mode 0640 passes, 0644 is refused for its
             // read bit and 0602 for its write bit.
             if (st.st_mode & (S_IROTH | S_IWOTH)) return v + " is open to everyone; chmod o-rwx it";
             auto s = readFile(v);
             if (!s) return "cannot read " + v;
             c.smtpPassword = trimmed(*s);
             return "";
         }},
        {"--smtp-ca-file", "VESK_SMTP_CA_FILE", "FILE",
         "PEM authorities that sign the relay's certificate (default: the system's)",
         [](Config& c, const std::string& v) -> std::string {
             // The read only proves that the file can be opened now. The path is stored, not the
             // contents, and nothing here checks that they are PEM.
             if (!readFile(v)) return "cannot read " + v;
             c.smtpCaFile = v;
             return "";
         }},
        {"--mail-from", "VESK_MAIL_FROM", "ADDRESS", "sender of the mail", textSetter(&Config::mailFrom)},
        {"--support-email", "VESK_SUPPORT_EMAIL", "ADDRESS",
         "support mailbox: sender and recipient of help and account-deletion requests (unset: they answer 503)",
         [](Config& c, const std::string& v) -> std::string {
             // It stands in mail headers and SMTP commands as it is.
             const bool plain = std::none_of(v.begin(), v.end(), [](unsigned char ch) {
                 return ch <= 0x20 || ch == 0x7f || ch == '<' || ch == '>' || ch == '"' || ch == ',';
             });
             // Requires exactly one '@' with text on both sides: index 0 has no local part, the
             // last index has no domain, and the search from at + 1 finds a second one.
             const auto at = v.find('@');
             if (!plain || at == std::string::npos || at == 0 || at + 1 == v.size() || v.find('@', at + 1) != std::string::npos)
                 return "expects a plain address such as support@example.com";
             c.supportEmail = v;
             return "";
         }},
        {"--site-url", "VESK_SITE_URL", "URL",
         "where links go when a redirect is not allowed (default: a page of this service)",
         textSetter(&Config::siteUrl)},
        {"--redirect-urls", "VESK_REDIRECT_URLS", "LIST",
         "comma-separated URL prefixes that sign-in links may redirect to",
         [](Config& c, const std::string& v) {
             std::stringstream s(v);
             std::string item;
             while (std::getline(s, item, ',')) {
                 // Each item is trimmed before the empty test, so "a, ,b" yields two prefixes, and
                 // a stray comma adds no empty prefix.
                 item = trimmed(item);
                 if (!item.empty()) c.redirectUrls.push_back(item);
             }
             return std::string();
         }},
        {"--oidc-config", "VESK_OIDC_CONFIG", "FILE",
         "JSON object of OpenID Connect providers: issuer, authorization_endpoint, token_endpoint, client_id, "
         "client_secret_env (or client_secret), scopes, response_mode",
         [&env](Config& c, const std::string& v) { return loadProviders(v, c, env); }},
        {"--ai-routing", "VESK_AI_ROUTING", "FILE", "AI routing document that get-ai-config serves",
         [](Config& c, const std::string& v) -> std::string {
             auto s = readFile(v);
             if (!s) return "cannot read " + v;
             // The document is parsed only to reject a bad one at start; the result is thrown away
             // and the path is what Config keeps.
             if (!nlohmann::json::parse(*s, nullptr, false).is_object()) return v + " is not a JSON object";
             c.aiRoutingFile = v;
             return "";
         }},
        {"--ai-keys-file", "VESK_AI_KEYS_FILE", "FILE",
         "JSON object of provider keys for get-ai-config (also VESK_AI_KEY_<NAME> variables)",
         [](Config& c, const std::string& v) { return loadStringMap(v, c.aiKeys); }},
        {"--app-config-file", "VESK_APP_CONFIG_FILE", "FILE",
         "JSON object of app_config rows written at start (also VESK_APP_CONFIG_<KEY> variables)",
         [](Config& c, const std::string& v) { return loadStringMap(v, c.appConfig); }},
        {"--sql-dir", "VESK_SQL_DIR", "DIR", "folder of the SQL migrations", textSetter(&Config::sqlDir)},
        {"--espeak", "VESK_ESPEAK", "PATH", "the espeak-ng program for greetings", textSetter(&Config::espeakPath)},
        {"--espeak-voice", "VESK_ESPEAK_VOICE", "VOICE", "espeak-ng voice of the greetings (default en)",
         textSetter(&Config::espeakVoice)},
        {"--jwt-expiry", "VESK_JWT_EXPIRY", "SECONDS", "lifetime of access tokens (default 3600)",
         intSetter(&Config::jwtExpirySeconds, 30, 7 * 86400)},
        {"--refresh-reuse-interval", "VESK_REFRESH_REUSE_INTERVAL", "SECONDS",
         "a rotated refresh token still answers with its successor this long (default 10)",
         intSetter(&Config::refreshReuseSeconds, 0, 3600)},
        {"--rate-limit", "VESK_RATE_LIMIT", "N",
         "anonymous look-ups, sign-ups, mailed links and password sign-ins per address and window (default 30); "
         "wrong passwords as many per account from each address, ten times as many per account",
         intSetter(&Config::rateLimit, 1, 1'000'000)},
        {"--rate-limit-window", "VESK_RATE_LIMIT_WINDOW", "SECONDS", "length of the rate-limit window (default 60)",
         intSetter(&Config::rateLimitWindowSeconds, 1, 86400)},
        {"--mail-recipient-limit", "VESK_MAIL_RECIPIENT_LIMIT", "N",
         "confirmation and recovery mails to one address an hour, whoever asks (default 5)",
         intSetter(&Config::mailRecipientLimit, 1, 1'000'000)},
        {"--trust-proxy", "VESK_TRUST_PROXY", nullptr,
         "take the client address from X-Forwarded-For (behind a load balancer)", switchSetter(&Config::trustProxy)},
        {"--autoconfirm", "VESK_AUTOCONFIRM", nullptr, "sign-ups need no e-mail confirmation",
         switchSetter(&Config::autoconfirm)},
        {"--min-password-length", "VESK_MIN_PASSWORD_LENGTH", "N", "shortest accepted password (default 6)",
         intSetter(&Config::minPasswordLength, 1, 128)},
        {"--threads", "VESK_THREADS", "N", "request worker threads (default 32)", intSetter(&Config::threads, 1, 256)},
        {"--db-pool", "VESK_DB_POOL", "N", "database connections (default: one per thread, at most 16)",
         intSetter(&Config::dbPoolSize, 1, 256)},
        {"--read-connections", "VESK_READ_CONNECTIONS", "N",
         "database connections for the tables' row reads, besides the pool (default 4)",
         intSetter(&Config::readConnections, 1, 64)},
        {"--max-rows", "VESK_MAX_ROWS", "N",
         "rows one read of a table answers at most, whatever limit it asks for (default 10000)",
         intSetter(&Config::maxRows, 1, 1'000'000'000)},
        {"--idle-timeout", "VESK_IDLE_TIMEOUT", "SECONDS",
         "close a connection that sent nothing for this long, also within a request (default 10)",
         intSetter(&Config::idleTimeoutSeconds, 1, 3600)},
        {"--head-timeout", "VESK_HEAD_TIMEOUT", "SECONDS",
         "close a connection whose request head is not complete this long after it began (default 10)",
         intSetter(&Config::headTimeoutSeconds, 1, 3600)},
        {"--max-connections", "VESK_MAX_CONNECTIONS", "N", "open connections at most (default 4096)",
         intSetter(&Config::maxConnections, 16, 1'000'000)},
        {"--max-connections-per-address", "VESK_MAX_CONNECTIONS_PER_ADDRESS", "N",
         "open connections from one client address at most (default 64)",
         intSetter(&Config::maxConnectionsPerAddress, 1, 1'000'000)},
        {"--max-upload-bytes", "VESK_MAX_UPLOAD_BYTES", "N", "largest accepted request body (default 10485760)",
         intSetter(&Config::maxUploadBytes, 1024, 1LL << 32)},
        {"--upload-limit", "VESK_UPLOAD_LIMIT", "N",
         "uploads an hour per account and per client address; more are a 429 (default 100)",
         intSetter(&Config::uploadLimit, 1, 1'000'000)},
        {"--upload-bytes-limit", "VESK_UPLOAD_BYTES_LIMIT", "BYTES",
         "bytes uploaded an hour per account and per client address; more are a 429 (default 209715200)",
         intSetter(&Config::uploadBytesLimit, 1024, 1LL << 40)},
        {"--feedback-bucket-bytes", "VESK_FEEDBACK_BUCKET_BYTES", "BYTES",
         "total size of the feedback bucket, uploads in flight included; an upload past it is a 507 "
         "(default 10737418240)",
         intSetter(&Config::feedbackBucketBytes, 1024, 1LL << 50)},
        {"--io-threads", "VESK_IO_THREADS", "N", "threads that read and write the connections (default 1)",
         intSetter(&Config::ioThreads, 1, 64)},
        {"--queue-limit", "VESK_QUEUE_LIMIT", "N",
         "requests waiting for a worker thread at most; more are answered 503 (default 256)",
         intSetter(&Config::queueLimit, 1, 1'000'000)},
        {"--body-memory", "VESK_BODY_MEMORY", "BYTES",
         "request bodies held in memory at once (JSON, forms; uploads go to a file), all connections together; a "
         "body that would pass it is refused 503 (default 67108864)",
         intSetter(&Config::bodyMemoryBytes, 1 << 20, 1LL << 40)},
        {"--body-min-rate", "VESK_BODY_MIN_RATE", "BYTES",
         "a request body slower than this many bytes a second after its first --head-timeout seconds is cut "
         "with 408 (default 1024)",
         intSetter(&Config::bodyMinRate, 1, 1LL << 30)},
        {"--log-requests", "VESK_LOG_REQUESTS", nullptr, "log one line per request (method, path, status, time)",
         switchSetter(&Config::logRequests)},
        {"--print-anon-key", nullptr, nullptr, "print the public (anonymous) key for the secret and exit",
         switchSetter(&Config::printAnonKey)},
        {"--help", nullptr, nullptr, "show this help and exit", switchSetter(&Config::help)},
    };
}

} // namespace

std::string helpText() {
    std::ostringstream out;
    out << "Usage: vesk-backend [flags]\n\nEvery flag can also be given by the environment variable shown.\n\n";
    // Only the names and help texts may be used here. The table is built from a temporary empty
    // environment that the --oidc-config row refers to, so apply must not be called on these rows.
    for (const auto& f : flags({})) {
        std::string head = std::string("  ") + f.name + (f.valueName ? std::string(" ") + f.valueName : "");
        out << head;
        // Help texts start at column 34. "  --listen HOST:PORT" is 20 characters and gets 14
        // spaces; a head of 34 or more goes on a line of its own, so at least one space always
        // separates the two.
        if (head.size() < 34) out << std::string(34 - head.size(), ' ');
        else out << "\n" << std::string(34, ' ');
        out << f.help;
        if (f.env) out << " [" << f.env << "]";
        out << "\n";
    }
    out << "\nSecrets: VESK_JWT_SECRET, VESK_SMTP_PASSWORD, VESK_AI_KEY_<NAME>, VESK_APP_CONFIG_<KEY>; provider secrets by "
           "client_secret_env.\n";
    return out.str();
}

// Returns either a Config with an empty error or no Config with an error. For help and
// printAnonKey it returns early, with later checks and defaults not applied, so callers must test
// those two before using the rest.
ConfigResult parseConfig(int argc, const char* const* argv, const std::map<std::string, std::string>& env) {
    Config c;
    const auto table = flags(env);
    auto fail = [](std::string e) { return ConfigResult{std::nullopt, std::move(e)}; };

    // The environment first, so flags override it.
    for (const auto& f : table) {
        if (!f.env) continue;
        auto it = env.find(f.env);
        // An empty variable counts as unset, so it cannot clear a default.
        if (it == env.end() || it->second.empty()) continue;
        // A switch's variable works only as "1" or "true". Any other value, such as "yes" or "0",
        // is passed over without an error.
        if (!f.valueName && it->second != "1" && it->second != "true") continue;
        if (auto e = f.apply(c, it->second); !e.empty()) return fail(std::string(f.env) + ": " + e);
    }
    // DATABASE_URL is only a fallback for an unset VESK_DATABASE_URL. Since it is read before the
    // arguments, --database-url still replaces it.
    if (c.databaseUrl.empty()) {
        if (auto it = env.find("DATABASE_URL"); it != env.end()) c.databaseUrl = it->second;
    }
    if (auto it = env.find("VESK_JWT_SECRET"); it != env.end()) c.jwtSecret = it->second;
    if (auto it = env.find("VESK_SMTP_PASSWORD"); it != env.end()) c.smtpPassword = it->second;
    // These run after the table's variables, so a single key replaces the same key from a file
    // named in the environment; a file named by an argument is loaded later still and wins over
    // both.
    for (const auto& [k, v] : env) {
        // 12 is the length of "VESK_AI_KEY_", and a name needs something behind it:
        // VESK_AI_KEY_FOO sets "foo". Empty keys are left out.
        if (k.rfind("VESK_AI_KEY_", 0) == 0 && k.size() > 12 && !v.empty()) c.aiKeys[asciiLower(k.substr(12))] = v;
        // VESK_APP_CONFIG_FILE has the same 16-character prefix but names a file, so it must be
        // excluded or it would become a row called "file". Unlike the keys above, an empty value
        // is stored.
        if (k.rfind("VESK_APP_CONFIG_", 0) == 0 && k != "VESK_APP_CONFIG_FILE" && k.size() > 16) {
            c.appConfig[asciiLower(k.substr(16))] = v;
        }
    }

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first '=', so a value may contain more of them: "--database-url=a=b" gives
        // the value "a=b". hasValue is kept apart from the text so that "--name=" counts as an
        // empty value, not a missing one.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        const auto f = std::find_if(table.begin(), table.end(), [&](const Flag& x) { return arg == x.name; });
        if (f == table.end()) return fail("unknown flag " + arg + " (see --help)");
        if (f->valueName && !hasValue) {
            if (i + 1 >= argc) return fail(arg + " needs a value");
            // Takes the next argument whatever it looks like, even one starting with "--", and
            // moves i past it so that it is not read as a flag.
            value = argv[++i];
        } else if (!f->valueName && hasValue) {
            return fail(arg + " takes no value");
        }
        if (auto e = f->apply(c, value); !e.empty()) return fail(arg + ": " + e);
    }
    // Comes before every required setting is checked, so help works without a secret or a
    // database; a bad variable or argument has already failed above.
    if (c.help) return {c, ""};

    // Stands before the printAnonKey return because that key is printed for the secret. The
    // database and data folder, checked later, are not needed for it.
    if (c.jwtSecret.size() < 32)
        return fail(
            "the token signing secret must be set and at least 32 bytes (VESK_JWT_SECRET or --jwt-secret-file)");
    if (c.printAnonKey) return {c, ""};
    // The relay's user and password must come together; this test and the next refuse either one
    // alone. They wait until here because the two may come from different sources in any order.
    if (!c.smtpUser.empty() && c.smtpPassword.empty())
        return fail("--smtp-user needs a password (--smtp-password-file or VESK_SMTP_PASSWORD)");
    if (c.smtpUser.empty() && !c.smtpPassword.empty()) return fail("a relay password needs --smtp-user");
    if (c.databaseUrl.empty()) return fail("no database: set --database-url or VESK_DATABASE_URL");
    if (c.dataDir.empty()) return fail("no data folder: set --data-dir or VESK_DATA_DIR");
    if (c.outboxDir.empty()) c.outboxDir = c.dataDir + "/outbox";
    if (c.sqlDir.empty()) {
        // The source tree's folder in a build, the installed copy beside the program otherwise (also
        // when the tree is where this user may not enter).
        std::error_code ec;
        // Two parent_path steps drop the program's name and its folder: /usr/bin/vesk-backend
        // leads to /usr/share/vesk-backend/sql. The ec overloads report failure without throwing,
        // and is_directory then gives false, which selects this installed path.
        const auto installed =
            std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "share/vesk-backend/sql";
        c.sqlDir = std::filesystem::is_directory(VESK_BACKEND_DEFAULT_SQL_DIR, ec) ? VESK_BACKEND_DEFAULT_SQL_DIR
                                                                                   : installed.string();
    }
    // Uses the final listen address, so it has to follow the argument loop; computed earlier, it
    // would miss a --listen.
    if (c.publicUrl.empty()) c.publicUrl = "http://" + c.listenHost + ":" + std::to_string(c.listenPort);
    // 0 means not set, which no flag can produce because --db-pool starts at 1. With 8 threads the
    // pool is 8, with 32 it is 16; an explicit size is kept even above 16.
    if (c.dbPoolSize == 0) c.dbPoolSize = std::min(c.threads, 16);
    return {c, ""};
}

} // namespace vesk::backend
