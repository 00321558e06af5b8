/*
 * Runs the account side of the service: sign-up, the password, refresh and code grants, mailed
 * links, provider sign-in and password resets. The browser flows meet in auth.flow_states: a
 * mailed link or a provider callback puts a one-time code on such a row, and pkceGrant() or
 * resetPassword() redeems it. SessionIssuer builds sessions inside the caller's transaction, so a
 * session lasts only if the rest commits too. Link tokens, codes, refresh tokens and OAuth states
 * are stored only as SHA-256 hashes, and mail goes out after the commit.
 */
#include "auth_service.h"

#include "access.h"
#include "api_error.h"
#include "clock.h"
#include "config.h"
#include "crypto.h"
#include "database.h"
#include "email_address.h"
#include "http_types.h"
#include "jwt.h"
#include "log.h"
#include "mailer.h"
#include "oidc_client.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <cctype>

namespace vesk::backend {
namespace {

using ordered_json = nlohmann::ordered_json;
constexpr const char* kSignup = "signup";
// Bound as SQL NULL where a call leaves a column unset; typed as an optional string so that it can
// stand in a conditional expression beside one.
const std::optional<std::string> kNull;
constexpr const char* kRecovery = "recovery";

// Registers the SQL under the names the methods below use; the order of the parameters here must
// match those calls. A FOR UPDATE lock lasts until the transaction ends, so these statements are
// run inside pqxx::work.
void defineStatements(Database& db) {
    db.define("auth_user_by_email",
              "SELECT id::text AS id, encrypted_password, email_confirmed_at IS NOT NULL AS confirmed FROM auth.users "
              "WHERE email = $1");
    // A taken address yields no row instead of an error, and the caller tells that case by the
    // empty result. Two sign-ups racing for one address cannot both get a row.
    db.define("auth_insert_user", R"SQL(
    INSERT INTO auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data, raw_app_meta_data,
                            created_at, updated_at)
    VALUES ($1, $2, $3::timestamptz, $4::jsonb, $5::jsonb, $6::timestamptz, $6::timestamptz)
    ON CONFLICT (email) DO NOTHING RETURNING id::text AS id)SQL");
    db.define("auth_insert_identity", R"SQL(
    INSERT INTO auth.identities (provider, provider_id, user_id, identity_data, created_at)
    VALUES ($1, $2, $3::uuid, $4::jsonb, $5::timestamptz) ON CONFLICT DO NOTHING)SQL");
    db.define("auth_identity_user",
              "SELECT user_id::text AS user_id FROM auth.identities WHERE provider = $1 AND provider_id = $2");
    db.define("auth_insert_profile", R"SQL(
    INSERT INTO public.users (id, name, email, picture, provider, verified, created_at)
    VALUES ($1::uuid, $2, $3, $4, $5, $6, $7::timestamptz) ON CONFLICT (id) DO NOTHING)SQL");
    db.define(
        "auth_insert_session",
        "INSERT INTO auth.sessions (user_id, created_at) VALUES ($1::uuid, $2::timestamptz) RETURNING id::text AS id");
    db.define("auth_insert_refresh", R"SQL(
    INSERT INTO auth.refresh_tokens (token_hash, session_id, user_id, created_at)
    VALUES ($1, $2::uuid, $3::uuid, $4::timestamptz))SQL");
    // RETURNING reads the row after the update, so the JSON is built from the new state.
    db.define("auth_touch_sign_in", R"SQL(
    UPDATE auth.users u SET last_sign_in_at = $2::timestamptz WHERE u.id = $1::uuid
    RETURNING u.email, auth.user_json(u)::text AS user_json)SQL");
    // The row lock makes a second refresh with the same token wait for the first, after which it
    // sees revoked_at set. Times travel as whole microseconds: 1.5 seconds after the epoch reads
    // as 1500000.
    db.define("auth_refresh_lookup", R"SQL(
    SELECT session_id::text AS session_id, user_id::text AS user_id,
           (extract(epoch FROM revoked_at) * 1000000)::bigint AS revoked_at
    FROM auth.refresh_tokens WHERE token_hash = $1 FOR UPDATE)SQL");
    db.define("auth_refresh_revoke",
              "UPDATE auth.refresh_tokens SET revoked_at = $2::timestamptz WHERE token_hash = $1");
    db.define("auth_refresh_active", "SELECT 1 FROM auth.refresh_tokens WHERE token_hash = $1 AND revoked_at IS NULL");
    db.define("auth_delete_session", "DELETE FROM auth.sessions WHERE id = $1::uuid AND user_id = $2::uuid");
    db.define("auth_delete_sessions", "DELETE FROM auth.sessions WHERE user_id = $1::uuid");
    db.define("auth_delete_other_sessions", "DELETE FROM auth.sessions WHERE user_id = $1::uuid AND id <> $2::uuid");
    // The join ties the answer to a live session: once the session is deleted no row comes back,
    // even if the access token has not yet expired.
    db.define("auth_user_for_session", R"SQL(
    SELECT auth.user_json(u)::text AS user_json, u.encrypted_password FROM auth.users u
    JOIN auth.sessions s ON s.user_id = u.id WHERE u.id = $1::uuid AND s.id = $2::uuid)SQL");
    db.define("auth_user_json", "SELECT auth.user_json(u)::text AS user_json FROM auth.users u WHERE u.id = $1::uuid");
    db.define("auth_set_password",
              "UPDATE auth.users SET encrypted_password = $2, updated_at = $3::timestamptz WHERE id = $1::uuid");
    // Locks the row, so two updates merging metadata at once cannot drop each other's keys.
    db.define("auth_metadata_for_update",
              "SELECT raw_user_meta_data::text AS meta FROM auth.users WHERE id = $1::uuid FOR UPDATE");
    db.define("auth_set_metadata", R"SQL(
    UPDATE auth.users SET raw_user_meta_data = $2::jsonb, updated_at = $3::timestamptz WHERE id = $1::uuid)SQL");
    // coalesce keeps the first confirmation time when an address is confirmed again. The profile's
    // flag follows in the same statement, so the two tables agree.
    db.define("auth_confirm_email", R"SQL(
    WITH a AS (UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, $2::timestamptz),
                                     updated_at = $2::timestamptz WHERE id = $1::uuid RETURNING id)
    UPDATE public.users p SET verified = true FROM a WHERE p.id = a.id)SQL");
    db.define("auth_mark_sent", R"SQL(
    UPDATE auth.users SET confirmation_sent_at = CASE WHEN $3 = 'signup' THEN $2::timestamptz ELSE confirmation_sent_at END,
                          recovery_sent_at = CASE WHEN $3 = 'recovery' THEN $2::timestamptz ELSE recovery_sent_at END
    WHERE id = $1::uuid)SQL");
    db.define("auth_insert_flow", R"SQL(
    INSERT INTO auth.flow_states (user_id, kind, provider, code_challenge, oauth_state_hash, nonce, redirect_to, created_at)
    VALUES ($1::uuid, $2, $3, $4, $5, $6, $7, $8::timestamptz) RETURNING id::text AS id)SQL");
    // An OAuth flow starts without a user and gets one here through $4; with $4 null the flow's
    // own user stays.
    db.define("auth_flow_issue_code", R"SQL(
    UPDATE auth.flow_states SET auth_code_hash = $2, auth_code_issued_at = $3::timestamptz,
                                user_id = coalesce($4::uuid, user_id)
    WHERE id = $1::uuid RETURNING redirect_to)SQL");
    db.define("auth_flow_by_code", R"SQL(
    SELECT id::text AS id, user_id::text AS user_id, kind, code_challenge, redirect_to, used_at IS NOT NULL AS used,
           (extract(epoch FROM auth_code_issued_at) * 1000000)::bigint AS issued_at
    FROM auth.flow_states WHERE auth_code_hash = $1 FOR UPDATE)SQL");
    db.define("auth_flow_use", "UPDATE auth.flow_states SET used_at = $2::timestamptz WHERE id = $1::uuid");
    // Finds the state and clears it in one statement, so of two callbacks with the same state only
    // one gets a row.
    db.define("auth_flow_take_state", R"SQL(
    UPDATE auth.flow_states SET oauth_state_hash = NULL WHERE oauth_state_hash = $1
    RETURNING id::text AS id, provider, nonce, code_challenge, redirect_to,
              (extract(epoch FROM created_at) * 1000000)::bigint AS created_at)SQL");
    db.define("auth_retire_tokens", R"SQL(
    UPDATE auth.one_time_tokens SET used_at = $3::timestamptz
    WHERE user_id = $1::uuid AND kind = $2 AND used_at IS NULL)SQL");
    db.define("auth_insert_token", R"SQL(
    INSERT INTO auth.one_time_tokens (token_hash, user_id, kind, flow_state_id, created_at)
    VALUES ($1, $2::uuid, $3, $4::uuid, $5::timestamptz))SQL");
    db.define("auth_token_lookup", R"SQL(
    SELECT user_id::text AS user_id, kind, flow_state_id::text AS flow_state_id, used_at IS NOT NULL AS used,
           (extract(epoch FROM created_at) * 1000000)::bigint AS created_at
    FROM auth.one_time_tokens WHERE token_hash = $1 FOR UPDATE)SQL");
    db.define("auth_token_use", "UPDATE auth.one_time_tokens SET used_at = $2::timestamptz WHERE token_hash = $1");
    // Held until the transaction ends, this lock keeps two runs of normaliseStoredEmails() from
    // renaming addresses at the same time.
    db.define("auth_lock_addresses", "SELECT pg_advisory_xact_lock(hashtext('auth.users:email'))");
    // Every spelling the older lower-casing left that the mailbox form may write differently.
    db.define("auth_unnormalised_emails", R"SQL(
    SELECT id::text AS id, email FROM auth.users
    WHERE email !~ '^[a-z0-9.!#$%&''*+/=?^_`{|}~-]+@[a-z0-9.-]+$' ORDER BY created_at, id)SQL");
    // Renames only if no account holds the new form, and moves the profile along. PostgreSQL
    // carries out the profile update although the outer SELECT does not read it. The count is 1
    // for a renamed account and 0 when the address was taken.
    db.define("auth_renormalise_email", R"SQL(
    WITH a AS (UPDATE auth.users SET email = $2 WHERE id = $1::uuid
                 AND NOT EXISTS (SELECT 1 FROM auth.users o WHERE o.email = $2) RETURNING id),
         p AS (UPDATE public.users p SET email = $2 FROM a WHERE p.id = a.id)
    SELECT count(*)::int AS renamed FROM a)SQL");
    db.define("auth_unconfirmed_drop_password", R"SQL(
    UPDATE auth.users SET encrypted_password = NULL WHERE id = $1::uuid AND email_confirmed_at IS NULL)SQL");
}

