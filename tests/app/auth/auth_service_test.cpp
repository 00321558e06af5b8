// Sign-up, sign-in, restore, refresh, sign-out and the browser sign-in against the real service.
#include "app/auth/auth_test_harness.h"

#include "app/remote/backend_exception.h"
#include "app/repositories/auth_service.h"
#include "app/repositories/user_repository.h"
#include "app/utils/security_utils.h"

#include "support/oidc/oidc_config.h"
#include "support/log_capture.h"

#include <QUrlQuery>

#include <nlohmann/json.hpp>

// Filled while the backend is being prepared and null until then, so only code that runs after the
// launch may use it.
vesk::testing::FakeOidcProvider* gProvider = nullptr;

// The high rate limit keeps the many sign-ups and sign-ins of these tests from being refused. The
// site address is the one the confirmation link must lead to.
VESK_TEST_MAIN(.backendArgs = {"--rate-limit", "100000", "--site-url", vesk::test::kSiteUrl},
               .prepareBackend = [](vesk::test::BackendLaunch& o) { gProvider = &vesk::testing::useGoogleProviderDouble(o); });

using nlohmann::ordered_json;
using namespace vesk;
using vesk::test::finish;
using vesk::test::follow;

namespace {

constexpr const char* kPassword = "correct horse 1";

// Each test begins with a started library, and calling startLibrary again plays a restart: the
// client is new while the stored values remain, which is what the restore checks rely on.
class AuthServiceTest : public vesk::test::LibraryFixture {
protected:
    void SetUp() override { startLibrary(); }

