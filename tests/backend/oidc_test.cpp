/*
 * Runs the browser sign-in end to end: a real backend process is configured with a fake identity
 * provider, and the tests play the browser and the app. A test sets the person the provider will
 * vouch for, follows the redirects from the authorize address to the app's own link, then trades
 * the code in that link, with its PKCE verifier, for a session. Provider and backend are shared by
 * the suite, so a person stays set until a test replaces it.
 */
#include "backend_test_support.h"

#include "backend/src/crypto.h"
#include "backend/src/http_types.h"
#include "support/oidc/fake_oidc_provider.h"

#include <cstdio>
#include <fstream>

namespace vesk::backend::test {
namespace {

// Both servers start once for the suite, and tests keep apart by giving their people different
// subjects and addresses.
class BackendBrowserSignIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The provider has to be up first, because the backend's configuration contains its
        // addresses.
        _provider = std::make_unique<testing::FakeOidcProvider>("vesk-client", "provider-secret-1");
        const std::string file = "/tmp/vesk-test-oidc-" + std::to_string(::getpid()) + ".json";
        // The file holds the name of an environment variable instead of the client secret; the
        // value reaches the backend through options.env and matches the one the provider was
        // given.
        json config = {{"google",
                        {{"issuer", _provider->issuer()},
                         {"authorization_endpoint", _provider->authorizationEndpoint()},
                         {"token_endpoint", _provider->tokenEndpoint()},
                         {"client_id", "vesk-client"},
                         {"client_secret_env", "VESK_TEST_GOOGLE_SECRET"}}}};
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the backend starts.
        std::ofstream(file) << config.dump();
        testing::BackendOptions options;
        options.args = {"--oidc-config", file, "--rate-limit", "100000"};
        options.env = {{"VESK_TEST_GOOGLE_SECRET", "provider-secret-1"}};
        _backend = testing::BackendProcess::start(cluster(), options);
        // The file goes as soon as start returns, so the backend must have read it by then and
        // cannot read it again later.
        std::remove(file.c_str());
    }
    static void TearDownTestSuite() {
        // The backend stops before the provider it talks to.
        _backend.reset();
        _provider.reset();
    }

    // Follows the browser's redirects from the authorize address; the first link outside http.
    static std::string browse(const std::string& challenge) {
        // This address has a query of its own, so it is encoded below to stay a single parameter
        // of the authorize request.
        const std::string redirect = _backend->url() + "/functions/v1/auth-callback?next=callback";
        std::string url = _backend->url() + "/auth/v1/authorize?provider=google&redirect_to=" + urlEncode(redirect)
                          + "&code_challenge=" + challenge + "&code_challenge_method=s256";
        // Only these two origins are followed, so the walk ends at the app's veskvoice link.
        return testing::followRedirects(url, {_backend->url(), _provider->issuer()});
    }

    static inline std::unique_ptr<testing::FakeOidcProvider> _provider;
    static inline std::unique_ptr<testing::BackendProcess> _backend;
};

TEST_F(BackendBrowserSignIn, ReachesTheAppWithACodeThatExchangesForASession) {
    testing::OidcPerson person;
    person.subject = "google-sub-" + std::to_string(::getpid());
    person.email = uniqueEmail("Browser");
    person.name = "Grace Hopper";
    _provider->setPerson(person);
    // The verifier stays with the app; only the challenge derived from it travels through the
    // browser.
    const std::string verifier = crypto::randomToken(48);
    const std::string link = browse(crypto::pkceChallenge(verifier));
    ASSERT_EQ(link.rfind("veskvoice://callback?code=", 0), 0u) << link;

    Api api(_backend->url());
    const testing::Headers key = {{"apikey", _backend->anonKey()}};
    // Returns the raw response, since the same call is expected to succeed once and then to fail.
    auto exchange = [&](const std::string& code, const std::string& v) {
        return api.raw("POST", "/auth/v1/token?grant_type=pkce", json{{"auth_code", code}, {"code_verifier", v}}.dump(),
                       key);
    };
    const std::string code = urlParam(link, "code");
    auto r = exchange(code, verifier);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto session = parse(r);
    EXPECT_EQ(session["user"]["email"], person.email);
    EXPECT_EQ(session["user"]["app_metadata"]["provider"], "google");
    EXPECT_EQ(session["user"]["user_metadata"]["full_name"], "Grace Hopper");
    EXPECT_FALSE(session["user"]["email_confirmed_at"].is_null());
    // A code works once: the same code with the right verifier is refused the second time.
    EXPECT_EQ(exchange(code, verifier).status, 400);

    // Reads the profile with the user's own access token, which shows both that the session works
    // and that the sign-in filled the row.
    r = api.raw(
        "GET", "/rest/v1/users?select=*&id=eq." + session["user"]["id"].get<std::string>(), "",
        {{"apikey", _backend->anonKey()}, {"Authorization", "Bearer " + session["access_token"].get<std::string>()}});
    const auto rows = parse(r);
    ASSERT_EQ(rows.size(), 1u) << r.body;
    EXPECT_EQ(rows[0]["provider"], "google");
    EXPECT_EQ(rows[0]["name"], "Grace Hopper");
    EXPECT_EQ(rows[0]["picture"], person.picture);
    EXPECT_EQ(rows[0]["verified"], true);

    // Signing in again finds the same account.
    const std::string again = browse(crypto::pkceChallenge(verifier));
    // The verifier is reused but the code is new; the same user id shows that no second account
    // was made.
    r = exchange(urlParam(again, "code"), verifier);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(parse(r)["user"]["id"], session["user"]["id"]);
}