bool validEmail(const std::string& e) {
    if (e.size() < 3 || e.size() > 254) return false;
    const auto at = e.find('@');
    if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return false;
    const auto dot = e.find('.', at);
    if (dot == std::string::npos || dot == at + 1 || dot + 1 >= e.size() || e.back() == '.') return false;
    return std::none_of(e.begin(), e.end(),
                        [](unsigned char c) { return c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ','; });
}

// The user data an account may keep, as its JSON text: every sign-in answer carries it.
constexpr std::size_t kMaxUserData = 8192;

// Measures the serialised form, so keys, quotes and escapes count towards the 8192 bytes.
void checkUserDataSize(const nlohmann::json& data) {
    if (data.dump().size() > kMaxUserData) throw ApiError(400, "validation_failed", "User data is too large");
}

ApiError invalidGrant(const std::string& code, const std::string& message) { return ApiError(400, code, message); }

// A metadata value that is text, or empty.
std::string metaText(const nlohmann::json& meta, const char* key) {
    if (meta.is_object() && meta.contains(key) && meta[key].is_string()) return meta[key];
    return "";
}

// Lets a missing name, picture or challenge be stored as NULL rather than as empty text.
// pkceGrant() relies on this: it refuses a flow whose challenge is NULL.
std::optional<std::string> nonEmpty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// Reads inside the caller's transaction and so sees its uncommitted changes. exec_prepared1
// demands exactly one row, so this throws if the account is gone.
ordered_json userJson(pqxx::transaction_base& t, const std::string& userId) {
    return ordered_json::parse(t.exec_prepared1("auth_user_json", userId)["user_json"].as<std::string>());
}

} // namespace

AuthService::AuthService(const Config& config, const Clock& clock, Database& db, const Jwt& jwt, Mailer& mailer,
                         OidcClient& oidc)
    : _config(config), _clock(clock), _db(db), _jwt(jwt), _mailer(mailer), _oidc(oidc) {
    // Derived from the JWT secret under a label of its own, so it comes out the same after a
    // restart yet is not the signing secret itself. With another secret, each refresh token would
    // get a different successor.
    _refreshKey = crypto::hmacSha256(config.jwtSecret, "vesk refresh token rotation");
    defineStatements(db);
}

std::string AuthService::normaliseEmail(const std::string& email) { return normalisedEmail(email); }

// Rewrites the stored addresses that differ from their mailbox form, in one transaction. Rows come
// oldest first, so of two unnormalised spellings of one mailbox the older claims it before the
// later one is tried.
void AuthService::normaliseStoredEmails() {
    int renamed = 0;
    int shared = 0;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        t.exec_prepared("auth_lock_addresses");
        // Counted afresh inside the block, so a second run of it would not add to the counts of
        // the first.
        renamed = shared = 0;
        for (const auto& row : t.exec_prepared("auth_unnormalised_emails")) {
            const std::string stored = row["email"].as<std::string>();
            const std::string mailbox = normaliseEmail(stored);
            if (mailbox.empty() || mailbox == stored) continue;
            const auto r = t.exec_prepared1("auth_renormalise_email", row["id"].as<std::string>(), mailbox);
            // The older account keeps the mailbox; a later one of the same mailbox keeps the spelling
            // it had, which no sign-in reaches any more, rather than being merged with it.
            ++(r["renamed"].as<int>() ? renamed : shared);
        }
        t.commit();
    });
    if (renamed) logLine("auth", std::to_string(renamed) + " stored e-mail addresses rewritten to their mailbox form");
    if (shared) logLine("auth", std::to_string(shared) + " accounts share a mailbox with an older one; left as they were");
}

