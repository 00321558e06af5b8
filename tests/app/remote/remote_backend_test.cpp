// The client against the real vesk-backend on a private PostgreSQL cluster.
#include "remote_test_support.h"

#include "app/remote/backend_exception.h"
#include "app/remote/http_transport.h"
#include "app/remote/supabase_client.h"

#include "engine/fake_scheduler.h"
#include "support/pg/backend_fixture.h"
#include "support/pg/http_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

using nlohmann::ordered_json;
using vesk::AuthChangeEvent;

namespace {

// Takes the client through accounts, token renewal, sign-in links, tables, functions and file
// storage against one running backend shared by the tests. The fixture keeps sessions and
// verifiers in memory, and confirmation links are taken from the mail the backend has sent. Two
// kinds of time are in play: the client's timers follow a fake scheduler, whereas requests take
// real time, so a test advances the first and waits for the second. An account must be confirmed
// through its link before a password sign-in works, and tests that need an account use a fresh
// address because the backend is shared.
constexpr const char* kPassword = "correct horse 1";

vesk::testing::BackendProcess& backend() { return vesk::testing::BackendEnvironment::shared().backend(); }

QString uniqueEmail(const char* tag) {
    static std::atomic<int> n{0};
    return QStringLiteral("%1-%2-%3@example.test").arg(QLatin1String(tag)).arg(::getpid()).arg(n++);
}

// A GET of the service's own link; the Location it answers with.
std::string follow(const std::string& url) {
    // The HTTP client is given the base address and takes only the rest as a path. A link to
    // another host fails the check below, as cutting it at the base length would give a
    // meaningless path.
    const std::string base = backend().url();
    EXPECT_EQ(url.rfind(base, 0), 0u) << url;
    vesk::testing::HttpClient http(base);
    const auto r = http.get(url.substr(base.size()));
    EXPECT_EQ(r.status, 302) << r.body;
    return r.header("Location");
}

std::string confirmationLink(const QString& email) {
    const auto mail = backend().lastMailTo(email.toStdString());
    // This check records a failure but does not return, so value_or keeps the next line from
    // reading an empty optional.
    EXPECT_TRUE(mail) << "no mail to " << email.toStdString();
    return vesk::testing::firstLink(mail.value_or(""));
}

// The client is given pointers to the two stores, which are declared before it and so outlive it.
// They also outlive a reset of the client, which lets a test act out a restart of the app.
class BackendClientTest : public ::testing::Test {
protected:
    vesk::engine::FakeScheduler scheduler;
    MemoryAuthStorage sessions;
    MemoryAuthStorage verifiers;
    std::unique_ptr<vesk::SupabaseClient> client;
    StateLog log;

    void SetUp() override { client = newClient(); }

    std::unique_ptr<vesk::SupabaseClient> newClient() {
        auto c = std::make_unique<vesk::SupabaseClient>(
            vesk::AuthClientOptions{QString::fromStdString(backend().url()),
                                    QString::fromStdString(backend().anonKey()), &sessions, &verifiers});
        // The stored session, if there is one, is adopted before the client is handed out, so a
        // caller can ask for the current user at once.
        finish(c->auth().initialize());
        return c;
    }
    vesk::AuthClient& auth() { return client->auth(); }
    QString callbackRedirect() const {
        return QString::fromStdString(backend().url()) + QStringLiteral("/functions/v1/auth-callback?next=callback");
    }
    // Reads the store itself rather than asking the client, so a test can compare what would
    // survive a restart with what is in memory. The result is empty both when nothing is stored
    // and when the text can't be parsed.
    [[nodiscard]] std::optional<vesk::AuthSession> storedSession() const {
        auto it = sessions.values.find(QStringLiteral("vesk-auth"));
        if (it == sessions.values.end()) return std::nullopt;
        return vesk::AuthSession::fromJsonText(it->second, 0);
    }
    // A confirmed account, signed in.
    vesk::AuthSession signedInUser(const QString& email) {
        // With no redirect given, opening the mailed link ends in a plain 200; a sign-up with a
        // redirect answers 302 instead, which follow() expects.
        finish(auth().signUp(email, kPassword, ordered_json{{"name", "Ann"}, {"platform", "macos"}}, {}));
        vesk::testing::HttpClient http(backend().url());
        const std::string link = confirmationLink(email);
        EXPECT_EQ(http.get(link.substr(backend().url().size())).status, 200);
        // The session is dereferenced unchecked, which holds because the address has just been
        // confirmed; before that the sign-in throws.
        return *finish(auth().signInWithPassword(email, kPassword)).session;
    }
};

} // namespace

