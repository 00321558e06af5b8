// The session's start-up, preference updates and logout, against the real service and a real
// SQLite file.
#include "app/auth/auth_test_harness.h"

#include "app/database/app_database.h"
#include "app/remote/backend_exception.h"
#include "app/repositories/auth_service.h"
#include "app/repositories/user_repository.h"
#include "app/view_model/controllers/session/session_controller.h"

#include "engine/async.h"
#include "support/log_capture.h"
#include "support/pg/holding_proxy.h"

#include <QCoroFuture>
#include <QTemporaryDir>

#include <set>

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;
using namespace vesk;
using vesk::test::finish;

namespace {

// Shared by all accounts made here, so a test can sign an earlier one in again knowing only its
// address.
constexpr const char* kPassword = "correct horse 1";

// Joins the library harness with a real database file and the controller under test. The map store
// plays the host's shared store and outlives each restart within a test, which is how one start
// finds what an earlier one left. Members are destroyed in reverse order, so the controller goes
// before the database it points to, and the database before its folder.
class SessionTest : public vesk::test::LibraryFixture {
protected:
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    std::unique_ptr<SessionController> session;

    void SetUp() override {
        AppDatabase::Options options;
        options.databasePath = [this] { return folder.filePath("db.sqlite"); };
        options.temporaryFolder = [this] { return std::optional<QString>(folder.path()); };
        database = std::make_unique<AppDatabase>(options);
    }

    // A start of the library: the client restores the stored session, then the controller loads.
    SessionController& start(std::optional<std::string> url = std::nullopt) {
        // The old controller goes before the library is started again beneath it. This also ends
        // the life of any reference an earlier start() returned, so a test must continue with the
        // new one.
        session.reset();
        startLibrary(url);
        session = std::make_unique<SessionController>(database.get());
        // Loading ends with the local profile in place. Fetching the row or writing pending edits
        // may still be under way, which is why tests poll with settleUntil for those results.
        finish(awaitLoaded(session->loaded()));
        EXPECT_TRUE(session->isLoaded());
        return *session;
    }
    // Wraps the library's future in a task that finish can run. The future is taken by value so
    // that it lives in the coroutine frame while the task is suspended.
    static QCoro::Task<void> awaitLoaded(engine::Future<bool> loaded) { co_await loaded; }