// Puts the query in front of any fragment: "/p?x=1#top" with "code=7" becomes "/p?x=1&code=7#top",
// and "/p" becomes "/p?code=7". The query must already be URL-encoded.
std::string AuthService::appendQuery(const std::string& url, const std::string& query) {
    const auto hash = url.find('#');
    std::string base = url.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    base += (base.find('?') == std::string::npos ? "?" : "&") + query;
    return base + fragment;
}

// Returns the requested address unchanged if an allowed prefix covers it, otherwise an empty
// string. It does not throw for a refused address; each caller decides whether to fall back to
// another target, go without one or refuse.
std::string AuthService::allowedRedirect(const std::string& requested) const {
    if (requested.empty()) return "";
    // The address may end up as a redirect location, where a line break could begin another
    // header.
    if (requested.find_first_of("\r\n ") != std::string::npos) return "";
    std::vector<std::string> allowed = _config.redirectUrls;
    allowed.push_back(_config.publicUrl + "/functions/v1/auth-callback");
    if (!_config.siteUrl.empty()) allowed.push_back(_config.siteUrl);
    for (const auto& prefix : allowed) {
        if (requested.rfind(prefix, 0) != 0) continue;
        // A prefix only counts up to a boundary, so https://site.example never admits https://site.example.evil.
        if (requested.size() == prefix.size() || prefix.back() == '/'
            || std::string("/?#").find(requested[prefix.size()]) != std::string::npos) {
            return requested;
        }
    }
    return "";
}

// An S256 challenge is the base64url form of 32 bytes, which is 43 characters without padding; up
// to 128 are taken. An empty one means that the flow uses no challenge and is passed through as
// such.
std::string AuthService::checkedChallenge(const std::string& challenge) const {
    if (challenge.empty()) return "";
    const bool shapeOk = challenge.size() >= 43 && challenge.size() <= 128
                         && std::all_of(challenge.begin(), challenge.end(),
                                        [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    if (!shapeOk) throw ApiError(400, "validation_failed", "Invalid code challenge");
    return challenge;
}

// Applied wherever a password is set, not at sign-in, so raising the minimum does not lock out
// accounts with shorter ones. Length is counted in bytes: "é" in UTF-8 counts as two.
void AuthService::checkPassword(const std::string& password) const {
    if (static_cast<int>(password.size()) < _config.minPasswordLength) {
        throw ApiError(422, "weak_password",
                       "Password should be at least " + std::to_string(_config.minPasswordLength) + " characters.");
    }
    if (password.size() > 1024) throw ApiError(422, "weak_password", "Password is too long.");
}

// The same token always gives the same successor under one key. So refreshGrant() can hand out a
// successor a second time although only its hash is stored, and nobody without the key can work it
// out from the old token.
std::string AuthService::refreshSuccessor(const std::string& token) const {
    return crypto::base64UrlEncode(crypto::hmacSha256(_refreshKey, token));
}

namespace {

// A new session with its first refresh token.
struct SessionIssuer {
    // References to the service's own objects; an issuer is made for one method call and must not
    // outlive the service.
    const Config& config;
    const Clock& clock;
    const Jwt& jwt;

    // With an empty existingSession it creates a session row and a random refresh token. Otherwise
    // it uses the pair it is given, and the caller must have stored that token's hash already. It
    // does not commit, so the answer may be handed out only after the caller's commit.
    ordered_json issue(pqxx::transaction_base& t, const std::string& userId, const std::string& existingSession,
                       const std::string& refreshToken) const {
        const std::string now = clock.nowIso();
        std::string sessionId = existingSession;
        std::string token = refreshToken;
        if (sessionId.empty()) {
            sessionId = t.exec_prepared1("auth_insert_session", userId, now)["id"].as<std::string>();
            // The plain token goes into the answer alone; the table gets its hash.
            token = crypto::randomToken(32);
            t.exec_prepared0("auth_insert_refresh", crypto::sha256Hex(token), sessionId, userId, now);
        }
        // Runs for a refresh as well, so last_sign_in_at moves with each new access token. A
        // deleted account makes this throw, as one row is required.
        const auto row = t.exec_prepared1("auth_touch_sign_in", userId, now);
        const std::string email = row["email"].as<std::string>();
        const std::int64_t iat = clock.nowSeconds();
        // Issued at 1000 with a lifetime of 3600 seconds, the token expires at 4600; the answer
        // carries both the span and the moment.
        const std::int64_t exp = iat + config.jwtExpirySeconds;
        ordered_json claims;
        claims["iss"] = config.publicUrl + "/auth/v1";
        claims["sub"] = userId;
        claims["aud"] = "authenticated";
        claims["exp"] = exp;
        claims["iat"] = iat;
        claims["email"] = email;
        claims["role"] = "authenticated";
        // Ties the access token to its session row. Access reads the claim back into
        // Caller::sessionId, which user(), updateUser() and logout() then look up.
        claims["session_id"] = sessionId;
        claims["is_anonymous"] = false;
        ordered_json s;
        s["access_token"] = jwt.sign(claims);
        s["token_type"] = "bearer";
        s["expires_in"] = config.jwtExpirySeconds;
        s["expires_at"] = exp;
        s["refresh_token"] = token;
        s["user"] = ordered_json::parse(row["user_json"].as<std::string>());
        return s;
    }
};

} // namespace

// Writes the session for the part of an address after "#", which browsers do not send to the
// server. The two tokens are URL-encoded, but type goes in as it is, so callers must pass a plain
// word.
std::string AuthService::sessionFragment(const ordered_json& s, const std::string& type) const {
    return "access_token=" + urlEncode(s["access_token"])
           + "&expires_at=" + std::to_string(s["expires_at"].get<std::int64_t>())
           + "&expires_in=" + std::to_string(s["expires_in"].get<std::int64_t>())
           + "&refresh_token=" + urlEncode(s["refresh_token"]) + "&token_type=bearer&type=" + type;
}

// resetPageUser() compares the redirect stored with a flow against this text, so a change to it,
// or to the public address, makes codes from earlier flows unusable for the page.
std::string AuthService::resetPageUrl() const {
    return _config.publicUrl + "/functions/v1/auth-callback?next=reset-password";
}

// Stores the link's token, and the flow it leads to if there is one, inside the caller's
// transaction. The plain token is returned for mailLink() and cannot be read back later. Each call
// makes a new one.
std::string AuthService::issueLinkToken(pqxx::transaction_base& t, const std::string& userId, const std::string& kind,
                                        const std::string& challenge, const std::string& redirect) const {
    const std::string now = _clock.nowIso();
    // A link with a challenge ends in a code for that flow; recovery always does, for the app's
    // exchange or for the reset page.
    std::optional<std::string> flowId;
    if (!challenge.empty() || kind == kRecovery) {
        // An empty challenge is stored as NULL: pkceGrant() then refuses the flow's code, and the
        // reset page is the one place that can redeem it.
        flowId = t.exec_prepared1("auth_insert_flow", userId, kind, kNull, nonEmpty(challenge), kNull, kNull, redirect,
                                  now)["id"]
                     .as<std::string>();
    }
    // A resent confirmation leaves the link already in the mailbox working until it expires; a new
    // recovery link does retire the older ones.
    if (kind == kRecovery) t.exec_prepared0("auth_retire_tokens", userId, kind, now);
    std::string token = crypto::randomToken(32);
    // Must follow the retirement above, which would otherwise mark the new token used as well.
    t.exec_prepared0("auth_insert_token", crypto::sha256Hex(token), userId, kind, flowId, now);
    t.exec_prepared0("auth_mark_sent", userId, now, kind);
    return token;
}

// Called after the commit, so a failed mail leaves the account and its token in place and the user
// can ask again; the request itself still ends in a 500.
void AuthService::mailLink(const std::string& email, const std::string& kind, const std::string& token,
                           const std::string& redirectTo) {
    std::string link = _config.publicUrl + "/auth/v1/verify?token=" + urlEncode(token) + "&type=" + kind;
    // Without the parameter verify() picks the target itself: the reset page for a recovery, the
    // site address for a sign-up.
    if (!redirectTo.empty()) link += "&redirect_to=" + urlEncode(redirectTo);
    const bool sent =
        kind == kSignup
            ? _mailer.send(email, "Confirm your VeskVoice account",
                           "Welcome to VeskVoice!\n\nConfirm your e-mail address by opening this link:\n\n" + link
                               + "\n\nIf you did not sign up for VeskVoice, you can ignore this mail.\n")
            : _mailer.send(
                email, "Reset your VeskVoice password",
                "Someone asked to reset the password of your VeskVoice account.\n\nOpen this link to choose a "
                "new password:\n\n"
                    + link + "\n\nIf it was not you, you can ignore this mail.\n");
    if (!sent) {
        throw ApiError(500, "email_send_failed",
                       kind == kSignup ? "Error sending confirmation email" : "Error sending recovery email");
    }
}

// Checks all input first, then creates the user, identity, profile and either a session or a
// confirmation token in one transaction, so none of them exists without the others. With
// autoconfirm the answer is a session; without it the answer is the user's JSON and a mail
// follows.
ordered_json AuthService::signup(const std::string& rawEmail, const std::string& password, const nlohmann::json& data,
                                 const std::string& codeChallenge, const std::string& redirectTo) {
    const std::string email = normaliseEmail(rawEmail);
    if (!validEmail(email))
        throw ApiError(400, "validation_failed", "Unable to validate email address: invalid format");
    checkPassword(password);
    if (!data.is_null() && !data.is_object())
        throw ApiError(400, "validation_failed", "User data must be a JSON object");
    if (!data.is_null()) checkUserDataSize(data);
    const std::string challenge = checkedChallenge(codeChallenge);
    const std::string redirect = allowedRedirect(redirectTo);
    // Hashing is slow by design, so it is done before a database connection is taken.
    const std::string hash = crypto::hashPassword(password);
    const nlohmann::json meta = data.is_object() ? data : nlohmann::json::object();

    const SessionIssuer issuer{_config, _clock, _jwt};
    ordered_json answer;
    std::string userId;
    std::string token;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const std::string now = _clock.nowIso();
        const auto inserted = t.exec_prepared("auth_insert_user", email, hash,
                                              _config.autoconfirm ? std::optional<std::string>(now) : kNull,
                                              meta.dump(), R"({"provider":"email","providers":["email"]})", now);
        // Leaving the block by an exception drops the uncommitted transaction, which rolls it
        // back.
        if (inserted.empty()) throw ApiError(422, "user_already_exists", "User already registered");
        userId = inserted[0]["id"].as<std::string>();
        nlohmann::json identity{{"sub", userId}, {"email", email}, {"email_verified", _config.autoconfirm}};
        // For an e-mail identity the user's own id also serves as the provider's id.
        t.exec_prepared0("auth_insert_identity", "email", userId, userId, identity.dump(), now);
        // "name" wins over "full_name"; with neither, nonEmpty() turns the empty text into NULL in
        // the profile.
        std::string name = metaText(meta, "name");
        if (name.empty()) name = metaText(meta, "full_name");
        t.exec_prepared0("auth_insert_profile", userId, nonEmpty(name), email, nonEmpty(metaText(meta, "avatar_url")),
                         "email", _config.autoconfirm, now);
        if (_config.autoconfirm) {
            answer = issuer.issue(t, userId, "", "");
        } else {
            token = issueLinkToken(t, userId, kSignup, challenge, redirect);
            answer = userJson(t, userId);
        }
        t.commit();
    });
    logLine("auth", "signed up a user");
    // The token is committed before the link can be opened. It is empty under autoconfirm, and
    // then no mail is sent.
    if (!token.empty()) mailLink(email, kSignup, token, redirect);
    return answer;
}