TEST_F(BackendClientTest, EmailAccountSignsUpConfirmsSignsInRefreshesAndSignsOut) {
    log.listen(auth());
    const QString email = uniqueEmail("ann");
    const auto signUp =
        finish(auth().signUp(email, kPassword, ordered_json{{"name", "Ann"}, {"platform", "macos"}}, {}));
    // Signing up gives a user but no session, since the address is not confirmed yet.
    EXPECT_FALSE(signUp.session);
    ASSERT_TRUE(signUp.user);
    EXPECT_FALSE(signUp.user->isEmailConfirmed());
    EXPECT_EQ(signUp.user->json()["user_metadata"]["platform"], "macos");
    EXPECT_EQ(verifiers.values.count(QStringLiteral("vesk-auth-code-verifier")), 1u);

    try {
        finish(auth().signInWithPassword(email, kPassword));
        FAIL() << "signed in before confirming";
    } catch (const vesk::AuthException& e) {
        EXPECT_EQ(e.message(), "Email not confirmed");
        EXPECT_EQ(e.statusCode(), 400);
    }
    try {
        finish(auth().signUp(email, kPassword, nullptr, {}));
        FAIL() << "signed up twice";
    } catch (const vesk::AuthException& e) {
        EXPECT_TRUE(e.message().contains("already registered")) << e.what();
    }

    vesk::testing::HttpClient http(backend().url());
    const std::string link = confirmationLink(email);
    ASSERT_EQ(http.get(link.substr(backend().url().size())).status, 200);

    const auto signIn = finish(auth().signInWithPassword(email, kPassword));
    ASSERT_TRUE(signIn.session);
    const vesk::AuthSession first = *signIn.session;
    EXPECT_TRUE(first.user.isEmailConfirmed());
    ASSERT_TRUE(storedSession());
    // The store must hold the same refresh token as the returned session, or a restart would come
    // back with a different one.
    EXPECT_EQ(storedSession()->refreshToken, first.refreshToken);
    const auto fresh = finish(auth().getUser());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->id(), first.user.id());

    // The automatic refresh is due a minute before the expiry, on the scheduler's clock.
    const qint64 dueMs = first.expiresAt * 1000 - 60'000 - scheduler.wallClockMs();
    // With an hour left, dueMs is 3'600'000 - 60'000 = 3'540'000. This step stops at 3'539'000,
    // one second early, and the 2000 ms step below ends one second after the due time.
    scheduler.advance(std::chrono::milliseconds(dueMs - 1000));
    finish(auth().getUser()); // a round trip, in which an early refresh would have come back
    EXPECT_EQ(log.events().back(), AuthChangeEvent::SignedIn);
    EXPECT_EQ(auth().currentSession()->refreshToken, first.refreshToken);
    scheduler.advance(std::chrono::milliseconds(2000));
    // The timer has fired, but the answer comes over the network in real time, so the new state
    // has to be waited for.
    waitUntil([&] { return log.events().back() == AuthChangeEvent::TokenRefreshed; });
    const vesk::AuthSession rotated = *auth().currentSession();
    // A refresh replaces the refresh token too, so the stored copy must change with it.
    EXPECT_NE(rotated.refreshToken, first.refreshToken);
    EXPECT_EQ(storedSession()->refreshToken, rotated.refreshToken);
    EXPECT_EQ(rotated.user.id(), first.user.id());

    // A restart long after the expiry: the stored user is known at once, the session is renewed after.
    client.reset();
    // The old client is gone before the clock moves, so none of its timers can renew the session
    // during these two hours.
    scheduler.advance(std::chrono::hours(2));
    client = newClient();
    StateLog restarted;
    restarted.listen(auth());
    ASSERT_TRUE(auth().currentUser());
    EXPECT_EQ(auth().currentUser()->id(), first.user.id());
    waitUntil(
        [&] { return !restarted.states.empty() && restarted.events().back() == AuthChangeEvent::TokenRefreshed; });
    EXPECT_EQ(restarted.events().front(), AuthChangeEvent::InitialSession);
    const QString lastRefresh = auth().currentSession()->refreshToken;
    EXPECT_NE(lastRefresh, rotated.refreshToken);

    finish(auth().signOut());
    EXPECT_EQ(restarted.events().back(), AuthChangeEvent::SignedOut);
    EXPECT_FALSE(auth().currentSession());
    EXPECT_FALSE(storedSession());
    // Sent without the client, which has already forgotten the token: the 400 shows that the
    // sign-out also ended the session on the server.
    const auto reuse =
        http.send("POST", "/auth/v1/token?grant_type=refresh_token",
                  ordered_json{{"refresh_token", lastRefresh.toStdString()}}.dump(), {{"apikey", backend().anonKey()}});
    EXPECT_EQ(reuse.status, 400) << reuse.body;
}