TEST_F(BackendBrowserSignIn, RefusalsEndInAnErrorLinkAndNoSession) {
    testing::OidcPerson person;
    person.subject = "google-refusals-" + std::to_string(::getpid());
    person.email = uniqueEmail("refused");
    _provider->setPerson(person);
    const std::string challenge = crypto::pkceChallenge(crypto::randomToken(48));

    // Affects only the next sign-in, so it comes directly before the browse it is meant for; the
    // nonce switch below works the same way.
    _provider->denyNext();
    EXPECT_EQ(browse(challenge).rfind("veskvoice://callback?error=access_denied", 0), 0u);
    _provider->tamperNextNonce();
    EXPECT_EQ(browse(challenge).rfind("veskvoice://callback?error=server_error", 0), 0u);

    // An address the provider has not verified does not join an existing account.
    Api api(_backend->url());
    const testing::Headers key = {{"apikey", _backend->anonKey()}};
    // The address now belongs to a password account, which sets up the conflict for the sign-in
    // that follows.
    ASSERT_EQ(api.raw("POST", "/auth/v1/signup", json{{"email", person.email}, {"password", "squatter-1"}}.dump(), key)
                  .status,
              200);
    // With a new subject, the email address is the only link left to the existing account, and it
    // is unverified.
    person.subject = "google-refusals-b-" + std::to_string(::getpid());
    person.emailVerified = false;
    _provider->setPerson(person);
    testing::HttpClient backend(_backend->url());
    // Any ending other than a code passes, since what matters is that the app gets nothing to
    // exchange.
    EXPECT_NE(browse(challenge).rfind("veskvoice://callback?code=", 0), 0u);

    // A provider that is not configured goes back to the app with the reason, but only to an
    // address the service accepts; and a state that was never handed out.
    const std::string appBack = _backend->url() + "/functions/v1/auth-callback?next=callback";
    // The configuration lists google alone, so apple is refused before any provider is contacted,
    // and only the backend's origin has to be followed.
    EXPECT_EQ(testing::followRedirects(_backend->url() + "/auth/v1/authorize?provider=apple&redirect_to=" +
                                           urlEncode(appBack) + "&code_challenge=" + challenge +
                                           "&code_challenge_method=s256",
                                       {_backend->url()}),
              "veskvoice://callback?error=provider_disabled&error_description=Unsupported%20provider%3A%20provider%20"
              "is%20not%20enabled");
    // The last address begins with the backend's complete URL but goes on into another host name,
    // so comparing the beginning alone would let it through.
    for (const std::string& elsewhere : {std::string("x"), std::string("https://evil.example/"),
                                         _backend->url() + ".evil.example/functions/v1/auth-callback"}) {
        SCOPED_TRACE(elsewhere);
        const auto r = backend.get("/auth/v1/authorize?provider=apple&redirect_to=" + urlEncode(elsewhere));
        EXPECT_EQ(r.status, 400);
        // The refusal is answered in place: a Location header would send the browser to the very
        // address that was turned down.
        EXPECT_TRUE(r.header("Location").empty());
    }
    // No sign-in was started with this state, so there is no app address to return to and the
    // answer is a plain 400.
    EXPECT_EQ(backend.get("/auth/v1/callback?code=x&state=made-up").status, 400);
}

} // namespace
} // namespace vesk::backend::test
