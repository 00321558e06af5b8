/*
 * Drives the backend's account routes over HTTP, from sign-up, confirmation and the ways to sign
 * in to recovery, refusals, mailbox spellings and the mail relay. Most tests talk to the one
 * running service() through an Api and take links from its outbox, so unique addresses keep their
 * accounts apart. Tests that need other flags start a BackendProcess of their own on the shared
 * cluster(). Within a test the order of calls matters: links, codes and refresh tokens are spent
 * by use, and a password change or sign-out ends sessions that later calls then probe.
 */
#include "backend_test_support.h"

#include "backend/src/crypto.h"
#include "backend/src/http_types.h"
#include "backend/src/jwt.h"
#include "support/smtp/fake_smtp_relay.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <cstdio>
#include <fstream>
#include <map>

namespace vesk::backend::test {
namespace {

using testing::HttpConnection;

// Takes one account from sign-up through the mailed link to a session and its profile row. Each
// refusal is checked just before the step that lifts it.
TEST(BackendAuth, SignUpConfirmFromOutboxAndSignIn) {
    Api api;
    const std::string email = uniqueEmail("Ada");
    // The blanks around the address must not be stored: the answer is compared with the bare
    // address.
    const json signup = {
        {"email", "  " + email + " "}, {"password", "s3cret-pass"}, {"data", {{"name", "Ada"}, {"platform", "macos"}}}};
    auto r = api.call(
        "POST", "/auth/v1/signup?redirect_to=" + urlEncode(service().url() + "/functions/v1/auth-callback"), signup);
    ASSERT_EQ(r.status, 200) << r.body;
    auto user = parse(r);
    EXPECT_EQ(user["email"], email);
    EXPECT_TRUE(user["email_confirmed_at"].is_null());
    EXPECT_EQ(user["user_metadata"]["name"], "Ada");
    // An unconfirmed sign-up gives the user alone and no session.
    EXPECT_FALSE(user.contains("access_token"));

    // The password is right, so the refusal can only come from the missing confirmation, and its
    // code says so.
    r = api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "s3cret-pass"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["message"], "Email not confirmed");
    EXPECT_EQ(parse(r)["code"], "email_not_confirmed");

    // The address counts as taken even while it is unconfirmed.
    r = api.call("POST", "/auth/v1/signup", signup);
    EXPECT_EQ(r.status, 422);
    EXPECT_NE(parse(r)["message"].get<std::string>().find("already registered"), std::string::npos);

    const auto mail = service().lastMailTo(email);
    ASSERT_TRUE(mail);
    const std::string link = testing::firstLink(*mail);
    // rfind() with position 0 looks only at the start, so this is a test for a prefix. The same
    // form is used for the other links and redirects.
    ASSERT_EQ(link.rfind(service().url() + "/auth/v1/verify?", 0), 0u) << link;
    // raw() takes a path, so the service's own URL is cut off the front. The redirect comes back
    // as it is, which lets the test read its Location.
    r = api.raw("GET", link.substr(service().url().size()), "", {});
    ASSERT_EQ(r.status, 302);
    // This sign-up sent no code challenge, so the tokens come directly, after the # that browsers
    // do not send on to a server.
    EXPECT_EQ(r.header("Location").rfind(service().url() + "/functions/v1/auth-callback#access_token=", 0), 0u);
    // A confirmation link works once.
    r = api.raw("GET", link.substr(service().url().size()), "", {});
    // The spent link still redirects, and the error travels in the address for the receiving page
    // to show.
    EXPECT_NE(r.header("Location").find("error_code=otp_expired"), std::string::npos);

    r = api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "wrong"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["message"], "Invalid login credentials");

    r = api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "s3cret-pass"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto session = parse(r);
    EXPECT_EQ(session["token_type"], "bearer");
    EXPECT_EQ(session["expires_in"], 3600);
    EXPECT_TRUE(session["expires_at"].is_number_integer());
    EXPECT_FALSE(session["refresh_token"].get<std::string>().empty());
    EXPECT_FALSE(session["user"]["email_confirmed_at"].is_null());
    EXPECT_EQ(session["user"]["app_metadata"]["provider"], "email");

    // Shows that the access token works by itself and names the same user as the sign-in did.
    r = api.call("GET", "/auth/v1/user", nullptr, session["access_token"]);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r)["id"], session["user"]["id"]);

    // The profile row exists from the start, with the Linux dictation key and verified set by the confirmation.
    r = api.call("GET", "/rest/v1/users?select=*&id=eq." + session["user"]["id"].get<std::string>(), nullptr,
                 session["access_token"]);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto rows = parse(r);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "Ada");
    EXPECT_EQ(rows[0]["provider"], "email");
    EXPECT_EQ(rows[0]["verified"], true);
    EXPECT_EQ(rows[0]["preferred_language"], "auto");
    EXPECT_EQ(rows[0]["hot_key_settings"]["dictationShortcut"], "ctrl_right");
    EXPECT_EQ(rows[0]["lifetime"]["totalWords"], 0);
}

} // namespace
} // namespace vesk::backend::test