    // A new account, signed in; its uid.
    QString signUp(const char* tag) {
        // Leaves the client signed in and its session in the store, so a following start()
        // restores this account. The tag becomes the name in the account's row. No controller is
        // made here.
        startLibrary();
        const AuthResponse r = finish(SupabaseService::instance().authService().createAccountWithEmail(
            tag, vesk::test::uniqueEmail(tag), kPassword));
        EXPECT_TRUE(r.session) << "the service confirms sign-ups at once";
        return r.user->id();
    }
    void putUserData(const UserModel& user) { store["user_data"] = user.toJson().dump(); }
    // What the host would read: nullopt when no profile is stored, while malformed JSON throws and
    // fails the test.
    std::optional<UserModel> localProfile() const {
        const auto text = stored("user_data");
        if (!text) return std::nullopt;
        return UserModel::fromJson(ordered_json::parse(*text));
    }
    // Reads the row past the controller, to see what the backend really holds. The result is
    // dereferenced unchecked, so the row must exist and be readable for the signed-in client.
    static ordered_json row(const QString& uid) { return *finish(UserRepository(client()).getUserRaw(uid)); }
    static UserModel profile(const QString& uid, const char* name) {
        UserModel u;
        u.uid = uid;
        u.name = QString::fromLatin1(name);
        u.provider = QStringLiteral("email");
        return u;
    }
};

TEST_F(SessionTest, NoBackendSessionClearsAStaleLocalProfile) {
    // No account was signed up, so the store holds a profile but no backend session to go with it.
    putUserData(profile("11111111-1111-1111-1111-111111111111", "Stale"));
    SessionController& s = start();
    EXPECT_FALSE(s.hasSession());
    EXPECT_EQ(s.user(), UserModel());
    EXPECT_FALSE(stored("user_data"));
}

TEST_F(SessionTest, AMatchingLocalProfileShowsAtOnceAndIsThenReplacedByTheRow) {
    const QString uid = signUp("Match");
    putUserData(profile(uid, "Local Name"));
    session.reset();
    startLibrary();
    // Spelled out instead of calling start(), with the name checked right after loading, before
    // the test waits for the row. "Local Name" differs from the tag "Match", so each assertion
    // shows which source the profile came from.
    session = std::make_unique<SessionController>(database.get());
    finish(awaitLoaded(session->loaded()));
    EXPECT_EQ(session->user().name, std::optional<QString>("Local Name"));
    // The row reaches memory first and the host's store a moment later.
    ASSERT_TRUE(vesk::test::settleUntil([&] {
        return session->user().name == std::optional<QString>("Match") && localProfile()
               && localProfile()->name == std::optional<QString>("Match");
    }));
}

TEST_F(SessionTest, AnotherAccountsProfileIsRevokedEvenWithoutARow) {
    const QString uid = signUp("Mismatch");
    // Without the row the sync cannot bring a proper profile to overwrite the wrong one. Only the
    // comparison of the two ids can clear it.
    vesk::testing::BackendEnvironment::shared().cluster().query("vesk", "DELETE FROM public.users WHERE id = '"
                                                                            + uid.toStdString() + "'");
    putUserData(profile("22222222-2222-2222-2222-222222222222", "Someone Else"));
    SessionController& s = start();
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(stored("user_data")) << "the host would take another account as signed in";
    ASSERT_TRUE(SupabaseService::instance().authService().currentUser()); // the backend session itself stays
}

TEST_F(SessionTest, ALegacyLocalIdMovesItsLocalRowsToTheAccount) {
    const QString legacy = QStringLiteral("legacy-device-user");
    // The account's id is derived from the legacy one, so the controller can recognise the two as
    // the same person although the stored strings differ.
    const QString authId = SessionController::legacyUuidV5(legacy);
    // The row must be there before start(), because the move happens while the controller loads.
    finish(database->run<int>([](DatabaseConnection& c) {
        return c.execute("INSERT INTO transcriptions (id, duration_seconds, transcribed_text, user_id, timestamp)"
                         " VALUES ('t1', 1, 'kept', 'legacy-device-user', 0)");
    }));
    // A stored session of that account; the service does not know it, so the sync finds no row.
    const ordered_json stale = {{"access_token", "a"},
                                {"refresh_token", "r"},
                                {"expires_in", 3600},
                                {"expires_at", QDateTime::currentSecsSinceEpoch() + 3600},
                                {"user", {{"id", authId.toStdString()}, {"email", "legacy@example.test"}}}};
    store["access_token"] = "a";
    store["supabase_session"] = stale.dump();
    putUserData(profile(legacy, "Legacy"));

    SessionController& s = start();
    EXPECT_FALSE(s.hasSession());
    // Counts under the new id. A result of 1 means the row was moved, even though the session
    // itself was not accepted.
    const std::string sql = "SELECT count(*) FROM transcriptions WHERE user_id = '" + authId.toStdString() + "'";
    EXPECT_EQ(finish(database->run<std::int64_t>(
                  [sql](DatabaseConnection& c) { return c.select(sql).front().columns().front().second.toInt(); })),
              1);
}

TEST_F(SessionTest, PreferencesReachTheRowInOrderAndSurviveARestart) {
    const QString uid = signUp("Prefs");
    SessionController& s = start();
    ASSERT_TRUE(s.hasSession());
    finish(s.updateName("Grace"));
    HotKeySettings key;
    key.dictationShortcut = QStringLiteral("alt_right");
    finish(s.updateHotKeySettings(key));
    finish(s.updateStyleSettings(s.user().styleSettings.updateStyle("Email Clients", "Formal")));
    finish(s.updateLaunchAtLogin(true));
    finish(s.updateAccessibilityGranted(true));
    // Two quick changes of one column: the backend ends with the last.
    auto first = s.updateLanguage("de");
    auto second = s.updateLanguage("fr");
    finish(std::move(first));
    finish(std::move(second));

    const ordered_json r = row(uid);
    EXPECT_EQ(r["name"], "Grace");
    EXPECT_EQ(r["preferredLanguage"], "fr");
    EXPECT_EQ(r["hotKeySettings"]["dictationShortcut"], "alt_right");
    EXPECT_EQ(r["styleSettings"], s.user().styleSettings.toJson());
    EXPECT_EQ(r["launchAtLogin"], true);
    EXPECT_EQ(r["accessibilityGranted"], true);
    const UserModel local = s.user();
    // Compares the whole profile, so a field that reached memory but not the host's store fails
    // here too.
    EXPECT_EQ(localProfile(), std::optional<UserModel>(local));

    // These go to the repository directly, so the controller learns of them only by fetching the
    // row. The last argument is the word count: 50 + 7 = 57.
    finish(UserRepository(client()).incrementStats(30, 12, uid, 50));
    finish(UserRepository(client()).incrementStats(10, 3, uid, 7));
    finish(s.getUserDetails());
    EXPECT_EQ(s.user().lifetime.totalWords, 57);

    SessionController& again = start();
    ASSERT_TRUE(vesk::test::settleUntil([&] { return again.user().lifetime.totalWords == 57; }));
    EXPECT_EQ(again.user().name, std::optional<QString>("Grace"));
    EXPECT_EQ(again.user().preferredLanguage, "fr");
    EXPECT_EQ(localProfile(), std::optional<UserModel>(again.user()));
}

TEST_F(SessionTest, ARowReadBeforeALocalChangeIsAdoptedWithoutUndoingTheChange) {
    const QString uid = signUp("Overlap");
    SessionController& s = start();
    ASSERT_TRUE(s.hasSession());
    // The word count and the name change behind the controller's back, and before the row is
    // frozen. They are the parts of the row that must still be adopted.
    finish(UserRepository(client()).incrementStats(30, 12, uid, 50));
    auto& cluster = vesk::testing::BackendEnvironment::shared().cluster();
    cluster.query("vesk", "UPDATE public.users SET name = 'Named Elsewhere' WHERE id = '" + uid.toStdString() + "'");
    // The change's own write fails, so the row read meanwhile still holds the old language.
    vesk::testing::FrozenUserRow frozen(cluster, uid.toStdString());

    // The fetch starts first and the edit is made while it is under way, so the row can arrive
    // with the old language after "de" was chosen. The merge has to go field by field: the edited
    // column keeps the local value, while name and statistics come from the row.
    auto sync = s.getUserDetails();
    auto change = s.updateLanguage("de");
    finish(std::move(sync));
    EXPECT_ANY_THROW(finish(std::move(change)));

    EXPECT_EQ(s.user().preferredLanguage, "de");
    EXPECT_EQ(s.user().lifetime.totalWords, 50);
    EXPECT_EQ(s.user().name, std::optional<QString>("Named Elsewhere"));
    EXPECT_EQ(localProfile(), std::optional<UserModel>(s.user()));
}

TEST_F(SessionTest, AWriteTheBackendCannotTakeForThisProfileFailsAndTouchesNoRow) {
    const QString other = signUp("Bystander");
    // Must be read now, because the next signUp makes the client's current user another one.
    const QString otherEmail = client().auth().currentUser()->email().value();
    const QString uid = signUp("Owner");
    SessionController& s = start();
    ASSERT_TRUE(s.hasSession());

    // The steps add up: the first leaves the client signed in as the bystander while the
    // controller still holds the owner's profile, and the second then shuts the client down. In
    // both cases the edit is kept locally although its write fails.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"the client signed in as another account",
         [&] { finish(SupabaseService::instance().authService().signInWithEmail(otherEmail, kPassword)); }},
        {"the client not initialised", [] { SupabaseService::instance().shutdown(); }},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_ANY_THROW(finish(s.updateLanguage("pt"))) << c.name;
        EXPECT_EQ(s.user().preferredLanguage, "pt") << c.name;
        EXPECT_EQ(localProfile()->preferredLanguage, "pt") << c.name;
    }
    for (const QString& id : {uid, other}) {
        // Asks the database itself, since the client is shut down by now. "auto" is the value both
        // rows started with, so neither the owner's nor the bystander's row was written.
        EXPECT_EQ(vesk::testing::BackendEnvironment::shared().cluster().query(
                      "vesk", "SELECT preferred_language FROM public.users WHERE id = '" + id.toStdString() + "'"),
                  std::optional<std::string>("auto"));
    }
}