TEST_F(BackendClientTest, ConfirmationLinkOfAPkceSignUpIsExchangedOnce) {
    const QString email = uniqueEmail("pkce");
    finish(auth().signUp(email, kPassword, ordered_json{{"name", "Pat"}}, callbackRedirect()));
    // Two redirects are walked one at a time: the mailed link leads to the callback function, and
    // that leads to the app's own scheme, which is only read here and not opened.
    const std::string viaFunction = follow(confirmationLink(email));
    const std::string appLink = follow(viaFunction);
    ASSERT_EQ(appLink.rfind("veskvoice://callback?code=", 0), 0u) << appLink;

    // Listening starts after the sign-up, so the log opens with the signed-out initial state and
    // the exchange adds SignedIn.
    log.listen(auth());
    const auto session = finish(auth().getSessionFromUrl(QUrl(QString::fromStdString(appLink))));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user.email(), email);
    EXPECT_TRUE(session->user.isEmailConfirmed());
    // The exchange uses up the verifier, and that is why the second try with the same link throws.
    EXPECT_TRUE(verifiers.values.empty());
    waitUntil([&] { return log.states.size() >= 2; });
    EXPECT_EQ(log.events(), (std::vector{AuthChangeEvent::InitialSession, AuthChangeEvent::SignedIn}));

    // The same link again: no sign-in of ours waits for it any more.
    EXPECT_THROW(finish(auth().getSessionFromUrl(QUrl(QString::fromStdString(appLink)))), vesk::AuthException);
}

TEST_F(BackendClientTest, RefusedRefreshTokenEndsTheStoredSession) {
    // The client from SetUp has already read the empty store, so it is dropped and a new one is
    // built once the session below is in place.
    client.reset();
    sessions.values[QStringLiteral("vesk-auth")] = QString::fromStdString(
        ordered_json{{"access_token", "old"},
                     {"refresh_token", "never-issued"},
                     {"expires_at", 1},
                     {"user", {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}}}}
            .dump());
    client = newClient();
    log.listen(auth());
    EXPECT_TRUE(auth().currentSession()); // adopted at once, checked in the background
    // An expiry of 1 is due at once, so the clock needs no advance. A refusal from the server ends
    // the session, whereas a server that can't be reached leaves it in place.
    waitUntil([&] { return !log.states.empty() && log.events().back() == AuthChangeEvent::SignedOut; });
    EXPECT_FALSE(auth().currentSession());
    EXPECT_FALSE(storedSession());
}