namespace vesk::backend::test {
namespace {

// Gives the S256 challenge that a flow sends when it starts. The verifier itself is shown only
// later, when the code is exchanged for a session.
std::string verifierChallenge(const std::string& verifier) { return crypto::pkceChallenge(verifier); }

std::string pathOf(const std::string& url) { return url.substr(url.find("/", url.find("://") + 3)); }

// Opens the newest link mailed to the address and gives where it redirects.
std::string openMailedLink(Api& api, const std::string& email) {
    const auto mail = service().lastMailTo(email);
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
    // nothing.
    EXPECT_TRUE(mail);
    // Sent without a key or a token, as a browser would open a link from a mail.
    const auto r = api.raw("GET", pathOf(testing::firstLink(mail.value_or(""))), "", {});
    EXPECT_EQ(r.status, 302) << r.body;
    return r.header("Location");
}

// Follows one session's tokens a, b and c. Token a may be used twice as long as b is unused; once
// b has been traded for c, showing a again ends the session.
TEST(BackendAuth, RefreshTokensRotateWithAShortReuseWindow) {
    Api api;
    const auto session = api.newUser("rotate");
    const std::string a = session["refresh_token"];
    auto r = api.call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", a}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string b = parse(r)["refresh_token"];
    EXPECT_NE(a, b);
    EXPECT_EQ(parse(r)["user"]["id"], session["user"]["id"]);

    // A second refresh racing the first gets the same successor.
    r = api.call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", a}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The same b, not a second successor, so two clients that refresh at the same moment still
    // hold one line of tokens.
    EXPECT_EQ(parse(r)["refresh_token"], b);

    // Using b is what closes the window for a: its successor has now moved on.
    r = api.call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", b}});
    ASSERT_EQ(r.status, 200);
    const std::string c = parse(r)["refresh_token"];
    // Replaying a token whose successor moved on ends the session.
    r = api.call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", a}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["code"], "refresh_token_already_used");
    // c was never used, yet it is refused: the replay of a has ended the whole session and not
    // just the old token.
    r = api.call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", c}});
    EXPECT_EQ(r.status, 400);
    // An unknown token gets a code of its own, so a client can tell it from one that was replayed.
    r = api.call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", "made-up"}});
    EXPECT_EQ(parse(r)["code"], "refresh_token_not_found");
}

// Runs the PKCE flow twice for one address: first with a verifier that does not match the
// challenge, then with the right one through a recovery.
TEST(BackendAuth, PkceCodesNeedTheRightVerifierAndWorkOnce) {
    Api api;
    const std::string email = uniqueEmail("pkce");
    // 9 + 50 = 59 characters, within the 43 to 128 that PKCE asks of a verifier, so its length
    // cannot be why it is refused.
    const std::string verifier = "v3rifier-" + std::string(50, 'x');
    const std::string redirect = service().url() + "/functions/v1/auth-callback?next=callback";
    // The challenge is made from the other verifier on purpose, so the exchange below fails on the
    // match alone.
    auto r = api.call("POST", "/auth/v1/signup?redirect_to=" + urlEncode(redirect),
                      {{"email", email},
                       {"password", "pkce-pass-1"},
                       {"code_challenge", verifierChallenge("wrong-one-" + std::string(50, 'y'))},
                       {"code_challenge_method", "s256"}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string location = openMailedLink(api, email);
    // The redirect already has a query, so the code is joined to it with & and next=callback stays
    // in place.
    ASSERT_EQ(location.rfind(redirect + "&code=", 0), 0u) << location;
    std::string code = urlParam(location, "code");
    r = api.call("POST", "/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(parse(r)["code"], "bad_code_verifier");
    // A refused code is spent too.
    r = api.call("POST", "/auth/v1/token?grant_type=pkce",
                 {{"auth_code", code}, {"code_verifier", "wrong-one-" + std::string(50, 'y')}});
    EXPECT_EQ(r.status, 400);

    // The address is confirmed now; a recovery started with a challenge ends in a code for it.
    r = api.call(
        "POST",
        "/auth/v1/recover?redirect_to="
            + urlEncode(service().url() + "/functions/v1/auth-callback?next=reset-password"),
        {{"email", email}, {"code_challenge", verifierChallenge(verifier)}, {"code_challenge_method", "S256"}});
    // The method is written S256 here and s256 at the sign-up above; the service takes both.
    ASSERT_EQ(r.status, 200) << r.body;
    location = openMailedLink(api, email);
    code = urlParam(location, "code");
    ASSERT_FALSE(code.empty()) << location;
    r = api.call("POST", "/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r)["user"]["email"], email);
    // Right code and right verifier again, but the first exchange has used up the flow.
    r = api.call("POST", "/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["code"], "flow_state_not_found");

    // With the plain method the challenge would be the verifier itself, so the sign-up is refused
    // outright.
    r = api.call("POST", "/auth/v1/signup",
                 {{"email", uniqueEmail("plain")},
                  {"password", "pkce-pass-1"},
                  {"code_challenge", verifierChallenge(verifier)},
                  {"code_challenge_method", "plain"}});
    EXPECT_EQ(r.status, 400);
}

// Signing out has to end both tokens of the session, not only stop new ones from being given.
TEST(BackendAuth, SignOutEndsTheSession) {
    Api api;
    const auto session = api.newUser("logout");
    const std::string token = session["access_token"];
    auto r = api.call("POST", "/auth/v1/logout", nullptr, token);
    EXPECT_EQ(r.status, 204);
    r = api.call("GET", "/auth/v1/user", nullptr, token);
    // The token's hour is not over, so the service must look at the session behind it and not just
    // at the signature and expiry.
    EXPECT_EQ(r.status, 403);
    r = api.call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session["refresh_token"]}});
    EXPECT_EQ(r.status, 400);
    // Without a user's token there is no session to end, which is 401 and not a silent success.
    r = api.call("POST", "/auth/v1/logout");
    EXPECT_EQ(r.status, 401);
}

// Follows a recovery from the mail to the form on the reset page, then changes the password again
// from a signed-in session.
TEST(BackendAuth, RecoveryMailLeadsToAPageThatSetsTheNewPassword) {
    Api api;
    const auto session = api.newUser("recover", "old-password-1");
    const std::string email = session["user"]["email"];
    // No redirect is given, so the link must lead to the service's own reset page.
    auto r = api.call("POST", "/auth/v1/recover", {{"email", email}});
    ASSERT_EQ(r.status, 200);
    // Unknown addresses get the same answer and no mail.
    const auto before = service().mails().size();
    EXPECT_EQ(api.call("POST", "/auth/v1/recover", {{"email", uniqueEmail("nobody")}}).status, 200);
    EXPECT_EQ(service().mails().size(), before);

    const std::string location = openMailedLink(api, email);
    ASSERT_EQ(location.rfind(service().url() + "/functions/v1/auth-callback?next=reset-password&code=", 0), 0u)
        << location;
    const std::string code = urlParam(location, "code");
    // Opening the page must not spend the code: the form posted below still needs it.
    r = api.raw("GET", pathOf(location), "", {});
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<form method=\"post\""), std::string::npos);
    // Keeps other sites from showing the password form inside a frame of theirs.
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");

    const std::string formPath = "/functions/v1/auth-callback?next=reset-password";
    // Ends in an open password_confirm= so that each post can append its own second password.
    const std::string form = "code=" + code + "&password=new-password-2&password_confirm=";
    // The two passwords differ, and the page says so without using up the code: the next post
    // succeeds with the same one.
    r = api.raw("POST", formPath, form + "other-password", {}, "application/x-www-form-urlencoded");
    EXPECT_NE(r.body.find("not the same"), std::string::npos);
    r = api.raw("POST", formPath, form + "new-password-2", {}, "application/x-www-form-urlencoded");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Password changed"), std::string::npos);
    // The same form once more. The code went with the change, so a reload cannot set the password
    // a second time.
    r = api.raw("POST", formPath, form + "new-password-2", {}, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, 400);

    EXPECT_EQ(api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "old-password-1"}})
                  .status,
              400);
    r = api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "new-password-2"}});
    ASSERT_EQ(r.status, 200);

    // And from a session: the PUT of a new password.
    const std::string token = parse(r)["access_token"];
    // The new password equals the current one, which has an error code of its own.
    r = api.call("PUT", "/auth/v1/user", {{"password", "new-password-2"}}, token);
    EXPECT_EQ(parse(r)["code"], "same_password");
    r = api.call("PUT", "/auth/v1/user", {{"password", "third-password-3"}}, token);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(
        api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "third-password-3"}})
            .status,
        200);
}

