/*
 * Drives the feedback and account-deletion controllers without widgets and follows their requests
 * as far as the delivered mail. A test takes a signed-in or signed-out client from the fixture,
 * builds a controller around it, fills in the draft and runs the send inside mailsDuring, which
 * hands back the mails for inspection. The checks then compare the controller's status and
 * remaining draft with what arrived: a success empties the draft, a refusal or failure keeps it.
 * Log capture has to start before the send and is read after it.
 */
#include "support_fixture.h"

#include "app/view_model/controllers/account/delete_account_controller.h"
#include "app/view_model/controllers/help/help_controller.h"

#include "support/log_capture.h"

#include <QCoreApplication>

#include <regex>

using namespace vesk;
using namespace vesk::test;

namespace {

// Builds the controllers from the fixture's fake device info and file dialogs, so a test decides
// what both of them answer.
class HelpTest : public SupportFixture {
protected:
    // The controller reaches the client through a reference, so the client must outlive it. The
    // cached address is copied into its callback and stays fixed for the controller's life.
    std::unique_ptr<HelpController> help(SupabaseClient& c, QString cachedEmail = {}) {
        HelpController::Services s;
        // The return type is spelled out because a lambda would otherwise deduce a plain value and
        // try to copy the client.
        s.client = [&c]() -> SupabaseClient& { return c; };
        s.deviceInfo = device;
        s.fileDialogs = dialogs;
        s.cachedEmail = [cachedEmail] { return cachedEmail; };
        return std::make_unique<HelpController>(std::move(s));
    }
    std::unique_ptr<DeleteAccountController> deletion(SupabaseClient& c) {
        return std::make_unique<DeleteAccountController>(
            DeleteAccountController::Services{[&c]() -> SupabaseClient& { return c; }, device});
    }
    // The answer is queued before the pick starts, since the fake dialog takes its reply from that
    // queue. An empty list stands for a cancelled dialog.
    void attach(HelpController& h, QStringList paths) {
        dialogs->answers.push_back(std::move(paths));
        finish(h.pickImages());
    }
    // The stored form of the client's session with its access token spoilt, and with its refresh
    // token spoilt as well when asked: the next request is refused as unauthorized.
    static QString spoiltSession(SupabaseClient& c, bool refreshToo) {
        // Works on a copy, so the client passed in keeps its good session. There must be a
        // session, as the optional is read without a check.
        AuthSession s = *c.auth().currentSession();
        // Replacing the last three characters keeps the token's length and readable parts but
        // spoils its end.
        s.accessToken.chop(3);
        s.accessToken += QStringLiteral("xyz");
        if (refreshToo) s.refreshToken = QStringLiteral("no-such-refresh-token");
        return s.toJsonText();
    }
};

// The last part of the domain may have two to four letters here: "info" and "co" pass, "space" and
// "c" do not. Surrounding blanks are tolerated, but a blank or a line break inside refuses the
// whole text, even when its first line alone would be an address.
TEST(HelpPattern, TheContactPatternTakesFourLetterDomainsAndNoMore) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"ada@example.info", true},      {"first.last-x@mail.example.co", true}, {"  ada@example.com  ", true},
        {"a_b@c-d.example.org", true},   {"ada@example.space", false},           {"ada@example.c", false},
        {"ada@localhost", false},        {"ada example@x.com", false},           {"ada@@x.com", false},
        {"", false},                     {"ada@x.com\r\nBcc: b@y.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HelpController::isEmailAddress(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST_F(HelpTest, TheFormKeepsItsDraftAcrossTabsAndPicks) {
    SupabaseClient& c = client();
    auto h = help(c);
    // Counts change signals. It is set back to zero before each step that must stay silent.
    int notified = 0;
    QObject::connect(h.get(), &HelpController::changed, [&] { ++notified; });
    h->setMessage(QStringLiteral("typed"));
    h->setContactEmail(QStringLiteral("me@example.org"));
    attach(*h, {QStringLiteral("/shots/a.png"), QString(), QStringLiteral("/shots/a.png")});
    EXPECT_EQ(h->attachments(), (QStringList{"/shots/a.png", "/shots/a.png"})) << "duplicates stay, empty paths go";
    EXPECT_EQ(dialogs->extensionsAsked.back(), (QStringList{"bmp", "gif", "jpeg", "jpg", "png", "webp"}));
    notified = 0;
    // A cancelled pick must neither clear the list nor signal a change.
    attach(*h, {}); // cancelled
    EXPECT_EQ(notified, 0);

    // Switching tabs empties the message, which belongs to one tab, and keeps the contact and the
    // screenshots, which serve both.
    h->setDialogType(HelpDialogType::shareFeedback);
    EXPECT_TRUE(h->message().isEmpty());
    EXPECT_EQ(h->contactEmail(), "me@example.org");
    EXPECT_EQ(h->attachments().size(), 2);
    notified = 0;
    h->setDialogType(HelpDialogType::shareFeedback);
    // No type has been chosen so far, so this also shows that a new controller starts with issue.
    h->setRequestType(RequestType::issue);
    EXPECT_EQ(notified, 0) << "an unchanged tab or type is no change";
    // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end. Bad
    // indexes are ignored.
    for (int bad : {-1, 2, 99}) h->removeAttachment(bad);
    EXPECT_EQ(h->attachments().size(), 2);
    // Removal goes by position, not by path: the second copy of the same file stays.
    h->removeAttachment(0);
    EXPECT_EQ(h->attachments(), QStringList{"/shots/a.png"});
}