// Reads the account, checks the password and issues the session in three steps, so no connection
// is held during the slow check. An unknown address, an account without a password and a wrong
// password all get the same answer.
ordered_json AuthService::passwordGrant(const std::string& rawEmail, const std::string& password,
                                        crypto::HashTurn turn) {
    const std::string email = normaliseEmail(rawEmail);
    std::optional<std::string> userId;
    std::optional<std::string> hash;
    bool confirmed = false;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        const auto r = t.exec_prepared("auth_user_by_email", email);
        if (r.empty()) return;
        userId = r[0]["id"].as<std::string>();
        if (!r[0]["encrypted_password"].is_null()) hash = r[0]["encrypted_password"].as<std::string>();
        confirmed = r[0]["confirmed"].as<bool>();
    });
    // Without a hash to compare, a password check is still burnt, so the time taken does not give
    // away whether the address has an account. An empty result means that no check took place and
    // leads to the 429 below, not to a wrong-password answer.
    const std::optional<bool> checked =
        hash ? crypto::verifyPassword(*hash, password, turn)
             : (crypto::burnPasswordCheck(password, turn) ? std::optional<bool>(false) : std::nullopt);
    if (!checked) {
        ApiError busy(429, "over_request_rate_limit", "Request rate limit reached");
        busy.headers.emplace_back("Retry-After", std::to_string(turn.retryAfter));
        throw busy;
    }
    const bool passwordOk = *checked;
    if (!userId || !passwordOk) throw invalidGrant("invalid_credentials", "Invalid login credentials");
    // Said only once the password has matched, so a guess does not reveal that the address awaits
    // confirmation.
    if (!confirmed) throw invalidGrant("email_not_confirmed", "Email not confirmed");
    const SessionIssuer issuer{_config, _clock, _jwt};
    ordered_json session;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        session = issuer.issue(t, *userId, "", "");
        t.commit();
    });
    return session;
}

