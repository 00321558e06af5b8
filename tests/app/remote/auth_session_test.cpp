// Session JSON, and what the auth client does without reaching a server.
#include "remote_test_support.h"

#include "app/remote/auth_session.h"
#include "app/remote/backend_exception.h"
#include "app/remote/pkce.h"
#include "app/remote/supabase_client.h"

#include "engine/fake_scheduler.h"

#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using nlohmann::ordered_json;
using vesk::AuthChangeEvent;

namespace {

// Checks how a session is read from JSON, then what the auth client does when its requests get no
// answer. This function builds the sample session, which the fixture can place in an in-memory
// store under the key the client reads. A test therefore fills the store first, then calls
// initialize, and then listens. Listener events and timers wait in a fake scheduler until the test
// runs it, while finish returns a call's result or lets its exception through.
ordered_json sessionJson(qint64 expiresAt) {
    return {{"access_token", "at-1"},
            {"token_type", "bearer"},
            {"expires_in", 3600},
            {"expires_at", expiresAt},
            {"refresh_token", "rt-1"},
            {"user",
             {{"id", "u-1"},
              {"email", "a@example.com"},
              {"email_confirmed_at", "2024-01-01T00:00:00Z"},
              {"created_at", "2024-01-01T00:00:00Z"},
              {"user_metadata", {{"name", "Ann"}}}}}};
}

} // namespace