TEST_F(SessionTest, AnUnreachableBackendFailsTheWriteKeepsTheChangeAndStillLogsOut) {
    signUp("Offline");
    // This online start puts the profile into the store. The offline start below has nothing else
    // to show a signed-in user from.
    start();
    ASSERT_TRUE(session->hasSession());
    // A port that was just found free has no listener, so requests to it fail at once instead of
    // waiting for a timeout.
    const std::string closed = "http://127.0.0.1:" + std::to_string(vesk::testing::freePort());
    SessionController& s = start(closed);
    ASSERT_TRUE(s.hasSession());
    EXPECT_THROW(finish(s.updateLanguage("it")), BackendException);
    EXPECT_EQ(s.user().preferredLanguage, "it");
    EXPECT_EQ(localProfile()->preferredLanguage, "it");

    // Logging out must finish without the backend and still remove the profile and the three
    // session entries, or the next start would sign the user in again.
    finish(s.logout());
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(stored("user_data"));
    for (const char* key : {"access_token", "refresh_token", "supabase_session"}) EXPECT_FALSE(stored(key)) << key;
    // Nobody is signed in now: a change stays local.
    finish(s.updateLanguage("es"));
    EXPECT_EQ(s.user().preferredLanguage, "es");
}

// An edit the backend could not take stays pending: the next write in this run brings it, a
// start brings it, and the backend's older row never replaces it meanwhile.
TEST_F(SessionTest, EditsTheBackendMissedAreWrittenWhenItAnswersAgain) {
    auto& backend = vesk::testing::BackendEnvironment::shared().backend();
    const QString uid = signUp("Pending");
    SessionController& s = start();
    ASSERT_TRUE(s.hasSession());
    ASSERT_TRUE(backend.stop());
    EXPECT_THROW(finish(s.updateName("Written Later")), BackendException);
    // Pending edits are listed by column name, which for the language is "preferred_language",
    // while the JSON row uses "preferredLanguage".
    EXPECT_EQ(s.pendingColumns(), std::set<QString>{"name"});
    backend.restart();
    // Only the language is edited here, yet the name must arrive as well: a write carries whatever
    // is still pending, and success clears the whole set together with its stored copy.
    finish(s.updateLanguage("de"));
    EXPECT_TRUE(s.pendingColumns().empty());
    EXPECT_EQ(row(uid)["name"], "Written Later") << "the next write took the pending one along";
    EXPECT_EQ(row(uid)["preferredLanguage"], "de");
    EXPECT_FALSE(stored("user_pending_changes"));

    const std::string closed = "http://127.0.0.1:" + std::to_string(vesk::testing::freePort());
    SessionController& offline = start(closed);
    ASSERT_TRUE(offline.hasSession());
    EXPECT_THROW(finish(offline.updateName("Offline Name")), BackendException);
    HotKeySettings key;
    key.dictationShortcut = QStringLiteral("alt_right");
    EXPECT_THROW(finish(offline.updateHotKeySettings(key)), BackendException);
    // The stored copy is what outlives the controller. The next start() destroys this one along
    // with its memory of both edits.
    EXPECT_TRUE(stored("user_pending_changes"));

    // Two things happen on this start: the older row is fetched and the kept edits are sent. Once
    // the set is empty the edits must have won in memory, in the row and in the local profile, and
    // the untouched language must still be "de".
    SessionController& back = start();
    ASSERT_TRUE(vesk::test::settleUntil([&] { return back.pendingColumns().empty(); }));
    EXPECT_EQ(back.user().name, std::optional<QString>("Offline Name")) << "the older row replaced the edit";
    EXPECT_EQ(back.user().hotKeySettings.dictationShortcut, "alt_right");
    EXPECT_EQ(row(uid)["name"], "Offline Name");
    EXPECT_EQ(row(uid)["hotKeySettings"]["dictationShortcut"], "alt_right");
    EXPECT_EQ(row(uid)["preferredLanguage"], "de");
    EXPECT_FALSE(stored("user_pending_changes"));
    EXPECT_EQ(localProfile()->name, std::optional<QString>("Offline Name"));
}