TEST_F(HelpTest, AReportWithScreenshotsReachesTheMailboxAndEmptiesTheForm) {
    SupabaseClient& c = signedIn(uniqueEmail(QStringLiteral("report")));
    auto h = help(c);
    EXPECT_FALSE(h->showsContactEmailField());
    // Different contents, so that the downloads below show which file is behind which link.
    const QByteArray first = png('1'), second = png('2');
    // The second name has two spaces and one accented letter. Each becomes one underscore, which
    // gives my_shot__.png in the link.
    attach(*h, {file(QStringLiteral("screen.png"), first), file(QStringLiteral("my shot é.png"), second)});
    h->setRequestType(RequestType::featureRequest);
    // Blanks at both ends and characters with a meaning in HTML, to see both the trimming and the
    // escaping in one mail.
    h->setMessage(QStringLiteral("  Dark mode <b>&\" please \n"));
    LogCapture log;
    std::vector<vesk::testing::MailParts> mails;
    mails = mailsDuring([&] { finish(h->sendMessage()); }, 1);
    const std::string lines = log.take();
    ASSERT_EQ(h->sendStatus().status, Status::completed) << h->sendStatus().message.value_or("").toStdString();
    ASSERT_EQ(mails.size(), 1u);
    const auto& m = mails[0];
    const std::string account = c.auth().currentSession()->user.email()->toStdString();
    EXPECT_EQ(m.headers.at("Reply-To"), account);
    // No build number in this build: the version alone.
    EXPECT_EQ(m.headers.at("Subject"), "Issue Report - VeskVoice Linux (1.4.2)");
    // The closing tag right after "please" shows that the trailing blank and newline were removed,
    // and the entities show that the message cannot act as markup.
    EXPECT_NE(m.body.find("Dark mode &lt;b&gt;&amp;&quot; please</div>"), std::string::npos) << m.body;
    for (const char* shown : {"featureRequest", "LENOVO ThinkPad X1", "Debian GNU/Linux 12 (bookworm)", "5e1f0c2b9a"})
        EXPECT_NE(m.body.find(shown), std::string::npos) << shown;
    const auto links = m.links();
    ASSERT_EQ(links.size(), 2u);
    // The links come in the order of the attachments and serve the files' exact bytes.
    EXPECT_EQ(fetch(links[0]), first.toStdString());
    EXPECT_EQ(fetch(links[1]), second.toStdString());
    // Random names with the unsafe characters made "_".
    EXPECT_TRUE(std::regex_search(links[1], std::regex("/feedback_images/[0-9a-f-]{36}_my_shot__\\.png$"))) << links[1];
    EXPECT_NE(links[0].substr(links[0].rfind('/')), links[1].substr(links[1].rfind('/')));
    EXPECT_NE(lines.find("HelpController: Feedback email sent. Id: "), std::string::npos) << lines;

    // A completed send clears all three parts of the draft, so the next report starts empty.
    EXPECT_TRUE(h->message().isEmpty());
    EXPECT_TRUE(h->contactEmail().isEmpty());
    EXPECT_TRUE(h->attachments().isEmpty());
}