// Rotates the token: the old one is revoked and its successor joins the same session. With a reuse
// window of 10 seconds and a token revoked at second 100, a repeat at 105 gets the same successor
// if that is still unused, while a repeat at 111 ends the session.
ordered_json AuthService::refreshGrant(const std::string& refreshToken) {
    if (refreshToken.empty()) throw invalidGrant("validation_failed", "Refresh token is missing");
    const SessionIssuer issuer{_config, _clock, _jwt};
    ordered_json session;
    bool reused = false;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const auto r = t.exec_prepared("auth_refresh_lookup", crypto::sha256Hex(refreshToken));
        if (r.empty()) throw invalidGrant("refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        const std::string sessionId = r[0]["session_id"].as<std::string>();
        const std::string userId = r[0]["user_id"].as<std::string>();
        const std::string successor = refreshSuccessor(refreshToken);
        const std::string successorHash = crypto::sha256Hex(successor);
        // One reading of the clock serves the revocation, the successor's creation time and the
        // window test.
        const std::int64_t now = _clock.nowMicros();
        if (r[0]["revoked_at"].is_null()) {
            t.exec_prepared0("auth_refresh_revoke", crypto::sha256Hex(refreshToken), Clock::isoFromMicros(now));
            t.exec_prepared0("auth_insert_refresh", successorHash, sessionId, userId, Clock::isoFromMicros(now));
            // Passing the session id keeps issue() from opening a second session or storing
            // another token; the successor's hash was inserted just above.
            session = issuer.issue(t, userId, sessionId, successor);
            t.commit();
            return;
        }
        // Two refreshes racing with one token both get its successor, within the reuse window.
        const std::int64_t revokedAt = r[0]["revoked_at"].as<std::int64_t>();
        // Both sides are in microseconds and the limit is inclusive: with 10 seconds configured, a
        // difference of exactly 10000000 still counts.
        const bool inWindow = now - revokedAt <= _config.refreshReuseSeconds * 1'000'000;
        // If the successor has been used in its turn, the chain has moved on, and the old token is
        // refused even within the window.
        if (inWindow && !t.exec_prepared("auth_refresh_active", successorHash).empty()) {
            session = issuer.issue(t, userId, sessionId, successor);
            t.commit();
            return;
        }
        // A stolen token was replayed, or a client lost track: end the whole session.
        t.exec_prepared0("auth_delete_session", sessionId, userId);
        // The deletion has to be committed, so the refusal is only noted here and thrown after the
        // block; an exception at this point would bring the session back.
        t.commit();
        reused = true;
    });
    if (reused) {
        logLine("auth", "refresh token reused outside the reuse window; session ended");
        throw invalidGrant("refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    return session;
}

// Trades a code from verify() or oauthCallback() for a session, given the verifier that belongs to
// the stored challenge. Refusals are kept in `failure` and thrown after the block, because
// throwing inside it would undo the marking of the code as used.
ordered_json AuthService::pkceGrant(const std::string& authCode, const std::string& codeVerifier) {
    if (authCode.empty() || codeVerifier.empty()) {
        throw invalidGrant("validation_failed",
                           "invalid request: both auth code and code verifier should be non-empty");
    }
    const SessionIssuer issuer{_config, _clock, _jwt};
    ordered_json session;
    std::optional<ApiError> failure;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const auto r = t.exec_prepared("auth_flow_by_code", crypto::sha256Hex(authCode));
        // These cases change nothing and so end without a commit. A flow without a challenge is
        // not redeemable here, since there would be nothing to check the verifier against.
        if (r.empty() || r[0]["used"].as<bool>() || r[0]["code_challenge"].is_null() || r[0]["user_id"].is_null()) {
            failure = invalidGrant("flow_state_not_found", "Invalid flow state, no valid flow state found");
            return;
        }
        const std::string flowId = r[0]["id"].as<std::string>();
        // Codes are single-use, whatever the outcome.
        t.exec_prepared0("auth_flow_use", flowId, _clock.nowIso());
        const std::int64_t issuedAt = r[0]["issued_at"].as<std::int64_t>();
        // Counted from the moment the code was issued: a limit of 300 seconds allows a difference
        // of up to 300000000 microseconds.
        if (_clock.nowMicros() - issuedAt > _config.authCodeTtlSeconds * 1'000'000) {
            failure = invalidGrant("flow_state_expired", "Flow state has expired");
        } else if (!crypto::constantTimeEqual(crypto::pkceChallenge(codeVerifier),
                                              r[0]["code_challenge"].as<std::string>())) {
            failure =
                ApiError(403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
        } else {
            session = issuer.issue(t, r[0]["user_id"].as<std::string>(), "", "");
        }
        // Reached after a late code or a wrong verifier too, so a failed try cannot be repeated
        // with another verifier.
        t.commit();
    });
    if (failure) throw *failure;
    return session;
}

// Asks the database instead of relying on the token alone: after a logout the access token may
// still verify, but its session row is gone and the answer is a 403.
ordered_json AuthService::user(const Caller& caller) {
    if (!caller.signedIn) throw ApiError(401, "no_authorization", "This endpoint requires a valid Bearer token");
    ordered_json answer;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        // A token without a session id sends the user id in its place, a well-formed UUID where an
        // empty string would make the cast fail.
        const auto r = t.exec_prepared("auth_user_for_session", caller.userId,
                                       caller.sessionId.empty() ? caller.userId : caller.sessionId);
        if (r.empty()) throw ApiError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
        answer = ordered_json::parse(r[0]["user_json"].as<std::string>());
    });
    return answer;
}

// Validates the request, reads the stored hash, compares and hashes with no connection held, and
// then writes all changes in one transaction. A password or data field that is absent or null is
// left alone, so an empty object merely returns the user.
ordered_json AuthService::updateUser(const Caller& caller, const nlohmann::json& body) {
    if (!caller.signedIn) throw ApiError(401, "no_authorization", "This endpoint requires a valid Bearer token");
    std::optional<std::string> password;
    if (body.contains("password") && !body["password"].is_null()) {
        if (!body["password"].is_string()) throw ApiError(400, "validation_failed", "Password must be text");
        password = body["password"].get<std::string>();
        checkPassword(*password);
    }
    if (body.contains("data") && !body["data"].is_null() && !body["data"].is_object()) {
        throw ApiError(400, "validation_failed", "User data must be a JSON object");
    }
    if (body.contains("data") && body["data"].is_object()) checkUserDataSize(body["data"]);
    // The user's own address is accepted in any spelling with the same normal form, and changes
    // nothing. It is compared with the address in the access token.
    if (body.contains("email") && body["email"].is_string() && normaliseEmail(body["email"]) != caller.email) {
        throw ApiError(422, "email_change_not_supported", "Changing the e-mail address is not supported");
    }
    std::optional<std::string> oldHash;
    // Needed even when no password is sent, as it also proves that the session still exists before
    // anything is written.
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        const auto r = t.exec_prepared("auth_user_for_session", caller.userId,
                                       caller.sessionId.empty() ? caller.userId : caller.sessionId);
        if (r.empty()) throw ApiError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
        if (!r[0]["encrypted_password"].is_null()) oldHash = r[0]["encrypted_password"].as<std::string>();
    });
    std::optional<std::string> newHash;
    if (password) {
        // An account created through a provider has no stored hash; it skips this comparison and
        // may set its first password.
        if (oldHash && crypto::verifyPassword(*oldHash, *password)) {
            throw ApiError(422, "same_password", "New password should be different from the old password.");
        }
        newHash = crypto::hashPassword(*password);
    }
    ordered_json answer;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const std::string now = _clock.nowIso();
        if (newHash) {
            t.exec_prepared0("auth_set_password", caller.userId, *newHash, now);
            // Whoever else holds a session of the account keeps it no longer than its access token.
            if (caller.sessionId.empty()) {
                // With no session id in the token there is no session to spare, so all of the
                // user's sessions go.
                t.exec_prepared0("auth_delete_sessions", caller.userId);
            } else {
                // Spares the session this request came with, so the user stays signed in where the
                // password was changed.
                t.exec_prepared0("auth_delete_other_sessions", caller.userId, caller.sessionId);
            }
        }
        if (body.contains("data") && body["data"].is_object()) {
            // Merged key by key as before, and the whole held to the sign-up's cap, so small
            // updates cannot grow it past what one update may not carry.
            const auto stored = t.exec_prepared("auth_metadata_for_update", caller.userId);
            // Stored metadata that is null or not an object counts as empty, so the merge below
            // has an object to write into.
            nlohmann::json meta = nlohmann::json::object();
            if (!stored.empty() && !stored[0]["meta"].is_null()) meta = nlohmann::json::parse(stored[0]["meta"].as<std::string>());
            if (!meta.is_object()) meta = nlohmann::json::object();
            // Merges the top level only: {"b":{"y":2}} sent to a stored {"a":1,"b":{"x":1}} gives
            // {"a":1,"b":{"y":2}}. A null value is stored as null and does not remove the key.
            for (const auto& [key, value] : body["data"].items()) meta[key] = value;
            // Throws before the commit, so a password change in the same request is rolled back
            // with it.
            checkUserDataSize(meta);
            t.exec_prepared0("auth_set_metadata", caller.userId, meta.dump(), now);
        }
        // Read before the commit but in the same transaction, so the answer shows the changes just
        // made.
        answer = userJson(t, caller.userId);
        t.commit();
    });
    if (newHash) logLine("auth", "password changed");
    return answer;
}