// An edit is pending from the moment it is made, not only once its write has failed: a program
// that ends while the backend still holds the write keeps it, and the next start writes it.
TEST_F(SessionTest, AnEditThatEndsWithTheProgramWhileItsWriteHangsIsWrittenAtTheNextStart) {
    const QString uid = signUp("Hung");
    // Only requests that match this text are held, so sign-in and reading the row still pass
    // through the proxy.
    vesk::testing::HoldingProxy proxy(backend().port(), "PATCH /rest/v1/users");
    SessionController& s = start(proxy.url());
    ASSERT_TRUE(s.hasSession());
    // Holding begins after the start has finished, so the request counted below can only be the
    // edit made next.
    proxy.hold();
    // Not awaited, because the answer does not come while the proxy holds the request and finish
    // would wait for it in vain.
    engine::fireAndForget(s.updateLanguage("fr"), "the hung write");
    ASSERT_TRUE(vesk::test::settleUntil([&] { return proxy.waitingCount() > 0; }));
    EXPECT_EQ(s.pendingColumns(), std::set<QString>{"preferred_language"}) << "pending while the write is out";
    const auto kept = ordered_json::parse(stored("user_pending_changes").value_or("null"));
    // The stored form is nested: account id, then column, then an object with the value. Keying by
    // account keeps one user's edits apart from another's.
    EXPECT_EQ(kept[uid.toStdString()]["preferred_language"]["value"], "fr") << kept.dump();

    // The program ends (quit or crash) before the backend answered; the write never arrives.
    SessionController& next = start();
    ASSERT_TRUE(vesk::test::settleUntil([&] { return next.pendingColumns().empty(); }));
    // This start goes to the backend directly and not through the proxy, so the value can only
    // have come from the stored edit.
    EXPECT_EQ(next.user().preferredLanguage, "fr") << "the backend's older row replaced the edit";
    EXPECT_EQ(row(uid)["preferredLanguage"], "fr");
    EXPECT_FALSE(stored("user_pending_changes"));
}

