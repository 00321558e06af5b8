#pragma once

#include "crypto.h"

#include <nlohmann/json.hpp>
#include <pqxx/row>
#include <pqxx/transaction_base>

#include <optional>
#include <string>
#include <vector>

namespace vesk::backend {

class Clock;
class Database;
class Jwt;
class Mailer;
class OidcClient;
struct Caller;
struct Config;

// Where a browser goes after a link or a provider: a redirect, or a page of our own.
struct BrowserOutcome {
    std::string location;
    std::string pageTitle;
    std::string pageText;
};

// Accounts, sessions, rotation of refresh tokens, PKCE codes, confirmation and recovery.
class AuthService {
public:
    AuthService(const Config& config, const Clock& clock, Database& db, const Jwt& jwt, Mailer& mailer,
                OidcClient& oidc);

    // The new user, or a session when sign-ups need no confirmation.
    [[nodiscard]] nlohmann::ordered_json signup(const std::string& email, const std::string& password,
                                                const nlohmann::json& data, const std::string& codeChallenge,
                                                const std::string& redirectTo);
    // turn: where the password check waits and who asks (crypto::HashTurn); a check turned away
    // is a 429 whose Retry-After is when it is booked to come back.
    [[nodiscard]] nlohmann::ordered_json passwordGrant(const std::string& email, const std::string& password,
                                                       crypto::HashTurn turn = {});
    [[nodiscard]] nlohmann::ordered_json refreshGrant(const std::string& refreshToken);
    [[nodiscard]] nlohmann::ordered_json pkceGrant(const std::string& authCode, const std::string& codeVerifier);

    [[nodiscard]] nlohmann::ordered_json user(const Caller& caller);
    [[nodiscard]] nlohmann::ordered_json updateUser(const Caller& caller, const nlohmann::json& body);
    void logout(const Caller& caller, const std::string& scope);

    void recover(const std::string& email, const std::string& codeChallenge, const std::string& redirectTo);
    void resend(const std::string& type, const std::string& email, const std::string& codeChallenge,
                const std::string& redirectTo);
    [[nodiscard]] BrowserOutcome verify(const std::string& token, const std::string& type,
                                        const std::string& redirectTo);

    [[nodiscard]] std::string authorizeUrl(const std::string& provider, const std::string& redirectTo,
                                           const std::string& codeChallenge);
    [[nodiscard]] BrowserOutcome oauthCallback(const std::string& state, const std::string& code,
                                               const std::string& error, const std::string& appleUser);

    // The reset-password page: is the code from a recovery link still good, and use it once.
    [[nodiscard]] bool recoveryCodeUsable(const std::string& code);
    void resetPassword(const std::string& code, const std::string& password);

    // Rewrites addresses stored in an older spelling to the form normaliseEmail() gives.
    void normaliseStoredEmails();

    [[nodiscard]] static std::string normaliseEmail(const std::string& email);
    [[nodiscard]] static std::string appendQuery(const std::string& url, const std::string& query);

private:
    [[nodiscard]] std::string allowedRedirect(const std::string& requested) const;
    [[nodiscard]] std::string checkedChallenge(const std::string& challenge) const;
    void checkPassword(const std::string& password) const;
    [[nodiscard]] std::string refreshSuccessor(const std::string& token) const;
    [[nodiscard]] std::string sessionFragment(const nlohmann::ordered_json& session, const std::string& type) const;
    [[nodiscard]] std::string resetPageUrl() const;
    // The user whose password the reset page may set with this code flow, if any.
    [[nodiscard]] std::optional<std::string> resetPageUser(const pqxx::row& flow) const;
    // A fresh link token of the kind for the user; earlier ones of the kind stop working.
    [[nodiscard]] std::string issueLinkToken(pqxx::transaction_base& t, const std::string& userId,
                                             const std::string& kind, const std::string& challenge,
                                             const std::string& redirect) const;
    // Mails the link of a token; a mail that cannot be handed over is a 500.
    void mailLink(const std::string& email, const std::string& kind, const std::string& token,
                  const std::string& redirectTo);

    const Config& _config;
    const Clock& _clock;
    Database& _db;
    const Jwt& _jwt;
    Mailer& _mailer;
    OidcClient& _oidc;
    std::string _refreshKey;
};

} // namespace vesk::backend