TEST_F(HelpTest, TheContactFollowsTheAccountEMail) {
    // One account situation with what the form should show for it, and whether a send goes out and
    // to whom replies go.
    struct Case {
        const char* name;
        bool signedIn;
        QString domain;
        QString cached; // the profile's address when nobody is signed in
        QString contact;
        bool showsField, suggests, needsContact;
        bool sends;
        std::string replyTo; // "account": the session's address
    };
    // A contact that was typed wins over the account's address, as the two relay rows show.
    // Without a session a contact is required and must fit the pattern, unless the profile knows
    // an address; that one is used trimmed but with its capitals kept.
    const std::vector<Case> cases = {
        {"normal account", true, "example.test", "", "", false, false, false, true, "account"},
        {"relay, left blank", true, "privaterelay.appleid.com", "", "", true, true, false, true, "account"},
        {"relay, with a contact", true, "privaterelay.appleid.com", "", "me@example.org", true, true, false, true,
         "me@example.org"},
        {"no account, blank", false, "", "", "", true, false, true, false, ""},
        {"no account, a contact", false, "", "", "visitor@example.org", true, false, true, true, "visitor@example.org"},
        {"no account, five-letter domain", false, "", "", "visitor@example.space", true, false, true, false, ""},
        {"only the profile knows it", false, "", "  Cached@Example.org ", "", false, false, false, true,
         "Cached@Example.org"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Signed-in rows get an address of their own at the row's domain, which is what makes an
        // account a relay one.
        SupabaseClient& c = k.signedIn ? signedIn(uniqueEmail(QStringLiteral("contact"), k.domain)) : client();
        auto h = help(c, k.cached);
        EXPECT_EQ(h->showsContactEmailField(), k.showsField);
        EXPECT_EQ(h->suggestsContactEmail(), k.suggests);
        EXPECT_EQ(h->requiresContactEmail(), k.needsContact);
        h->setDialogType(HelpDialogType::shareFeedback);
        h->setMessage(QStringLiteral("Hello"));
        h->setContactEmail(k.contact);
        // The rows that must not send also go through mailsDuring, with a count of 0, so a stray
        // mail would be noticed.
        const auto mails = mailsDuring([&] { finish(h->sendMessage()); }, k.sends ? 1 : 0);
        ASSERT_EQ(mails.size(), k.sends ? 1u : 0u);
        if (!k.sends) {
            // Silently refused: nothing changed, nothing sent.
            EXPECT_EQ(h->sendStatus().status, Status::initial);
            // There is no mail to look at, and reading the first one would go past the end.
            continue;
        }
        // The word "account" is a marker, because the generated address is not known when the
        // table is written.
        const std::string replyTo =
            k.replyTo == "account" ? c.auth().currentSession()->user.email()->toStdString() : k.replyTo;
        EXPECT_EQ(mails[0].headers.at("Reply-To"), replyTo);
        // The mail's relay line follows the same condition as the suggestion in the form, even
        // when another contact was given.
        EXPECT_NE(mails[0].body.find(k.suggests ? "Apple Relay:</td><td style=\"padding:4px 0;\">Yes"
                                                : "Apple Relay:</td><td style=\"padding:4px 0;\">No"),
                  std::string::npos);
    }
}

TEST_F(HelpTest, ScreenshotsAddedDuringASendStayForTheNextOne) {
    SupabaseClient& c = signedIn(uniqueEmail(QStringLiteral("during")));
    auto h = help(c);
    const QString sent = file(QStringLiteral("sent.png"), png('s'));
    const QString later = file(QStringLiteral("later.png"), png('l'));
    // The same file twice: both copies are uploaded and linked, which the count of two links
    // confirms.
    attach(*h, {sent, sent});
    h->setMessage(QStringLiteral("Two of the same"));
    std::vector<vesk::testing::MailParts> mails = mailsDuring(
        [&] {
            // The send is started but not waited for, so the lambda can act while it runs. Its end
            // is seen through the status instead.
            auto running = h->sendMessage();
            // The upload is under way: the attach button still works.
            ASSERT_EQ(h->sendStatus().status, Status::loading);
            // The list is now sent, sent, later, sent. The new entries include a path that is
            // already being sent, so clearing by path would take one too many.
            attach(*h, {later, sent});
            ASSERT_TRUE(runUntil([&] { return h->sendStatus().status != Status::loading; }));
        },
        1);
    ASSERT_EQ(h->sendStatus().status, Status::completed) << h->sendStatus().message.value_or("").toStdString();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].links().size(), 2u);
    // The two entries the send began with are gone, and the later pair remains, including the
    // second use of the same path.
    EXPECT_EQ(h->attachments(), (QStringList{later, sent}));
}