// "local" ends the token's own session, "others" ends all of the user's but that one, and "global"
// ends them all. Access tokens already handed out are not recalled, but user() and updateUser()
// refuse them once their session is gone.
void AuthService::logout(const Caller& caller, const std::string& scope) {
    if (!caller.signedIn) throw ApiError(401, "no_authorization", "This endpoint requires a valid Bearer token");
    if (scope != "local" && scope != "global" && scope != "others") {
        throw ApiError(400, "validation_failed", "Unsupported logout scope");
    }
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        // Works without a session id; the other two scopes need one and do nothing for a token
        // that lacks it.
        if (scope == "global") {
            t.exec_prepared0("auth_delete_sessions", caller.userId);
        } else if (!caller.sessionId.empty()) {
            // The two statements take their ids in opposite order: session then user for "local",
            // user then session for "others".
            t.exec_prepared0(scope == "local" ? "auth_delete_session" : "auth_delete_other_sessions",
                             scope == "local" ? caller.sessionId : caller.userId,
                             scope == "local" ? caller.userId : caller.sessionId);
        }
    });
}

// Issues and mails a recovery link if the address has an account. The address must be well formed
// whether or not it is known, so that error reveals nothing about accounts either.
void AuthService::recover(const std::string& rawEmail, const std::string& codeChallenge,
                          const std::string& redirectTo) {
    const std::string email = normaliseEmail(rawEmail);
    if (!validEmail(email))
        throw ApiError(400, "validation_failed", "Unable to validate email address: invalid format");
    const std::string challenge = checkedChallenge(codeChallenge);
    std::string redirect = allowedRedirect(redirectTo);
    // A redirect that is not allowed is replaced, not refused: the link then leads to the reset
    // page.
    if (redirect.empty()) redirect = resetPageUrl();
    std::string token;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const auto r = t.exec_prepared("auth_user_by_email", email);
        if (r.empty()) return;
        token = issueLinkToken(t, r[0]["id"].as<std::string>(), kRecovery, challenge, redirect);
        t.commit();
    });
    // Unknown addresses get the same answer, so the route tells nobody who has an account.
    if (!token.empty()) mailLink(email, kRecovery, token, redirect);
}

// Mails a fresh confirmation link to an account that is not yet confirmed. The earlier links keep
// working until they expire, because issueLinkToken() retires recovery tokens only.
void AuthService::resend(const std::string& type, const std::string& rawEmail, const std::string& codeChallenge,
                         const std::string& redirectTo) {
    if (type != kSignup) throw ApiError(400, "validation_failed", "Only the signup confirmation can be resent");
    const std::string email = normaliseEmail(rawEmail);
    if (!validEmail(email))
        throw ApiError(400, "validation_failed", "Unable to validate email address: invalid format");
    const std::string challenge = checkedChallenge(codeChallenge);
    const std::string redirect = allowedRedirect(redirectTo);
    std::string token;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const auto r = t.exec_prepared("auth_user_by_email", email);
        // An unknown and an already confirmed address both end here without an error, so the
        // answer does not tell them apart.
        if (r.empty() || r[0]["confirmed"].as<bool>()) return;
        token = issueLinkToken(t, r[0]["id"].as<std::string>(), kSignup, challenge, redirect);
        t.commit();
    });
    if (!token.empty()) mailLink(email, kSignup, token, redirect);
}

// Handles a mailed link once it is opened. The token is locked, checked and marked used in the
// same transaction that confirms the address and issues a code or a session, so a failure on the
// way leaves the link usable. The outcome is either an address to redirect to or a title and text
// for a plain page.
BrowserOutcome AuthService::verify(const std::string& token, const std::string& type, const std::string& redirectTo) {
    std::string target = allowedRedirect(redirectTo);
    // The site address may be empty, in which case a sign-up link has no target and ends on a
    // plain page.
    if (target.empty()) target = type == kRecovery ? resetPageUrl() : _config.siteUrl;
    // One answer for an unknown, used, mismatched or expired token, so the browser does not learn
    // which it was.
    auto failed = [&]() {
        BrowserOutcome o;
        if (!target.empty()) {
            o.location = target + "#error=access_denied&error_code=otp_expired&error_description="
                         + urlEncode("Email link is invalid or has expired");
        } else {
            o.pageTitle = "This link has expired";
            o.pageText = "The link is invalid or has expired. Ask VeskVoice for a new one.";
        }
        return o;
    };
    // Past this point type is one of two known words, which the lifetime choice and
    // sessionFragment() rely on.
    if (token.empty() || (type != kSignup && type != kRecovery)) return failed();

    const SessionIssuer issuer{_config, _clock, _jwt};
    BrowserOutcome outcome;
    bool ok = false;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const std::string tokenHash = crypto::sha256Hex(token);
        const auto r = t.exec_prepared("auth_token_lookup", tokenHash);
        // The type in the link must match the stored kind, so a sign-up token cannot open a
        // recovery and a recovery token cannot confirm an address.
        if (r.empty() || r[0]["kind"].as<std::string>() != type || r[0]["used"].as<bool>()) return;
        const std::int64_t ttl = type == kSignup ? _config.signupTokenTtlSeconds : _config.recoveryTokenTtlSeconds;
        // An expired token is left unmarked; its age refuses it on each later try as well.
        if (_clock.nowMicros() - r[0]["created_at"].as<std::int64_t>() > ttl * 1'000'000) return;
        const std::string userId = r[0]["user_id"].as<std::string>();
        const std::string now = _clock.nowIso();
        t.exec_prepared0("auth_token_use", tokenHash, now);
        if (type == kSignup) t.exec_prepared0("auth_confirm_email", userId, now);
        if (!r[0]["flow_state_id"].is_null()) {
            const std::string code = crypto::randomToken(32);
            // Puts the code's hash, its time and the user on the flow row. A missing flow makes
            // this throw, which also undoes the use of the token.
            t.exec_prepared1("auth_flow_issue_code", r[0]["flow_state_id"].as<std::string>(), crypto::sha256Hex(code),
                             now, userId);
            // A code goes into the query, where the target's server can read it; the session below
            // goes into the fragment, which keeps its tokens out of the request.
            if (!target.empty()) outcome.location = appendQuery(target, "code=" + urlEncode(code));
        } else if (!target.empty()) {
            const auto session = issuer.issue(t, userId, "", "");
            outcome.location = target + "#" + sessionFragment(session, type);
        }
        if (outcome.location.empty()) {
            outcome.pageTitle = "E-mail address confirmed";
            outcome.pageText = "Your e-mail address is confirmed. You can go back to VeskVoice and sign in.";
        }
        t.commit();
        // Set only after the commit; each early return above leaves it false and ends in failed().
        ok = true;
    });
    if (!ok) return failed();
    logLine("auth", type == kSignup ? "e-mail address confirmed" : "recovery link opened");
    return outcome;
}