// Signing out keeps the account's unsaved edits for its own next sign-in; another account
// signing in here never gets them.
TEST_F(SessionTest, ASignOutKeepsTheAccountsPendingEditsForItsNextSignInAndNobodyElses) {
    const QString other = signUp("Other");
    // Each address is noted while its account is signed in, because the test has to sign in to
    // both again later.
    const QString otherEmail = client().auth().currentUser()->email().value();
    const QString uid = signUp("Leaving");
    const QString email = client().auth().currentUser()->email().value();
    start();
    const std::string closed = "http://127.0.0.1:" + std::to_string(vesk::testing::freePort());
    SessionController& s = start(closed);
    ASSERT_TRUE(s.hasSession());
    EXPECT_THROW(finish(s.updateName("Offline Name")), BackendException);
    EXPECT_THROW(finish(s.updateLanguage("nl")), BackendException);
    // Logout drops the profile but not the pending edits. They stay in the store under the
    // account's id.
    finish(s.logout());
    EXPECT_FALSE(s.hasSession());
    EXPECT_FALSE(stored("user_data"));
    EXPECT_TRUE(stored("user_pending_changes")) << "kept for the account's next sign-in";

    // Back online, another account signs in, as the sign-in screens hand its row over.
    startLibrary();
    // The controller is the one that logged out offline, not a new one, so this also covers edits
    // left in its memory. It learns of the new account only through updateSessionLocally, which
    // gets the row just read.
    const auto signInAs = [&](const QString& address, const QString& id) {
        finish(SupabaseService::instance().authService().signInWithEmail(address, kPassword));
        finish(s.updateSessionLocally(*finish(UserRepository(client()).getUser(id))));
    };
    signInAs(otherEmail, other);
    EXPECT_EQ(s.user().name, std::optional<QString>("Other"));
    EXPECT_EQ(s.user().preferredLanguage, "auto");
    // Neither shown, listed nor written: the other account's profile, pending set and row all have
    // to be free of the edits.
    EXPECT_TRUE(s.pendingColumns().empty());
    EXPECT_EQ(row(other)["name"], "Other");
    EXPECT_EQ(row(other)["preferredLanguage"], "auto");
    finish(s.logout());

    // The account that left: its edits are on its profile at once and reach its row.
    signInAs(email, uid);
    // The row handed over still has the old name and language, so these values show that the kept
    // edits were laid over it at once. The write to the backend follows in the background, hence
    // the wait below.
    EXPECT_EQ(s.user().name, std::optional<QString>("Offline Name"));
    EXPECT_EQ(s.user().preferredLanguage, "nl");
    ASSERT_TRUE(vesk::test::settleUntil([&] { return s.pendingColumns().empty(); }));
    EXPECT_EQ(row(uid)["name"], "Offline Name");
    EXPECT_EQ(row(uid)["preferredLanguage"], "nl");
    EXPECT_FALSE(stored("user_pending_changes"));
}