TEST_F(HelpTest, AFailedSendKeepsTheDraft) {
    SupabaseClient& c = signedIn(uniqueEmail(QStringLiteral("unreadable")));
    auto h = help(c);
    const QString readable = file(QStringLiteral("fine.png"), png('f'));
    // A path inside the test's folder where no file was ever written.
    const QString missing = files.filePath(QStringLiteral("gone.png"));
    // The readable file comes first, so the failure is met after a good one and still no mail may
    // leave.
    attach(*h, {readable, missing});
    h->setMessage(QStringLiteral("Keep me"));
    h->setContactEmail(QStringLiteral("me@example.org"));
    LogCapture log;
    const auto mails = mailsDuring([&] { finish(h->sendMessage()); }, 0);
    EXPECT_TRUE(mails.empty());
    EXPECT_EQ(h->sendStatus().status, Status::error);
    // The message gives the file's name without its folder.
    EXPECT_EQ(h->sendStatus().message, "Could not read the screenshot gone.png");
    EXPECT_NE(log.take().find("Error sending message: Could not read the screenshot gone.png"), std::string::npos);
    EXPECT_EQ(h->message(), "Keep me");
    EXPECT_EQ(h->contactEmail(), "me@example.org");
    EXPECT_EQ(h->attachments(), (QStringList{readable, missing}));

    // Refused by the backend (a message beyond its bound): the fixed text, the draft kept.
    h->removeAttachment(1);
    // The unreadable file is gone from the list, so this time the request gets as far as the
    // backend and it is the length that is refused.
    const QString tooLong(30000, QLatin1Char('x'));
    h->setMessage(tooLong);
    const auto refused = mailsDuring([&] { finish(h->sendMessage()); }, 0);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(h->sendStatus().status, Status::error);
    EXPECT_EQ(h->sendStatus().message, "Failed to send request.");
    EXPECT_EQ(h->message(), tooLong);
    EXPECT_EQ(h->attachments(), QStringList{readable});
}

// An expired access token should cost the user nothing when the session can be refreshed, and
// should end in an ordinary error that keeps the draft when it cannot.
TEST_F(HelpTest, AnUnauthorizedSendRefreshesTheSessionOnce) {
    struct Case {
        const char* name;
        bool refreshFails;
    };
    for (const Case k : {Case{"the refresh mends it", false}, Case{"the refresh is refused too", true}}) {
        SCOPED_TRACE(k.name);
        SupabaseClient& fresh = signedIn(uniqueEmail(QStringLiteral("expired")));
        // A second client starts from the spoilt session. It still counts as signed in locally,
        // because the tokens are judged by the server.
        SupabaseClient& c = client(spoiltSession(fresh, k.refreshFails));
        ASSERT_TRUE(c.auth().currentSession().has_value());
        auto h = help(c);
        auto d = deletion(c);
        h->setDialogType(HelpDialogType::shareFeedback);
        h->setMessage(QStringLiteral("After a 401"));
        d->setReason(QStringLiteral("Leaving after a 401"));
        LogCapture log;
        bool deleted = false;
        const auto mails = mailsDuring(
            [&] {
                finish(h->sendMessage());
                if (!k.refreshFails) {
                    // The refreshed session serves the next request at once.
                    d->setReason(QStringLiteral("Leaving after a 401"));
                    // Uses the same client without any repair in between, so it succeeds thanks to
                    // the session the first send refreshed.
                    deleted = finish(d->sendDeletionRequest());
                } else {
                    // The deletion gets a new client with the same spoilt tokens, so it meets the
                    // refusal itself instead of whatever the failed refresh left behind in the
                    // first one.
                    SupabaseClient& again = client(spoiltSession(fresh, true));
                    auto d2 = deletion(again);
                    d2->setReason(QStringLiteral("Leaving after a 401"));
                    deleted = finish(d2->sendDeletionRequest());
                    EXPECT_EQ(d2->deleteStatus().status, Status::error);
                    EXPECT_EQ(d2->reason(), "Leaving after a 401") << "the reason stays for the next try";
                }
            },
            k.refreshFails ? 0 : 2);
        const std::string lines = log.take();
        // Expected in both cases: the refresh is tried before it is known whether it will work.
        EXPECT_NE(lines.find("HelpController: Unauthorized. Refreshing the session and retrying..."), std::string::npos);
        if (k.refreshFails) {
            EXPECT_TRUE(mails.empty());
            EXPECT_FALSE(deleted);
            EXPECT_EQ(h->sendStatus().status, Status::error);
            EXPECT_EQ(h->message(), "After a 401");
        } else {
            // One feedback mail and one deletion mail. A first attempt that had got through before
            // the retry would make it three.
            EXPECT_EQ(mails.size(), 2u);
            EXPECT_TRUE(deleted);
            EXPECT_EQ(h->sendStatus().status, Status::completed);
            EXPECT_NE(lines.find("HelpController: Feedback email sent after retry. Id: "), std::string::npos) << lines;
        }
    }
}