// A change made within a session spares that session, while a reset by mail spares none. The test
// holds two sessions and uses each after both kinds of change.
TEST(BackendAuth, ANewPasswordEndsTheOtherSessions) {
    Api api;
    const auto first = api.newUser("sessions", "first-password-1");
    const std::string email = first["user"]["email"];
    auto signIn = [&](const std::string& password) {
        const auto r =
            api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}});
        EXPECT_EQ(r.status, 200) << r.body;
        return parse(r);
    };
    // Returns the whole answer and not only the tokens, since half of the callers expect a
    // refusal.
    auto refresh = [&](const json& session) {
        return api.call("POST", "/auth/v1/token?grant_type=refresh_token",
                        {{"refresh_token", session["refresh_token"]}});
    };
    // A change from one session keeps that session and ends the others.
    const auto second = signIn("first-password-1");
    // Sent with the second session's token, which makes the second the one to survive and the
    // first the one to end.
    ASSERT_EQ(api.call("PUT", "/auth/v1/user", {{"password", "second-password-2"}}, second["access_token"]).status,
              200);
    EXPECT_EQ(refresh(first).status, 400);
    // The first session's access token goes at once too, not only its refresh token.
    EXPECT_EQ(api.call("GET", "/auth/v1/user", nullptr, first["access_token"]).status, 403);
    auto r = refresh(second);
    ASSERT_EQ(r.status, 200) << r.body;
    // The refresh has rotated the token, so the later check must use this one: the one in second
    // is already spent and could fail for that reason.
    const auto kept = parse(r);

    // A reset through the mailed link ends every session.
    ASSERT_EQ(api.call("POST", "/auth/v1/recover", {{"email", email}}).status, 200);
    const std::string code = urlParam(openMailedLink(api, email), "code");
    ASSERT_FALSE(code.empty());
    r = api.raw("POST", "/functions/v1/auth-callback?next=reset-password",
                "code=" + code + "&password=third-password-3&password_confirm=third-password-3", {},
                "application/x-www-form-urlencoded");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(refresh(kept).status, 400);
    // Signing in with the new password still works, so the reset has ended the sessions without
    // locking the account.
    EXPECT_EQ(refresh(signIn("third-password-3")).status, 200);
}