TEST_F(BackendClientTest, TablesFunctionsRpcAndStorageRoundTrip) {
    const QString email = uniqueEmail("rest");
    const vesk::AuthSession session = signedInUser(email);
    const QString uid = session.user.id();

    auto row = finish(client->from("users").select().eq("id", uid).limit(1).maybeSingle());
    ASSERT_TRUE(row.is_object()) << row.dump();
    EXPECT_EQ(row["id"], uid.toStdString());
    finish(client->from("users").update(ordered_json{{"name", "Ann & Co = 1"}}).eq("id", uid).execute());
    // The isNull filter makes this a write that happens once: a row that already has a platform is
    // not matched and keeps its value.
    finish(client->from("users")
               .update(ordered_json{{"signup_platform", "macos"}})
               .eq("id", uid)
               .isNull("signup_platform")
               .execute());
    row = finish(client->from("users").select().eq("id", uid).limit(1).maybeSingle());
    EXPECT_EQ(row["name"], "Ann & Co = 1");
    EXPECT_EQ(row["signup_platform"], "macos");
    // No matching row gives JSON null rather than an exception, so callers must test for null
    // before reading fields.
    EXPECT_TRUE(finish(client->from("users")
                           .select()
                           .eq("id", QUuid::createUuid().toString(QUuid::WithoutBraces))
                           .limit(1)
                           .maybeSingle())
                    .is_null());

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ordered_json entry{{"id", id.toStdString()},       {"word", "Vesk&co"},
                       {"replacement", nullptr},       {"is_replacement", false},
                       {"is_starred", false},          {"is_shared", false},
                       {"user_id", uid.toStdString()}, {"created_at", "2024-05-01T10:00:00.000"}};
    finish(client->from("dictionary").upsert(entry, "id").execute());
    entry["is_starred"] = true;
    // The second upsert meets the same id and changes the row in place, so one row is expected
    // below, with is_starred now true.
    finish(client->from("dictionary").upsert(entry, "id").execute());
    auto rows = finish(client->from("dictionary").select().eq("user_id", uid).execute());
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["word"], "Vesk&co");
    EXPECT_EQ(rows[0]["is_starred"], true);
    // Both filters must match, so the delete is limited to this entry of this user.
    finish(client->from("dictionary").remove().eq("id", id).eq("user_id", uid).execute());
    EXPECT_TRUE(finish(client->from("dictionary").select().eq("user_id", uid).execute()).empty());

    EXPECT_EQ(finish(client->rpc("email_exists", ordered_json{{"email_to_check", email.toStdString()}})), true);
    EXPECT_EQ(finish(client->rpc("is_email_verified", ordered_json{{"email_to_check", email.toStdString()}})), true);
    EXPECT_EQ(finish(client->rpc("email_exists", ordered_json{{"email_to_check", "nobody@example.test"}})), false);
    // The account is new, so its total goes from 0 to 5; on a reused account the check below would
    // see a larger sum.
    finish(client->rpc(
        "increment_user_stats",
        ordered_json{{"user_id", uid.toStdString()}, {"words", 5}, {"duration_seconds", 3}, {"saved_seconds", 2}}));
    row = finish(client->from("users").select().eq("id", uid).limit(1).maybeSingle());
    EXPECT_EQ(row["lifetime"]["totalWords"], 5) << row.dump();
    try {
        finish(client->from("no_such_table").select().execute());
        FAIL() << "an unknown table answered";
    } catch (const vesk::PostgrestException& e) {
        // The exception carries both the HTTP status and PostgreSQL's own code for an undefined
        // table, so a caller can tell this case from other failures.
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.code(), "42P01");
    }

    const auto config = finish(client->functions().invoke("get-ai-config", ordered_json{{"app_version", "1.4.2"}}));
    EXPECT_EQ(config.status, 200);
    EXPECT_TRUE(config.json().is_object());
    // An unknown function surfaces as an exception, not as a response with an error status to
    // inspect.
    EXPECT_THROW(finish(client->functions().invoke("no-such-function", nullptr)), vesk::FunctionException);

    auto bucket = client->storage().from("feedback");
    const QString path = QStringLiteral("feedback_images/%1_shot.png").arg(scheduler.wallClockMs());
    // The length is given because the data holds a zero byte after the first 8; without it the
    // array would end there and the last 3 bytes would go untested.
    const QByteArray bytes("\x89PNG\r\n\x1a\n\0\x01\x02", 11);
    EXPECT_EQ(finish(bucket.upload(path, bytes, QStringLiteral("image/png"))), "feedback/" + path);
    EXPECT_EQ(finish(bucket.downloadPublic(path)), bytes);
    vesk::testing::HttpClient http(backend().url());
    // The base address is cut off and the object is fetched with no session, which shows that the
    // public address works for anyone.
    const auto publicGet = http.get(bucket.getPublicUrl(path).mid(int(backend().url().size())).toStdString());
    EXPECT_EQ(publicGet.status, 200);
    EXPECT_EQ(QByteArray::fromStdString(publicGet.body), bytes);
    EXPECT_THROW(finish(bucket.upload(path, "other", {})), vesk::StorageException); // no upsert: kept
    // The backend reads multipart headers strictly: a boundary with "/", "=" or ":" arrives quoted.
    for (const QByteArray boundary : {QByteArray("boundary_.oOo._ab/cd"), QByteArray("ab+cd=="), QByteArray("a:b")}) {
        SCOPED_TRACE(boundary.toStdString());
        // The boundary goes into the name as hex because one of them holds a "/", which would add
        // a folder to the path; "a:b" becomes "613a62".
        const QString named = path + QStringLiteral(".%1.png").arg(QString::fromLatin1(boundary.toHex()));
        vesk::MultipartForm::File file;
        file.name = "file";
        file.fileName = named;
        file.contentType = "image/png";
        file.data = bytes;
        vesk::HttpRequest request;
        request.method = "POST";
        request.url = vesk::buildUrl(client->url(), "/storage/v1/object/feedback/" + vesk::encodePath(named));
        // The form is built by hand to fix the boundary, which the upload calls above take no
        // argument for.
        request.form = vesk::MultipartForm{{}, {file}, boundary};
        const vesk::HttpResponse response = finish(client->send(std::move(request)));
        EXPECT_EQ(response.status, 200) << response.body.toStdString();
        EXPECT_EQ(finish(bucket.downloadPublic(named)), bytes);
    }
    try {
        finish(client->storage().from("voice-greetings").downloadPublic(QStringLiteral("v1/none.wav")));
        FAIL() << "a missing object was found";
    } catch (const vesk::StorageException& e) {
        EXPECT_EQ(e.statusCode(), 404);
    }

    // The second key holds a quote, a comma and parentheses, characters that also delimit the list
    // inside an "in" filter. Unescaped, they would split or end the list early, and the request
    // would not come back as an array.
    const auto keys =
        finish(client->from("app_config").select("key,value").in("key", {"groq_api_key", "odd\",(key)"}).execute());
    EXPECT_TRUE(keys.is_array()) << keys.dump();

    finish(auth().signOut());
    EXPECT_THROW(finish(client->from("app_config").select().execute()), vesk::PostgrestException);
    // The path is a new one, so the refusal can't come from an existing object as it did above; it
    // comes from the missing session.
    EXPECT_THROW(finish(bucket.upload(path + ".2", bytes, {})), vesk::StorageException);
}