TEST(AuthSessionTest, ParsesTheServiceSessionAndRejectsIncompleteOnes) {
    // The clock is in milliseconds but expires_at is in seconds, so the two differ by a factor of
    // 1000.
    const qint64 now = 1'700'000'000'000;
    const auto full = vesk::AuthSession::fromJson(sessionJson(1'700'003'600), now);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->accessToken, "at-1");
    EXPECT_EQ(full->refreshToken, "rt-1");
    EXPECT_EQ(full->expiresAt, 1'700'003'600);
    EXPECT_EQ(full->user.id(), "u-1");
    EXPECT_EQ(full->user.email(), QStringLiteral("a@example.com"));
    EXPECT_TRUE(full->user.isEmailConfirmed());
    EXPECT_EQ(full->user.json()["user_metadata"]["name"], "Ann");

    // Without expires_at the expiry comes from the clock plus expires_in: 1'700'000'000'000 / 1000
    // + 3600 = 1'700'003'600.
    auto noExpiresAt = sessionJson(0);
    noExpiresAt.erase("expires_at");
    EXPECT_EQ(vesk::AuthSession::fromJson(noExpiresAt, now)->expiresAt, now / 1000 + 3600);

    const struct {
        const char* name;
        std::function<void(ordered_json&)> spoil;
    } incomplete[] = {
        {"no refresh token", [](ordered_json& j) { j.erase("refresh_token"); }},
        {"empty access token", [](ordered_json& j) { j["access_token"] = ""; }},
        {"no user", [](ordered_json& j) { j.erase("user"); }},
        {"user without id", [](ordered_json& j) { j["user"].erase("id"); }},
        {"token not text", [](ordered_json& j) { j["access_token"] = 5; }},
    };
    // Each case spoils a fresh sample, so a rejection can only come from that one change.
    for (const auto& c : incomplete) {
        auto j = sessionJson(1'700'003'600);
        c.spoil(j);
        EXPECT_FALSE(vesk::AuthSession::fromJson(j, now)) << c.name;
    }
    EXPECT_FALSE(vesk::AuthSession::fromJsonText(QStringLiteral("{not json"), now));

    // The clock is 0 here, so an expiry worked out anew would be 3600. Getting 1'700'003'600 back
    // shows that the text carries the absolute expiry.
    const auto again = vesk::AuthSession::fromJsonText(full->toJsonText(), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->refreshToken, "rt-1");
    EXPECT_EQ(again->expiresAt, 1'700'003'600);
    EXPECT_EQ(again->user.json(), full->user.json());
}

// The client is built on the first call of auth() and is not initialized there, so a test can fill
// the stores beforehand. The client receives pointers to the stores; they are declared before it
// and so outlive it.
class OfflineAuthTest : public ::testing::Test {
protected:
    vesk::engine::FakeScheduler scheduler;
    MemoryAuthStorage sessions;
    MemoryAuthStorage verifiers;
    std::unique_ptr<vesk::SupabaseClient> client;

    // Port 9 of the loopback refuses connections: every request fails at once with no answer.
    vesk::AuthClient& auth() {
        if (!client) {
            client = std::make_unique<vesk::SupabaseClient>(vesk::AuthClientOptions{
                QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"), &sessions, &verifiers});
        }
        return client->auth();
    }
    void storeSession(qint64 expiresAt) {
        // Filling the map directly leaves the writes counter alone, so a test can later assert
        // that the client itself wrote nothing.
        sessions.values[QStringLiteral("vesk-auth")] = QString::fromStdString(sessionJson(expiresAt).dump());
    }
    // Expiries are set against the fake clock: +3600 leaves an hour, and -10 is already past.
    qint64 nowSeconds() const { return scheduler.wallClockMs() / 1000; }
};

TEST_F(OfflineAuthTest, StoredSessionIsAdoptedAtOnceAndReplayedToLateListeners) {
    storeSession(nowSeconds() + 3600);
    finish(auth().initialize());
    ASSERT_TRUE(auth().currentUser());
    EXPECT_EQ(auth().currentUser()->id(), "u-1");

    StateLog late;
    late.listen(auth());
    EXPECT_TRUE(late.states.empty()); // replayed from the event loop, never inside the call
    scheduler.runUntilIdle();
    ASSERT_EQ(late.events(), std::vector{AuthChangeEvent::InitialSession});
    EXPECT_EQ(late.states[0].session->user.id(), "u-1");
    // Adopting a stored session does not write it back.
    EXPECT_EQ(sessions.writes, 0);
}

TEST_F(OfflineAuthTest, ReplayNeverFollowsANewerState) {
    finish(auth().initialize()); // nothing stored: InitialSession without a session
    EXPECT_FALSE(auth().currentSession());
    StateLog log;
    log.listen(auth());
    // The replay of InitialSession is still queued when this changes the state. It has to be
    // dropped, or the listener would hear the older state after SignedOut.
    finish(auth().signOut()); // no session: signed out without a request
    scheduler.runUntilIdle();
    EXPECT_EQ(log.events(), std::vector{AuthChangeEvent::SignedOut});

    log.subscription.cancel();
    StateLog cancelled;
    cancelled.listen(auth());
    // Cancelling before the scheduler runs must also stop the replay that is already queued.
    cancelled.subscription.cancel();
    scheduler.runUntilIdle();
    EXPECT_TRUE(cancelled.states.empty());
    EXPECT_EQ(log.states.size(), 1u);
}

TEST_F(OfflineAuthTest, UnreadableStoredSessionStartsSignedOut) {
    // JSON cut off in the middle counts as no session: initialize does not throw, and the initial
    // event is still produced.
    sessions.values[QStringLiteral("vesk-auth")] = QStringLiteral("{\"access_token\":");
    finish(auth().initialize());
    EXPECT_FALSE(auth().currentSession());
    ASSERT_TRUE(auth().currentState());
    EXPECT_EQ(auth().currentState()->event, AuthChangeEvent::InitialSession);
}

TEST_F(OfflineAuthTest, SignOutWithoutTheServerStillEndsTheSessionHere) {
    storeSession(nowSeconds() + 3600);
    finish(auth().initialize());
    StateLog log;
    log.listen(auth());
    // Delivers the queued InitialSession first; otherwise the sign-out would replace it and the
    // log would hold a single event.
    scheduler.runUntilIdle();
    // The failed request is reported to the caller, yet the session is gone from memory and from
    // the store, so this exception does not mean that the user is still signed in.
    EXPECT_THROW(finish(auth().signOut()), vesk::NetworkException);
    EXPECT_FALSE(auth().currentSession());
    EXPECT_FALSE(sessions.values.count(QStringLiteral("vesk-auth")));
    EXPECT_EQ(log.events(), (std::vector{AuthChangeEvent::InitialSession, AuthChangeEvent::SignedOut}));
}

TEST_F(OfflineAuthTest, BrowserSignInKeepsItsVerifierApart) {
    // The address is built without a request, which is why it succeeds with no server to reach.
    const QUrl url = finish(auth().oauthSignInUrl(
        QStringLiteral("google"), QStringLiteral("http://127.0.0.1:9/functions/v1/auth-callback?next=callback")));
    ASSERT_EQ(verifiers.values.count(QStringLiteral("vesk-auth-code-verifier")), 1u);
    EXPECT_TRUE(sessions.values.empty());
    const QString verifier = verifiers.values[QStringLiteral("vesk-auth-code-verifier")];

    EXPECT_EQ(url.path(), QStringLiteral("/auth/v1/authorize"));
    // The query is split while still encoded and only the redirect value is decoded, so the nested
    // address with its own "?next=callback" comes back whole as one item.
    const QUrlQuery q(url.query(QUrl::FullyEncoded));
    EXPECT_EQ(q.queryItemValue("provider"), "google");
    EXPECT_EQ(q.queryItemValue("redirect_to", QUrl::FullyDecoded),
              "http://127.0.0.1:9/functions/v1/auth-callback?next=callback");
    // The address carries the challenge derived from the verifier; the four items counted below
    // leave no room for the verifier itself.
    EXPECT_EQ(q.queryItemValue("code_challenge"), vesk::Pkce::challengeS256(verifier));
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "s256");
    EXPECT_EQ(q.queryItems().size(), 4);
}

TEST_F(OfflineAuthTest, LinksGiveASessionOnlyToASignInOfThisApp) {
    finish(auth().initialize());
    // Tokens and errors arrive after "#", a code arrives after "?", and getSessionFromUrl has to
    // read both places.
    const QUrl tokens(QStringLiteral("veskvoice://callback#access_token=forged&refresh_token=forged&type=signup"));

    // Nothing pending: the link's tokens are ignored and nothing is sent.
    EXPECT_FALSE(finish(auth().getSessionFromUrl(tokens)));
    EXPECT_FALSE(auth().currentSession());

    try {
        finish(auth().getSessionFromUrl(QUrl(QStringLiteral("veskvoice://callback?code=abc"))));
        FAIL() << "a code without a verifier was accepted";
    } catch (const vesk::AuthException& e) {
        EXPECT_EQ(e.code(), "pkce_verifier_missing");
    }

    try {
        finish(auth().getSessionFromUrl(QUrl(QStringLiteral(
            "veskvoice://"
            "callback#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid"))));
        FAIL() << "an error link gave no error";
    } catch (const vesk::AuthException& e) {
        EXPECT_EQ(e.code(), "otp_expired");
    }

    // A pending sign-in: the server is asked to vouch for the refresh token; the link's access
    // token is never adopted as it stands.
    finish(auth().oauthSignInUrl(QStringLiteral("google"), {}));
    // The same link gave an empty result above. The stored verifier makes the difference: now a
    // request is tried, and it fails for want of a server.
    EXPECT_THROW(finish(auth().getSessionFromUrl(tokens)), vesk::NetworkException);
    EXPECT_FALSE(auth().currentSession());
}

TEST_F(OfflineAuthTest, ExpiredSessionSurvivesAnUnreachableServer) {
    storeSession(nowSeconds() - 10);
    finish(auth().initialize());
    StateLog log;
    log.listen(auth());
    // Each failed refresh schedules the next try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The failure comes back over a real socket, so the test waits until something is queued;
        // moving the fake clock with nothing queued would fire nothing.
        waitUntil([&] { return scheduler.pendingCount() > 0; });
        scheduler.advance(std::chrono::minutes(1));
    }
    EXPECT_TRUE(auth().currentSession());
    EXPECT_EQ(log.events(), std::vector{AuthChangeEvent::InitialSession});
    // Failed refreshes neither rewrite the stored session nor notify listeners, so a later start
    // can still try the same refresh token.
    EXPECT_EQ(sessions.writes, 0);
    EXPECT_EQ(finish(auth().accessToken()), "at-1"); // the stale token, never the public key
}