// A recovery code is bound to the flow that asked for it. One issued with a challenge is offered
// to the reset page, which must refuse it, and then to the token route.
TEST(BackendAuth, RecoveryCodesWorkOnlyWhereTheyWereIssuedFor) {
    Api api;
    const auto session = api.newUser("scope", "scope-password-1");
    const std::string email = session["user"]["email"];
    const std::string verifier = "scope-verifier-" + std::string(48, 'v');
    const std::string resetPage = "/functions/v1/auth-callback?next=reset-password";
    // A recovery for a sign-in flow that holds a verifier: its code goes to the app, not to the reset page.
    auto r = api.call(
        "POST",
        "/auth/v1/recover?redirect_to=" + urlEncode(service().url() + "/functions/v1/auth-callback?next=callback"),
        {{"email", email}, {"code_challenge", verifierChallenge(verifier)}, {"code_challenge_method", "s256"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string code = urlParam(openMailedLink(api, email), "code");
    ASSERT_FALSE(code.empty());
    // Even showing the form is refused for such a code.
    EXPECT_EQ(api.raw("GET", resetPage + "&code=" + code, "", {}).status, 400);
    r = api.raw("POST", resetPage, "code=" + code + "&password=stolen-password-9&password_confirm=stolen-password-9",
                {}, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, 400);
    // The refused post must also have changed nothing: its password does not sign in.
    EXPECT_EQ(
        api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "stolen-password-9"}})
            .status,
        400);
    // Neither try at the reset page has spent the code, so the rightful flow can still finish with
    // its verifier.
    r = api.call("POST", "/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
    EXPECT_EQ(r.status, 200) << r.body;
}

// A redirect to a place that is not allowed does not fail the sign-up; it is simply left out of
// the mailed link.
TEST(BackendAuth, ResendAndRedirectsOnlyToAllowedPlaces) {
    Api api;
    const std::string email = uniqueEmail("resend");
    auto r = api.call("POST", "/auth/v1/signup?redirect_to=https://evil.example/steal",
                      {{"email", email}, {"password", "resend-pass"}});
    ASSERT_EQ(r.status, 200);
    const auto first = testing::firstLink(*service().lastMailTo(email));
    EXPECT_EQ(first.find("evil.example"), std::string::npos);
    r = api.call("POST", "/auth/v1/resend", {{"type", "signup"}, {"email", email}});
    ASSERT_EQ(r.status, 200);
    const auto second = testing::firstLink(*service().lastMailTo(email));
    // The resent mail carries a link of its own, so both can be opened separately below.
    EXPECT_NE(first, second);
    // With no site set a confirmation link ends on our own page.
    EXPECT_EQ(api.raw("GET", pathOf(first), "", {}).status, 200);
    // By now the first link has confirmed the address. The second still ends on the page that says
    // so.
    r = api.raw("GET", pathOf(second), "", {});
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("confirmed"), std::string::npos);
    EXPECT_EQ(
        api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "resend-pass"}}).status,
        200);
    // Only the resend of a sign-up mail is shown to work here; the sms type is refused.
    EXPECT_EQ(api.call("POST", "/auth/v1/resend", {{"type", "sms"}, {"email", email}}).status, 400);
}