TEST_F(HelpTest, ADeletionRequestNamesTheSignedInAccountAndDeletesNothing) {
    const QString email = uniqueEmail(QStringLiteral("leaving"));
    SupabaseClient& c = signedIn(email, QStringLiteral("Leaving User"));
    const QString uid = c.auth().currentSession()->user.id();
    auto d = deletion(c);
    int notified = 0;
    QObject::connect(d.get(), &DeleteAccountController::changed, [&] { ++notified; });
    d->setReason(QStringLiteral("   "));
    EXPECT_FALSE(finish(d->sendDeletionRequest())) << "a blank reason sends nothing";
    EXPECT_EQ(d->deleteStatus().status, Status::initial);
    // The one signal came from setting the reason; the refused send added none.
    EXPECT_EQ(notified, 1);

    // Device details are a help, not a condition: when they cannot be gathered the request still
    // goes out, with "Unknown" in their place and a line in the log.
    device->fails = true;
    d->setReason(QStringLiteral(" Too many <emails> \n"));
    LogCapture log;
    bool sent = false;
    const auto mails = mailsDuring([&] { sent = finish(d->sendDeletionRequest()); }, 1);
    EXPECT_TRUE(sent);
    EXPECT_EQ(d->deleteStatus().status, Status::completed);
    EXPECT_TRUE(d->reason().isEmpty());
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].headers.at("Reply-To"), email.toStdString());
    // rfind with position 0 tests for a prefix, which leaves the version in the brackets open.
    EXPECT_EQ(mails[0].headers.at("Subject").rfind("Account Deletion Request - VeskVoice linux (", 0), 0u)
        << mails[0].headers.at("Subject");
    for (const std::string shown : {uid.toStdString(), std::string("Leaving User"), std::string("Too many &lt;emails&gt;"),
                                    std::string("Device Model:</td><td style=\"padding:4px 0;\">Unknown")})
        EXPECT_NE(mails[0].body.find(shown), std::string::npos) << shown;
    EXPECT_NE(log.take().find("Error gathering device info: the firmware folder is unreadable"), std::string::npos);
    // Only a request: the account and the session stay.
    ASSERT_TRUE(c.auth().currentSession().has_value());
    EXPECT_EQ(c.auth().currentSession()->user.id(), uid);
    // Asks the database itself, since the client's session alone would not show that the account
    // row is still there.
    EXPECT_EQ(service.cluster->query("vesk", "SELECT count(*) FROM auth.users WHERE id = '" + uid.toStdString() + "'"),
              "1");
}

TEST_F(HelpTest, ADeletionRequestWithoutASessionIsRefused) {
    SupabaseClient& c = client();
    auto d = deletion(c);
    d->setReason(QStringLiteral("Nobody is signed in"));
    // Starts as true, so the false checked below must come from the call.
    bool sent = true;
    const auto mails = mailsDuring([&] { sent = finish(d->sendDeletionRequest()); }, 0);
    EXPECT_FALSE(sent);
    EXPECT_TRUE(mails.empty());
    // Unlike a blank reason, which leaves the status at initial, a missing session is reported as
    // an error. The typed reason is kept.
    EXPECT_EQ(d->deleteStatus().status, Status::error);
    EXPECT_EQ(d->reason(), "Nobody is signed in");
}

} // namespace