    // Gives the plain text of a stored value, or an empty string when the key is absent.
    std::string decrypted(const std::string& key) const {
        const auto value = stored(key);
        return value ? SecurityUtils::decrypt(QString::fromStdString(*value)).toStdString() : std::string();
    }
    // The browser's way from the authorize address to the first link outside http.
    static std::string browse(const QUrl& authorize) {
        return vesk::testing::followRedirects(authorize.toString(QUrl::FullyEncoded).toStdString(),
                                              {backend().url(), gProvider->issuer()});
    }
};

TEST_F(AuthServiceTest, SignUpConfirmSignInRestoreRefreshAndSignOut) {
    AuthService auth = SupabaseService::instance().authService();
    // uniqueEmail lowers the tag and adds the process id and a counter, so the address is new on a
    // shared backend and is already in the form in which the service returns it.
    const QString email = vesk::test::uniqueEmail("SignUp");

    LogCapture logs;
    const AuthResponse signUp = finish(auth.createAccountWithEmail("Ada", email, kPassword));
    const std::string signUpLog = logs.take();
    ASSERT_TRUE(signUp.user);
    // Until the address is confirmed there is a user but no session, so the profile cannot be
    // written remotely; the log line below shows that this step was skipped.
    EXPECT_FALSE(signUp.session);
    EXPECT_NE(signUpLog.find("UserRepository.setUser: No active auth session. Skipping remote sync."),
              std::string::npos);
    EXPECT_EQ(signUp.user->json()["user_metadata"]["platform"], "macos");
    EXPECT_EQ(signUp.user->json()["user_metadata"]["name"], "Ada");
    EXPECT_FALSE(auth.currentUser());

    // Nobody is signed in: the backend's function answers, for the address as typed.
    const QString typed = QStringLiteral("  ") + email.toUpper() + QStringLiteral(" ");
    // The padded, upper-case form must find the same account, so the check cannot depend on how
    // the address was typed.
    EXPECT_TRUE(finish(auth.checkEmailExists(typed)));
    EXPECT_FALSE(finish(auth.checkEmailExists(vesk::test::uniqueEmail("nobody"))));
    EXPECT_FALSE(finish(auth.checkEmailVerified(typed)));

    const auto mail = backend().lastMailTo(email.toStdString());
    ASSERT_TRUE(mail);
    // Opening the link is what confirms the address. The redirect is only read, not followed, and
    // must begin with the site's verification page.
    const std::string landing = follow(vesk::testing::firstLink(*mail));
    EXPECT_EQ(landing.rfind(std::string(vesk::test::kSiteUrl) + "/verify-email?code=", 0), 0u) << landing;
    EXPECT_TRUE(finish(auth.checkEmailVerified(typed)));

    const AuthResponse signIn = finish(auth.signInWithEmail(email, kPassword));
    ASSERT_TRUE(signIn.session);
    const QString uid = signIn.session->user.id();
    EXPECT_EQ(auth.currentUser()->uid(), uid);
    EXPECT_EQ(decrypted("access_token"), signIn.session->accessToken.toStdString());
    EXPECT_EQ(decrypted("refresh_token"), signIn.session->refreshToken.toStdString());
    // The raw stored value must not contain the token, which shows that it is kept encrypted and
    // not merely that it can be decrypted.
    EXPECT_EQ(stored("access_token")->find(signIn.session->accessToken.toStdString()), std::string::npos);
    EXPECT_TRUE(finish(auth.checkEmailVerified(typed)));
    EXPECT_FALSE(finish(auth.checkEmailVerified(vesk::test::uniqueEmail("other"))));
    // Reads the user's row itself, so the mark is seen to be stored and not only reported by the
    // check.
    EXPECT_EQ(finish(auth.getUserFromSupabase(uid)).value()["verified"], true);

    // A second start restores the session at once.
    startLibrary();
    // Taken anew after the restart, since startLibrary shuts the service down and builds another
    // client.
    AuthService restored = SupabaseService::instance().authService();
    ASSERT_TRUE(restored.currentUser());
    EXPECT_EQ(restored.currentUser()->uid(), uid);
    EXPECT_EQ(restored.currentUser()->email(), std::optional<QString>(email));

    // A start after the token expired refreshes it in the background and stores the new one.
    scheduler.setWallClockMs(QDateTime::currentMSecsSinceEpoch() + 2 * 3600 * 1000);
    // The clock now stands 7,200,000 ms, or two hours, ahead. It has to be moved before this
    // start, because the start judges the restored token by it.
    startLibrary();
    // Rotation hands out a new refresh token; the access token may be the same within one second.
    ASSERT_TRUE(vesk::test::settleUntil(
        [&] { return decrypted("refresh_token") != signIn.session->refreshToken.toStdString(); }));
    // The store and the running client must agree after the refresh, or the next start would
    // restore an outdated session.
    EXPECT_EQ(decrypted("access_token"), client().auth().currentSession()->accessToken.toStdString());
    EXPECT_EQ(client().auth().currentUser()->id(), uid);
    // Back to real time, because the service issues tokens by its own clock and the new one would
    // soon look expired too.
    scheduler.setWallClockMs(QDateTime::currentMSecsSinceEpoch());

    AuthService later = SupabaseService::instance().authService();
    finish(later.signOut());
    EXPECT_FALSE(later.currentUser());
    for (const char* key : {"access_token", "refresh_token", "supabase_session"}) EXPECT_FALSE(stored(key)) << key;
    // One more start shows that nothing was left behind from which a session could be restored.
    startLibrary();
    EXPECT_FALSE(SupabaseService::instance().authService().currentUser());
}

TEST_F(AuthServiceTest, AConfirmedAddressWhoseRowCannotBeMarkedIsNotVerified) {
    AuthService auth = SupabaseService::instance().authService();
    const QString email = vesk::test::uniqueEmail("Unmarked");
    finish(auth.createAccountWithEmail("Una", email, kPassword));
    // Confirms the address with the service, while the user's own row is still unmarked; the two
    // are separate records.
    follow(vesk::testing::firstLink(*backend().lastMailTo(email.toStdString())));
    const QString uid = finish(auth.signInWithEmail(email, kPassword)).session->user.id();

    // An optional, so that the freeze can be ended in the middle of the test instead of at the end
    // of its scope.
    std::optional<vesk::testing::FrozenUserRow> frozen;
    frozen.emplace(vesk::testing::BackendEnvironment::shared().cluster(), uid.toStdString());
    LogCapture logs;
    // The failed write must turn into false and a log line. If it were thrown, finish would pass
    // it on and end the test here.
    const bool verified = finish(auth.checkEmailVerified(email));
    const std::string log = logs.take();
    // Released before the last check, which has to mark the row that could not be changed before.
    frozen.reset();
    EXPECT_FALSE(verified);
    EXPECT_NE(log.find("AuthService.checkEmailVerified error: "), std::string::npos) << log;
    EXPECT_TRUE(finish(auth.checkEmailVerified(email))) << "marked once the row takes changes again";
}

// X11 cannot see an fn key: an e-mail sign-up starts with a key that can fire.
TEST(AuthServiceProfile, AnEmailSignUpGetsTheRightControlKey) {
    // No fixture and no backend: the profile is built from the given user alone, through a static
    // method.
    const auto user = AuthUser::fromJson(ordered_json::parse(R"({"id":"a1","email":"a@example.com"})"));
    ASSERT_TRUE(user);
    EXPECT_EQ(AuthService::newEmailProfile(*user, "Ann", "a@example.com").hotKeySettings.dictationShortcut,
              QStringLiteral("ctrl_right"));
}

TEST_F(AuthServiceTest, ResendNeedsAnAddress) {
    AuthService auth = SupabaseService::instance().authService();
    // The backend is shared with other tests, so the number of mails is compared with the one
    // before and not with zero.
    const auto before = backend().mails().size();
    try {
        // Blanks count as no address, and nobody is signed in here. The call must fail before any
        // mail goes out.
        finish(auth.resendVerificationEmail("  "));
        ADD_FAILURE() << "an empty address was accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No email address provided or found for resending verification");
    }
    EXPECT_EQ(backend().mails().size(), before);
}