// A resend must add a link and not cancel the earlier one, because the user may open either mail.
TEST(BackendAuth, AResentConfirmationLeavesTheLinkAlreadyMailedWorking) {
    Api api;
    const std::string email = uniqueEmail("resent");
    ASSERT_EQ(api.call("POST", "/auth/v1/signup", {{"email", email}, {"password", "resent-pass"}}).status, 200);
    const auto first = testing::firstLink(*service().lastMailTo(email));
    // What the app does when the user presses Continue before confirming.
    ASSERT_EQ(api.call("POST", "/auth/v1/resend", {{"type", "signup"}, {"email", email}}).status, 200);
    // Makes sure a new mail really came. Otherwise the link opened next would be the newest one
    // and the test would show nothing.
    ASSERT_NE(testing::firstLink(*service().lastMailTo(email)), first);
    const auto r = api.raw("GET", pathOf(first), "", {});
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("E-mail address confirmed"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("expired"), std::string::npos) << r.body;
    EXPECT_EQ(
        api.call("POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "resent-pass"}}).status,
        200);
}

// Goes through the ways a request can lack a right to be answered: no key, a wrong key, and a
// token not signed by this service.
TEST(BackendAuth, RequestsWithoutAValidKeyAreRefused) {
    Api api;
    auto r = api.raw("GET", "/rest/v1/users?select=*", "", {});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(parse(r)["code"], "no_authorization");
    // The real key with one character added, so a check of its beginning alone would let it pass.
    r = api.raw("GET", "/rest/v1/users?select=*", "", {{"apikey", service().anonKey() + "x"}});
    EXPECT_EQ(r.status, 401);
    // A token signed with another secret.
    Jwt other("another-secret-another-secret-another-secret");
    // Role and expiry are in order, the expiry far in the future, so only the signature can be the
    // reason for the refusal.
    nlohmann::ordered_json claims{
        {"sub", "00000000-0000-0000-0000-000000000001"}, {"role", "authenticated"}, {"exp", 4102444800}};
    r = api.raw("GET", "/auth/v1/user", "",
                {{"apikey", service().anonKey()}, {"Authorization", "Bearer " + other.sign(claims)}});
    EXPECT_EQ(r.status, 401);
    // An unknown path answers 404 even without a key, and still as JSON with a message.
    r = api.raw("GET", "/nothing/here", "", {});
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(parse(r).contains("message"));
}

// A burst of right passwords from many addresses at once: the checks the hash cannot take now are
// turned away with a Retry-After, and each that comes back after it is signed in then, neither
// counted as a failure nor turned away again.
TEST(BackendAuth, ABurstOfRightPasswordsIsSignedInAsEachComesBackWhenTold) {
    testing::BackendOptions options;
    // A database and a process of its own, so the burst does not slow down or limit the tests that
    // use the shared service.
    options.database = "burst";
    // Confirmation and the general rate limit are out of the way here, so a 429 comes from the
    // password hash. 32 threads let enough requests arrive there at once.
    options.args = {"--autoconfirm", "--rate-limit", "100000", "--threads", "32"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    const std::string email = uniqueEmail("burst");
    const std::string body = json{{"email", email}, {"password", "burst-pass-1"}}.dump();
    Api api(backend->url());
    ASSERT_EQ(api.raw("POST", "/auth/v1/signup", body, {{"apikey", backend->anonKey()}}).status, 200);
    // Written out by hand so that the same bytes can be put on 40 open connections before any
    // answer is read. Content-Length is taken from the body and must be counted again if the body
    // changes.
    const std::string request = "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                + backend->anonKey() + "\r\nContent-Type: application/json\r\nContent-Length: "
                                + std::to_string(body.size()) + "\r\n\r\n" + body;
    // More at once than the hash's slots and its sixteen waiting places hold, by more than the
    // slow lane's three places: retries that counted as failures would not all fit there.
    constexpr int kBurst = 40;
    // The last part of the address runs from 1 to 40, so each request comes from a different
    // client and limits per address do not add up.
    auto from = [](int i) { return "127.0.7." + std::to_string(i + 1); };
    std::vector<std::unique_ptr<HttpConnection>> first;
    for (int i = 0; i < kBurst; ++i) first.push_back(std::make_unique<HttpConnection>("127.0.0.1", backend->port(), 60, from(i)));
    // Sends on all connections first and reads in a later loop. Reading after each send would make
    // the requests follow one another, and the queue would never fill.
    for (auto& c : first) ASSERT_TRUE(c->sendRaw(request));
    std::vector<std::thread> retries;
    // Sized before the first thread starts, and each thread writes only its own element, so no
    // lock is needed. An empty entry means signed in.
    std::vector<std::string> outcomes(kBurst);
    int turnedAway = 0;
    for (int i = 0; i < kBurst; ++i) {
        const auto r = first[static_cast<std::size_t>(i)]->read();
        ASSERT_TRUE(r) << i;
        if (r->status == 200) continue;
        ASSERT_EQ(r->status, 429) << r->body;
        ++turnedAway;
        // atoi() gives 0 when the header is missing or no number, which the check for at least 1
        // then catches.
        const int wait = std::atoi(r->header("Retry-After").c_str());
        ASSERT_GE(wait, 1) << r->header("Retry-After");
        // i and wait are copied because the loop goes on changing them while the thread sleeps.
        // Each retry keeps its own client address, so a failure wrongly counted against it would
        // show.
        retries.emplace_back([&, i, wait] {
            std::this_thread::sleep_for(std::chrono::seconds(wait));
            HttpConnection again("127.0.0.1", backend->port(), 60, from(i));
            again.sendRaw(request);
            const auto answer = again.read();
            if (!answer || answer->status != 200)
                outcomes[static_cast<std::size_t>(i)] = answer ? std::to_string(answer->status) + " " + answer->body : "no answer";
        });
    }
    // The outcomes may be read only after this, when no thread can still be writing to them.
    for (auto& t : retries) t.join();
    // If the machine served the whole burst at once, there would be no retries and the check below
    // would hold without testing anything.
    EXPECT_GT(turnedAway, 0) << "the burst never filled the hash's queue";
    for (int i = 0; i < kBurst; ++i) EXPECT_EQ(outcomes[static_cast<std::size_t>(i)], "") << from(i);
}

// An account's user data is held to the sign-up's cap however it is sent: at once or a piece at a time.
TEST(BackendAuth, UserDataStaysWithinTheSignUpsCap) {
    Api api;
    const auto s = api.newUser("metadata");
    const std::string token = s["access_token"];
    // The PUT merges: keys that are not sent stay as they are. This is why the cap has to be taken
    // on the result and not on the request.
    auto put = [&](const json& data) { return api.call("PUT", "/auth/v1/user", {{"data", data}}, token); };
    auto r = put({{"blob", std::string(9000, 'x')}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse(r)["message"], "User data is too large");
    // 5000 characters fit alone, but with another 5000 under a second key the stored data would
    // reach 10000, more than the 9000 refused above.
    EXPECT_EQ(put({{"first", std::string(5000, 'a')}}).status, 200);
    r = put({{"second", std::string(5000, 'b')}});
    EXPECT_EQ(r.status, 400) << r.body;
    // Replacing a key counts what is kept, not what was.
    r = put({{"first", "short"}, {"second", std::string(5000, 'b')}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r)["user_metadata"]["first"], "short");
    // The name set when the account was made is still there, so replacing two keys has not cleared
    // the rest.
    EXPECT_EQ(parse(r)["user_metadata"]["name"], "metadata");
    r = api.call("POST", "/auth/v1/token?grant_type=password",
                 {{"email", s["user"]["email"]}, {"password", "correct horse 1"}});
    // The session carries the user's data, so the cap on that data also bounds the size of a
    // sign-in answer.
    EXPECT_LT(r.body.size(), 12000u);
}

// However a mailbox is spelt, it is one account, one sign-in and one count of mails; and rows
// stored in an older spelling are found under the new one after a restart.
TEST(BackendAuth, SpellingsOfOneMailboxAreOneAccount) {
    testing::BackendOptions options;
    options.database = "mailboxes";
    // Three mails for one recipient, few enough for the five recoveries below to run into the
    // limit.
    options.args = {"--autoconfirm", "--rate-limit", "100000", "--mail-recipient-limit", "3"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    Api api(backend->url());
    const testing::Headers key = {{"apikey", backend->anonKey()}};
    auto post = [&](const std::string& path, const json& body) { return api.raw("POST", path, body.dump(), key); };
    // The process number makes the addresses differ between runs and gives the count query
    // something to search for.
    const std::string n = std::to_string(::getpid());
    // The stored form of the mailbox: the local part composed and in lower case, the domain as its
    // A-label.
    const std::string mailbox = "j\u00fcrgen." + n + "@xn--bcher-kva.example";
    // Eleven ways to write that one mailbox. The order matters further down: the recoveries use
    // the entries from index 2 to 6.
    const std::vector<std::string> spellings = {
        "j\u00fcrgen." + n + "@b\u00fccher.example",               // NFC, as typed
        mailbox,                                                   // the domain's A-label
        "J\u00dcRGEN." + n + "@B\u00dcCHER.EXAMPLE",                // upper case, both parts
        "ju\u0308rgen." + n + "@bu\u0308cher.example",              // NFD
        "j\u00fcrgen." + n + "@b\u00fc\u00adcher.example",          // a soft hyphen in the domain
        "\"j\u00fcrgen." + n + "\"@b\u00fccher.example",             // needlessly quoted
        " J\u00fcrgen." + n + "@XN--BCHER-KVA.example ",            // blanks, an upper-case A-label
        // Invisible characters in the local part: each would look like the same mailbox.
        "j\u00fc\u200drgen." + n + "@b\u00fccher.example", // zero-width joiner
        "j\u00fc\u200crgen." + n + "@b\u00fccher.example", // zero-width non-joiner
        "j\u200b\u00fcrgen." + n + "@b\u00fccher.example", // zero-width space
        "j\u00fcr\u00adgen." + n + "@b\u00fccher.example", // soft hyphen
    };
    auto r = post("/auth/v1/signup", {{"email", spellings[0]}, {"password", "one-mailbox-1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id = parse(r)["user"]["id"];
    // With autoconfirm the sign-up answers with a session, so the user is one level deeper than in
    // the first test. The address comes back in the stored form, not as it was typed.
    EXPECT_EQ(parse(r)["user"]["email"], mailbox);
    for (const auto& spelling : spellings) {
        // Uses another password than the account's, so the sign-in after it also shows that the
        // refused sign-up has not replaced the old one.
        r = post("/auth/v1/signup", {{"email", spelling}, {"password", "one-mailbox-2"}});
        EXPECT_EQ(r.status, 422) << spelling << " " << r.body;
        EXPECT_EQ(parse(r)["code"], "user_already_exists") << spelling;
        r = post("/auth/v1/token?grant_type=password", {{"email", spelling}, {"password", "one-mailbox-1"}});
        EXPECT_EQ(r.status, 200) << spelling << " " << r.body;
        EXPECT_EQ(parse(r)["user"]["id"], id) << spelling;
        r = post("/rest/v1/rpc/email_exists", {{"email_to_check", spelling}});
        EXPECT_EQ(r.body, "true") << spelling;
    }
    // Asks the table directly: one row although the sign-up was tried twelve times.
    EXPECT_EQ(cluster().query("mailboxes", "SELECT count(*) FROM auth.users WHERE email LIKE '%" + n + "%'"), "1");
    // The mails to the mailbox count together, whichever spelling asks.
    std::vector<int> statuses;
    // Five spellings, one request each. Counted together they reach the limit of three, so the
    // fourth and fifth get 429; counted apart, all five would pass.
    for (std::size_t i = 0; i < 5; ++i) statuses.push_back(post("/auth/v1/recover", {{"email", spellings[i + 2]}}).status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429}));
    // Autoconfirm sends no mail for the sign-up, so these three are the recoveries that were let
    // through.
    EXPECT_EQ(backend->mails().size(), 3u);
    // A mailbox IDNA refuses is no address.
    EXPECT_EQ(post("/auth/v1/signup", {{"email", "a@xn--zzzz-zzz.example"}, {"password", "one-mailbox-1"}}).status, 400);

    // Rows of an older lower-casing: the older of two spellings of one mailbox takes it over, the
    // younger keeps its spelling rather than being merged into the other account.
    const std::string older = "old." + n + "@xn--bcher-kva.example";
    const std::string twin = "twin." + n + "@example.test";
    std::map<std::string, std::string> ids;
    // Three separate accounts in the current spelling. Two are respelled in the database below,
    // since the service itself would no longer store the old form.
    for (const auto& email : {older, twin, "twin2." + n + "@example.test"}) {
        r = post("/auth/v1/signup", {{"email", email}, {"password", "one-mailbox-1"}});
        ASSERT_EQ(r.status, 200) << r.body;
        ids[email] = parse(r)["user"]["id"];
    }
    // Changes the address in both the auth and the profile table in one statement, as a row from
    // earlier would have it in both. It returns the id only if the account was found, so the
    // asserts around the calls catch a mistyped address.
    auto respell = [&](const std::string& from, const std::string& to) {
        return cluster().query("mailboxes", "WITH a AS (UPDATE auth.users SET email = '" + to + "' WHERE email = '"
                                                + from + "' RETURNING id) UPDATE public.users p SET email = '" + to
                                                + "' FROM a WHERE p.id = a.id RETURNING p.id");
    };
    // The domain in Unicode with a capital Ü, a spelling the service now turns into the A-label.
    ASSERT_TRUE(respell(older, "old." + n + "@b\u00dccher.example"));
    // Gives the youngest account an upper-case spelling of its neighbour's mailbox, so two rows
    // now claim the same one.
    ASSERT_TRUE(respell("twin2." + n + "@example.test", "TWIN." + n + "@example.test"));
    // Ends the old process before the new one starts. Assigning directly would start the second
    // while the first still ran on the same database.
    backend.reset();
    backend = testing::BackendProcess::start(cluster(), options);
    Api restarted(backend->url());
    // Takes the key from backend by reference, so it is the restarted process's key that is sent.
    auto signIn = [&](const std::string& email) {
        return restarted.raw("POST", "/auth/v1/token?grant_type=password",
                             json{{"email", email}, {"password", "one-mailbox-1"}}.dump(),
                             {{"apikey", backend->anonKey()}});
    };
    r = signIn("OLD." + n + "@b\u00fccher.example");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r)["user"]["id"], ids[older]);
    // The profile row must be respelled along with the account, or the two tables would disagree
    // about the address.
    EXPECT_EQ(cluster().query("mailboxes", "SELECT email FROM public.users WHERE id = '" + ids[older] + "'"), older);
    // Either account could match this spelling; it must reach the older one, whose id was stored
    // under twin.
    r = signIn("Twin." + n + "@example.test");
    EXPECT_EQ(parse(r)["user"]["id"], ids[twin]);
    // The younger row is still there under its old spelling: it was neither merged, renamed nor
    // deleted.
    EXPECT_EQ(cluster().query("mailboxes", "SELECT count(*) FROM auth.users WHERE email = 'TWIN." + n + "@example.test'"),
              "1");
}

} // namespace
} // namespace vesk::backend::test

namespace vesk::backend::test {
namespace {

// Starts without autoconfirm, so the sign-up has to send its confirmation, here to a relay and not
// to the outbox.
TEST(BackendMail, GoesToTheRelayWhenOneIsSet) {
    testing::FakeSmtpRelay relay;
    testing::BackendOptions options;
    options.args = {"--smtp", "127.0.0.1:" + std::to_string(relay.port()), "--mail-from",
                    "VeskVoice <hello@vesk.test>"};
    auto backend = testing::BackendProcess::start(cluster(), options);
    Api api(backend->url());
    const std::string email = uniqueEmail("relay");
    const auto r = api.raw("POST", "/auth/v1/signup", json{{"email", email}, {"password", "relay-pass-1"}}.dump(),
                           {{"apikey", backend->anonKey()}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto mails = relay.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    // The envelope holds the bare address; the display name given in the flag is not part of it.
    EXPECT_EQ(mails[0].from, "<hello@vesk.test>");
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"<" + email + ">"});
    EXPECT_NE(mails[0].data.find("Subject: Confirm your VeskVoice account"), std::string::npos);
    const std::string link = testing::firstLink(mails[0].data);
    EXPECT_EQ(link.rfind(backend->url() + "/auth/v1/verify?token=", 0), 0u) << link;
    // With a relay set, mails no longer go to the outbox, so tests that read links there need a
    // service without one.
    EXPECT_TRUE(backend->mails().empty());
    // The service's log names the mail, never the link in it.
    EXPECT_EQ(backend->log().find(urlParam(link, "token")), std::string::npos);
}

// The relay expects a user and a password, which the backend takes from a flag and from a file, so
// the password itself is not on the command line.
TEST(BackendMail, LogsInToTheRelayAsItsFlagsSay) {
    testing::RelayOptions relayOptions;
    relayOptions.user = "vesk-mailer";
    relayOptions.password = "relay-secret-9";
    testing::FakeSmtpRelay relay(relayOptions);
    const std::string passwordFile = relay.caFile() + ".password";
    {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the mode is set. The line end must not become part of the password the relay
        // compares.
        std::ofstream(passwordFile) << "relay-secret-9\n";
        ::chmod(passwordFile.c_str(), 0600);
    }
    testing::BackendOptions options;
    options.args = {"--smtp", "smtp://127.0.0.1:" + std::to_string(relay.port()), "--smtp-user", "vesk-mailer",
                    "--smtp-password-file", passwordFile};
    auto backend = testing::BackendProcess::start(cluster(), options);
    // Removed before any mail is sent, so the sign-up below works only if the password was read at
    // the start.
    std::remove(passwordFile.c_str());
    Api api(backend->url());
    const std::string email = uniqueEmail("login");
    ASSERT_EQ(api.raw("POST", "/auth/v1/signup", json{{"email", email}, {"password", "relay-pass-1"}}.dump(),
                      {{"apikey", backend->anonKey()}})
                  .status,
              200);
    const auto mails = relay.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    // The relay's record of who logged in shows that the mail came over an authenticated session.
    EXPECT_EQ(mails[0].user, "vesk-mailer");
    // The password must not appear in the log, neither from reading the file nor from the login.
    EXPECT_EQ(backend->log().find("relay-secret-9"), std::string::npos);
}

} // namespace
} // namespace vesk::backend::test