// A store that did not take the pending edits leaves an older one behind; it is logged, and the
// next start keeps the newer value the backend took instead of writing the older one over it.
TEST_F(SessionTest, AnEditTheStoreCouldNotForgetNeverWritesAnOlderValue) {
    const QString uid = signUp("Stale");
    start();
    const std::string closed = "http://127.0.0.1:" + std::to_string(vesk::testing::freePort());
    SessionController& s = start(closed);
    ASSERT_TRUE(s.hasSession());
    // Leaves "fr" in the store as a pending edit, the older value that must not come back.
    EXPECT_THROW(finish(s.updateLanguage("fr")), BackendException);

    startLibrary();
    // Switched off only after the library is back online. From here the store neither takes nor
    // clears an entry, so "fr" stays in it while the backend accepts "de".
    storeWorks = false;
    LogCapture logs;
    finish(s.updateLanguage("de"));
    const std::string said = logs.take();
    EXPECT_EQ(row(uid)["preferredLanguage"], "de");
    EXPECT_NE(said.find("LocalStorage: The shared store did not take user_pending_changes"), std::string::npos) << said;
    EXPECT_NE(said.find("LocalStorage: The shared store did not clear user_pending_changes"), std::string::npos)
        << said;
    // Three failures are logged: saving the new edit, clearing it after the write and storing the
    // profile. None of them makes updateLanguage throw, because the backend did take the value.
    EXPECT_NE(said.find("Session: Update local error: "), std::string::npos) << said;

    // The store works again, so this start can remove the stale entry. At first it finds "fr"
    // pending and "de" in the row, and it must settle on the row's value.
    storeWorks = true;
    SessionController& next = start();
    ASSERT_TRUE(vesk::test::settleUntil([&] { return next.user().preferredLanguage == "de"; }))
        << next.user().preferredLanguage.toStdString();
    ASSERT_TRUE(vesk::test::settleUntil([&] { return !stored("user_pending_changes"); }));
    EXPECT_TRUE(next.pendingColumns().empty());
    // Checked last, after the pending entry is gone, because a wrong write of "fr" would have been
    // sent before the entry was cleared.
    EXPECT_EQ(row(uid)["preferredLanguage"], "de") << "the older edit was written over the newer one";
}

} // namespace