// Begins a provider sign-in: stores a flow with the hash of a random state, the nonce and the
// redirect, and returns the provider's address for the browser. oauthCallback() finds the flow
// again by that state.
std::string AuthService::authorizeUrl(const std::string& providerName, const std::string& redirectTo,
                                      const std::string& codeChallenge) {
    const auto p = std::find_if(_config.providers.begin(), _config.providers.end(),
                                [&](const OidcProvider& x) { return x.name == providerName; });
    if (p == _config.providers.end()) {
        // As the hosted family does, the browser goes back to the app, which says so there; only to
        // an address this service accepts anyway, so the route redirects nowhere else.
        const std::string back = allowedRedirect(redirectTo);
        if (back.empty()) throw ApiError(400, "provider_disabled", "Unsupported provider: provider is not enabled");
        const std::string q = "error=provider_disabled&error_description="
                              + urlEncode("Unsupported provider: provider is not enabled");
        // Errors travel as the matching success would: in the query for a flow with a challenge,
        // in the fragment for one without.
        return codeChallenge.empty() ? back + "#" + q : appendQuery(back, q);
    }
    const std::string challenge = checkedChallenge(codeChallenge);
    std::string redirect = allowedRedirect(redirectTo);
    if (redirect.empty()) redirect = _config.siteUrl;
    // Refused before a flow is stored, so the callback has an address to send the browser to.
    if (redirect.empty()) throw ApiError(400, "validation_failed", "redirect_to is not an allowed address");
    const std::string state = crypto::randomToken(32);
    // Stored as it is, because oauthCallback() has to hand the value itself to the exchange; the
    // state is only ever looked up by its hash.
    const std::string nonce = crypto::randomToken(24);
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        // Nobody is known yet, so the user stays NULL until auth_flow_issue_code fills it in.
        t.exec_prepared1("auth_insert_flow", kNull, "oauth", p->name, nonEmpty(challenge), crypto::sha256Hex(state),
                         nonce, redirect, _clock.nowIso());
    });
    std::string url = p->authorizationEndpoint;
    // OAuth requires the same redirect_uri again when the code is exchanged, so this one must stay
    // equal to the one in oauthCallback(). appendQuery() also copes with an endpoint that already
    // has a query.
    url = appendQuery(url, "response_type=code&client_id=" + urlEncode(p->clientId) + "&redirect_uri="
                               + urlEncode(_config.publicUrl + "/auth/v1/callback") + "&scope=" + urlEncode(p->scopes)
                               + "&state=" + urlEncode(state) + "&nonce=" + urlEncode(nonce));
    if (!p->responseMode.empty()) url += "&response_mode=" + urlEncode(p->responseMode);
    return url;
}