TEST_F(AuthServiceTest, BrowserSignInCompletesThroughTheCallbackLinkAndForgedTokensDoNot) {
    // A session of someone else, whose tokens a forged link carries.
    const QString victim = vesk::test::uniqueEmail("Victim");
    AuthService setup = SupabaseService::instance().authService();
    finish(setup.createAccountWithEmail("Victim", victim, kPassword));
    follow(vesk::testing::firstLink(*backend().lastMailTo(victim.toStdString())));
    const AuthResponse victimSession = finish(setup.signInWithEmail(victim, kPassword));
    finish(setup.signOut());
    // Leaves the preferences empty, so that the single entry counted after the browser sign-in can
    // only come from that sign-in.
    preferences->values.clear();

    QUrl forged(QStringLiteral("veskvoice://callback"));
    // The tokens are real ones, but they arrive in the fragment instead of as a code. The link
    // must give no session and store nothing.
    forged.setFragment(QStringLiteral("access_token=%1&refresh_token=%2&token_type=bearer")
                           .arg(victimSession.session->accessToken, victimSession.session->refreshToken));
    EXPECT_FALSE(finish(client().auth().getSessionFromUrl(forged)));
    EXPECT_FALSE(SupabaseService::instance().authService().currentUser());
    EXPECT_FALSE(stored("access_token"));
    QUrl forgedCode(QStringLiteral("veskvoice://callback?code=made-up"));
    // A code that was not issued throws, unlike the token link above, which just returns nothing.
    // In both cases nobody is signed in afterwards.
    EXPECT_THROW(finish(client().auth().getSessionFromUrl(forgedCode)), AuthException);
    EXPECT_FALSE(SupabaseService::instance().authService().currentUser());

    vesk::testing::OidcPerson person;
    // The process id makes this a new person at the provider for each run.
    person.subject = "auth-test-" + std::to_string(::getpid());
    person.email = vesk::test::uniqueEmail("Browser").toStdString();
    person.name = "Grace Hopper";
    // Set before the browser's way is walked, since the provider then answers with this person.
    gProvider->setPerson(person);
    AuthService auth = SupabaseService::instance().authService();
    // True here means that the address was opened. The launcher double only records it, so there
    // is no session until the callback link is handled.
    EXPECT_TRUE(finish(auth.signInWithGoogle()));
    ASSERT_EQ(urls->opened.size(), 1u);
    const QUrlQuery asked(urls->opened[0]);
    EXPECT_EQ(asked.queryItemValue("provider"), "google");
    EXPECT_EQ(asked.queryItemValue("redirect_to", QUrl::FullyDecoded),
              QString::fromStdString(backend().url()) + "/functions/v1/auth-callback?next=callback");
    EXPECT_EQ(asked.queryItemValue("code_challenge_method"), "s256");
    EXPECT_EQ(preferences->values.size(), 1u); // the verifier, in the plug-in and not the shared store

    // Plays the browser: it passes through the backend and the provider and ends at the
    // application's own link, which carries a code and no tokens.
    const std::string link = browse(urls->opened[0]);
    ASSERT_EQ(link.rfind("veskvoice://callback?code=", 0), 0u) << link;
    const auto session = finish(client().auth().getSessionFromUrl(QUrl(QString::fromStdString(link))));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user.email(), std::optional<QString>(QString::fromStdString(person.email)));
    EXPECT_EQ(auth.currentUser()->uid(), session->user.id());
    // The verifier serves one exchange and is gone once the code has been turned into a session.
    EXPECT_TRUE(preferences->values.empty());
    // Read back from the service to show that the user's row exists and records the provider.
    const auto row = finish(UserRepository(client()).getUser(session->user.id()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->provider, std::optional<QString>("google"));
}

} // namespace