// Finishes what authorizeUrl() began: takes the state, exchanges the code, finds or creates the
// account and sends the browser back with a code or a session. Before the state is found there is
// no address to return to, so errors are thrown; later refusals mostly go back to the app through
// failTo().
BrowserOutcome AuthService::oauthCallback(const std::string& state, const std::string& code, const std::string& error,
                                          const std::string& appleUser) {
    if (state.empty()) throw ApiError(400, "bad_oauth_state", "OAuth state parameter missing");
    std::string flowId, providerName, nonce, challenge, redirect;
    std::int64_t createdAt = 0;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        // The state is used up at once, even if a later step fails, so another try has to start at
        // authorizeUrl().
        const auto r = t.exec_prepared("auth_flow_take_state", crypto::sha256Hex(state));
        if (r.empty()) throw ApiError(400, "bad_oauth_state", "OAuth state is invalid or was already used");
        flowId = r[0]["id"].as<std::string>();
        providerName = r[0]["provider"].as<std::string>();
        nonce = r[0]["nonce"].as<std::string>();
        challenge = r[0]["code_challenge"].is_null() ? "" : r[0]["code_challenge"].as<std::string>();
        redirect = r[0]["redirect_to"].as<std::string>();
        createdAt = r[0]["created_at"].as<std::int64_t>();
    });
    // Picks the query or the fragment by the same rule as a success, so the app finds the error
    // where it looks for the result.
    auto failTo = [&](const std::string& code, const std::string& description) {
        BrowserOutcome o;
        const std::string q = "error=" + urlEncode(code) + "&error_description=" + urlEncode(description);
        o.location = challenge.empty() ? redirect + "#" + q : appendQuery(redirect, q);
        return o;
    };
    if (!error.empty()) return failTo("access_denied", "The provider did not sign you in");
    // Allows 600 seconds, ten minutes, from authorizeUrl() to this call, which covers the time the
    // user spends at the provider.
    if (_clock.nowMicros() - createdAt > 600LL * 1'000'000) return failTo("server_error", "The sign-in took too long");
    const auto p = std::find_if(_config.providers.begin(), _config.providers.end(),
                                [&](const OidcProvider& x) { return x.name == providerName; });
    // The provider is looked up again because the configuration may have changed since the flow
    // was stored.
    if (p == _config.providers.end() || code.empty()) return failTo("server_error", "Sign-in with the provider failed");

    OidcIdentity id;
    try {
        // Done outside a transaction, so no database connection is held while the provider
        // answers.
        id = _oidc.exchange(*p, code, _config.publicUrl + "/auth/v1/callback", nonce, _clock.nowSeconds());
    } catch (const ApiError&) {
        return failTo("server_error", "Sign-in with the provider failed");
    }
    // Consulted only if the identity carries no name. First name "A" and last name "B" give "A B";
    // with the first name missing the result is "B", without a leading blank. Text that cannot be
    // parsed leaves the name empty.
    if (id.name.empty() && !appleUser.empty()) {
        nlohmann::json u;
        try {
            u = parseJsonText(appleUser, "bad_json");
        } catch (const ApiError&) {
            // A name we cannot read is a name we do not have.
        }
        if (u.is_object() && u.contains("name") && u["name"].is_object()) {
            id.name = metaText(u["name"], "firstName");
            const std::string last = metaText(u["name"], "lastName");
            if (!last.empty()) id.name += (id.name.empty() ? "" : " ") + last;
        }
    }
    const std::string email = normaliseEmail(id.email);
    if (!validEmail(email)) return failTo("server_error", "The provider did not share an e-mail address");

    const SessionIssuer issuer{_config, _clock, _jwt};
    BrowserOutcome outcome;
    try {
        _db.run([&](pqxx::connection& c) {
            pqxx::work t(c);
            const std::string now = _clock.nowIso();
            nlohmann::json identity{{"sub", id.subject},
                                    {"email", email},
                                    {"email_verified", id.emailVerified},
                                    {"iss", p->issuer},
                                    {"provider_id", id.subject}};
            if (!id.name.empty()) identity["name"] = id.name, identity["full_name"] = id.name;
            if (!id.picture.empty()) identity["avatar_url"] = id.picture, identity["picture"] = id.picture;
            std::string userId;
            // The provider's subject decides first, so a returning user is recognised even if the
            // address at the provider has changed. Next comes an account with the same address,
            // and only then is a new one created.
            if (const auto r = t.exec_prepared("auth_identity_user", p->name, id.subject); !r.empty()) {
                userId = r[0]["user_id"].as<std::string>();
            } else if (const auto u = t.exec_prepared("auth_user_by_email", email); !u.empty()) {
                // Only a provider-verified address may join an existing account; an unconfirmed one loses
                // its password, so whoever registered the address first cannot keep a way in.
                if (!id.emailVerified)
                    throw ApiError(409, "email_exists", "An account with this e-mail address already exists");
                userId = u[0]["id"].as<std::string>();
                // Must run before the confirmation, as the statement acts only on an unconfirmed
                // account. In the other order the password would stay; an account confirmed
                // earlier keeps its own.
                t.exec_prepared0("auth_unconfirmed_drop_password", userId);
                t.exec_prepared0("auth_confirm_email", userId, now);
                t.exec_prepared0("auth_insert_identity", p->name, id.subject, userId, identity.dump(), now);
            } else {
                nlohmann::json appMeta{{"provider", p->name}, {"providers", {p->name}}};
                // Created without a password, and confirmed at once only if the provider has
                // verified the address.
                const auto ins = t.exec_prepared("auth_insert_user", email, kNull,
                                                 id.emailVerified ? std::optional<std::string>(now) : kNull,
                                                 identity.dump(), appMeta.dump(), now);
                // The lookup above found nobody, so an empty result means that another request
                // took the address in between.
                if (ins.empty())
                    throw ApiError(409, "email_exists", "An account with this e-mail address already exists");
                userId = ins[0]["id"].as<std::string>();
                t.exec_prepared0("auth_insert_identity", p->name, id.subject, userId, identity.dump(), now);
                t.exec_prepared0("auth_insert_profile", userId, nonEmpty(id.name), email, nonEmpty(id.picture), p->name,
                                 id.emailVerified, now);
            }
            if (!challenge.empty()) {
                const std::string authCode = crypto::randomToken(32);
                // The database gets the hash and the browser the code itself; pkceGrant() later
                // checks it together with the verifier.
                t.exec_prepared1("auth_flow_issue_code", flowId, crypto::sha256Hex(authCode), now, userId);
                outcome.location = appendQuery(redirect, "code=" + urlEncode(authCode));
            } else {
                const auto session = issuer.issue(t, userId, "", "");
                outcome.location = redirect + "#" + sessionFragment(session, "signup");
            }
            t.commit();
        });
    } catch (const ApiError& e) {
        // By now the transaction has been rolled back. Only the clash of addresses is reported to
        // the app; other errors go on to the caller.
        if (e.code != "email_exists") throw;
        return failTo("access_denied", e.message);
    }
    logLine("auth", "browser sign-in with " + p->name);
    return outcome;
}

// Gives the user a reset code stands for, or none. recoveryCodeUsable() and resetPassword() share
// it, so the page opens under the same conditions under which the reset is accepted.
std::optional<std::string> AuthService::resetPageUser(const pqxx::row& flow) const {
    // Codes of a sign-in flow with a verifier went to that flow's own target; only the verifier
    // redeems them, so only codes issued for the reset page itself open it.
    const std::string redirect = flow["redirect_to"].as<std::string>();
    const std::string page = resetPageUrl();
    // The redirect must be the page itself or the page with further parameters:
    // "next=reset-password&x=1" passes, "next=reset-passwordx" does not.
    const bool forThePage =
        redirect.rfind(page, 0) == 0 && (redirect.size() == page.size() || redirect[page.size()] == '&');
    // The lifetime runs from issued_at, the moment the link was opened, not from the sending of
    // the mail.
    if (!forThePage || flow["kind"].as<std::string>() != kRecovery || flow["used"].as<bool>()
        || flow["user_id"].is_null() || flow["issued_at"].is_null()
        || _clock.nowMicros() - flow["issued_at"].as<std::int64_t>() > _config.recoveryTokenTtlSeconds * 1'000'000) {
        return std::nullopt;
    }
    return flow["user_id"].as<std::string>();
}

// Only looks: the code is not marked used and the transaction ends without a commit, so the page
// can be loaded again before the form is sent.
bool AuthService::recoveryCodeUsable(const std::string& code) {
    if (code.empty()) return false;
    bool usable = false;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const auto r = t.exec_prepared("auth_flow_by_code", crypto::sha256Hex(code));
        usable = !r.empty() && resetPageUser(r[0]);
    });
    return usable;
}

// Sets a new password for the holder of a reset code. The code is tested again here, since it may
// have expired or been used after the page was shown.
void AuthService::resetPassword(const std::string& code, const std::string& password) {
    checkPassword(password);
    // The length check and the slow hash come before the code is looked up, so a refused password
    // does not use up the link.
    const std::string hash = crypto::hashPassword(password);
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const auto r = t.exec_prepared("auth_flow_by_code", crypto::sha256Hex(code));
        const auto userId = r.empty() ? std::nullopt : resetPageUser(r[0]);
        if (!userId)
            throw ApiError(400, "otp_expired", "This link is invalid or has expired. Ask VeskVoice for a new one.");
        const std::string now = _clock.nowIso();
        // The row is still locked by the lookup, so two forms sent with one code cannot both
        // succeed: the second waits and then finds the code used.
        t.exec_prepared0("auth_flow_use", r[0]["id"].as<std::string>(), now);
        t.exec_prepared0("auth_set_password", *userId, hash, now);
        // Whoever had the old password may have a session; a reset ends them all.
        t.exec_prepared0("auth_delete_sessions", *userId);
        // The used code, the new password and the ended sessions take effect together; if a step
        // fails, the old password and the code both stay valid.
        t.commit();
    });
    logLine("auth", "password reset from a recovery link");
}

} // namespace vesk::backend
