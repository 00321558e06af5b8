// The dictionary, snippet and style controllers over the real service, a real SQLite file and
// the fake clock.
#include "vocabulary_fixture.h"

#include "app/remote/auth_session.h"
#include "app/repositories/user_repository.h"
#include "app/view_model/controllers/dashboard/dictionary_controller.h"
#include "app/view_model/controllers/dashboard/snippets_controller.h"
#include "app/view_model/controllers/dashboard/style_matching_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "support/log_capture.h"

#include <nlohmann/json.hpp>

using namespace vesk;
using namespace std::chrono_literals;
using vesk::test::finish;

namespace {

// Dates the entry at noon local time on the given day of May 2024, so entries are ordered by day
// alone. The day must exist in that month, because the optional date is dereferenced unchecked. No
// docId is set.
DictionaryModel dayEntry(const QString& uid, const char* word, int day, bool starred = false,
                         std::optional<QString> replacement = {}) {
    DictionaryModel e;
    e.word = QString::fromUtf8(word);
    e.replacement = replacement;
    e.isStarred = starred;
    e.userId = uid;
    e.createdAt = *DateTime::local(2024, 5, day, 12);
    return e;
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// content.
std::vector<std::string> wordsOf(const std::vector<DictionaryModel>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.word.toStdString());
    return out;
}
std::vector<std::string> triggersOf(const std::vector<SnippetModel>& snippets) {
    std::vector<std::string> out;
    for (const auto& s : snippets) out.push_back(s.trigger.toStdString());
    return out;
}

// Runs the operation and gives what it logged.
template <class F>
std::string logged(F run) {
    // The capture covers only what happens while run is executing, so callers must finish their
    // tasks inside the lambda and not hand them out.
    LogCapture logs;
    run();
    return logs.take();
}
bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

class VocabularyControllersTest : public vesk::test::VocabularyFixture {};

TEST_F(VocabularyControllersTest, SortLabelsAndSearchShapeTheShownLists) {
    const QString uid = QStringLiteral("local-user");
    const DictionaryRepository dict = dictionary();
    // 6 May 2024 is a Monday.
    finish(dict.addLocal(dayEntry(uid, "Monday", 6, true)));
    finish(dict.addLocal(dayEntry(uid, "tuesday", 7, true)));
    finish(dict.addLocal(dayEntry(uid, "Wednesday", 8, false, QStringLiteral("VeskVoice"))));
    DictionaryController dictionaryController(dictionary());
    // The controller reads the list when told to load; entries added to the repository later stay
    // unseen until the next load.
    finish(dictionaryController.loadEntries(uid));

    struct Row {
        const char* sort;
        const char* search;
        std::vector<std::string> shown;
    };
    // "Starred first" puts the two starred entries ahead, newest first: tuesday (7 May), Monday (6
    // May), then Wednesday. This is also the order they are loaded in, which an unknown label
    // leaves alone. The alphabetical order ignores case, since by character code the small t of
    // "tuesday" would come after "Wednesday".
    const Row dictionaryRows[] = {
        {"Starred first", "", {"tuesday", "Monday", "Wednesday"}},
        {"Newest first", "", {"Wednesday", "tuesday", "Monday"}},
        {"Oldest first", "", {"Monday", "tuesday", "Wednesday"}},
        {"Alphabetical (A-Z)", "", {"Monday", "tuesday", "Wednesday"}},
        {"Sideways", "", {"tuesday", "Monday", "Wednesday"}}, // as loaded
        {"Oldest first", "VESKV", {"Wednesday"}},             // the replacement, in mixed case
        {"Newest first", "DAY", {"Wednesday", "tuesday", "Monday"}},
        {"Newest first", "nothing", {}},
    };
    for (const Row& row : dictionaryRows) {
        SCOPED_TRACE(std::string(row.sort) + " / " + row.search);
        // One controller serves all rows, so both settings are given each time; otherwise the
        // previous row's search would carry over.
        dictionaryController.setSortOption(QString::fromLatin1(row.sort));
        dictionaryController.setSearchQuery(QString::fromLatin1(row.search));
        EXPECT_EQ(wordsOf(dictionaryController.sortedAndFilteredEntries()), row.shown);
    }

    // Typing narrows the last result and erasing goes back; a new list is searched anew.
    dictionaryController.setSortOption(QStringLiteral("Oldest first"));
    // Each query is applied on top of the one before. "n" finds Monday and Wednesday, "ne" only
    // Wednesday and "nex" nothing; going back to "ne" must bring Wednesday back, so the empty
    // result may not be what gets searched. The last two steps lengthen a query while changing its
    // case.
    const std::pair<const char*, std::vector<std::string>> typed[] = {
        {"n", {"Monday", "Wednesday"}}, {"ne", {"Wednesday"}},           {"nex", {}},
        {"ne", {"Wednesday"}},          {"n", {"Monday", "Wednesday"}}, {"", {"Monday", "tuesday", "Wednesday"}},
        {"W", {"Wednesday"}},           {"we", {"Wednesday"}},
    };
    for (const auto& [query, shown] : typed) {
        SCOPED_TRACE(query);
        dictionaryController.setSearchQuery(QString::fromLatin1(query));
        EXPECT_EQ(wordsOf(dictionaryController.sortedAndFilteredEntries()), shown);
    }
    // The query is still "we" from the last step. The reloaded list holds a new match, which a
    // result kept from the old list would miss.
    finish(dict.addLocal(dayEntry(uid, "weekend", 9, false)));
    finish(dictionaryController.loadEntries(uid));
    EXPECT_EQ(wordsOf(dictionaryController.sortedAndFilteredEntries()),
              (std::vector<std::string>{"Wednesday", "weekend"}));
    // Only the order changes here; the query stays, and the two matches swap places.
    dictionaryController.setSortOption(QStringLiteral("Newest first"));
    EXPECT_EQ(wordsOf(dictionaryController.sortedAndFilteredEntries()),
              (std::vector<std::string>{"weekend", "Wednesday"}));

    const SnippetsRepository snips = snippets();
    // The snippets are added out of date order, on the 6th, 8th and 7th, so a list in insertion
    // order would not pass for a sorted one.
    finish(snips.addLocal({std::nullopt, "sig", "Best, Ada", uid, *DateTime::local(2024, 5, 6)}));
    finish(snips.addLocal({std::nullopt, "Addr", "1 Main St", uid, *DateTime::local(2024, 5, 8)}));
    finish(snips.addLocal({std::nullopt, "brb", "be right BACK", uid, *DateTime::local(2024, 5, 7)}));
    SnippetsController snippetsController(snippets());
    EXPECT_EQ(snippetsController.sortOption(), "Newest first");
    finish(snippetsController.loadSnippets(uid));
    // For these snippets the alphabetical order is the same as the newest first order, so the row
    // for the oldest first stands between them: a sort that did nothing would still show sig on
    // top. "back" is found in an expansion and "ADDR" in a trigger, both regardless of case.
    const Row snippetRows[] = {
        {"Newest first", "", {"Addr", "brb", "sig"}},
        {"Oldest first", "", {"sig", "brb", "Addr"}},
        {"Alphabetical (A-Z)", "", {"Addr", "brb", "sig"}},
        {"Starred first", "", {"Addr", "brb", "sig"}}, // no such label here: as loaded
        {"Newest first", "back", {"brb"}},
        {"Newest first", "ADDR", {"Addr"}},
    };
    for (const Row& row : snippetRows) {
        SCOPED_TRACE(std::string(row.sort) + " / " + row.search);
        snippetsController.setSortOption(QString::fromLatin1(row.sort));
        snippetsController.setSearchQuery(QString::fromLatin1(row.search));
        EXPECT_EQ(triggersOf(snippetsController.sortedAndFilteredSnippets()), row.shown);
    }
}

TEST_F(VocabularyControllersTest, ASecondSyncIsIgnoredAndTheStatusReturnsTwoSecondsAfterTheSyncEnded) {
    const QString uid = signUp("Guard");
    DictionaryController controller(dictionary());
    EXPECT_EQ(controller.syncStatus().status, Status::initial);
    // The task runs up to its first wait as soon as it is called, so the status is already loading
    // before anything is awaited. That is also what lets the second call see a sync in progress.
    auto first = controller.syncCloud(uid);
    EXPECT_EQ(controller.syncStatus().status, Status::loading);
    auto second = controller.syncCloud(uid);
    // Both tasks are finished, so the ignored call is shown to end normally as well.
    finish(std::move(first));
    finish(std::move(second));
    EXPECT_EQ(backendCalls, 1) << "one fetch: the second call did nothing";
    EXPECT_EQ(controller.syncStatus().status, Status::completed);
    EXPECT_EQ(controller.entries().status, Status::completed);

    // The fake clock moves only when told to, so the reset can be pinned to the exact millisecond.
    scheduler.advance(1999ms);
    EXPECT_EQ(controller.syncStatus().status, Status::completed);
    scheduler.advance(1ms);
    EXPECT_EQ(controller.syncStatus().status, Status::initial);

    // A sync that starts before the first one's reset is not reset by it.
    finish(controller.syncCloud(uid));
    // Counted from the end of the first of these two syncs, its reset is due at 2000 ms. The
    // second sync ends at 1500 ms, so at 2500 ms the old reset has passed without effect, and the
    // status returns at 3500 ms, two seconds after the second sync.
    scheduler.advance(1500ms);
    finish(controller.syncCloud(uid));
    scheduler.advance(1000ms);
    EXPECT_EQ(controller.syncStatus().status, Status::completed);
    scheduler.advance(1000ms);
    EXPECT_EQ(controller.syncStatus().status, Status::initial);
}

TEST_F(VocabularyControllersTest, EditsSendTheirEventsAndOfflineEditsWaitForTheNextSync) {
    const QString uid = signUp("Events");
    DictionaryController dict(dictionary());
    SnippetsController snips(snippets());
    finish(dict.loadEntries(uid));
    finish(snips.loadSnippets(uid));

    std::string log = logged([&] {
        // No id means a new entry; the later call with vesk.docId changes that same entry instead,
        // and the event differs accordingly.
        finish(dict.addOrUpdateEntry(std::nullopt, "Vesk", QStringLiteral("VeskVoice"), true, false, false, uid));
    });
    EXPECT_TRUE(has(log, "track → dictionary_entry_created")) << log;
    ASSERT_EQ(dict.entries().data->size(), 1u);
    // Taken as a copy, since the edits below change the list while the id is needed again for the
    // deletion.
    const DictionaryModel vesk = dict.entries().data->front();
    log = logged([&] { finish(dict.addOrUpdateEntry(vesk.docId, "vesk", vesk.replacement, true, false, false, uid)); });
    EXPECT_TRUE(has(log, "track → dictionary_entry_updated")) << log;
    log = logged([&] { finish(dict.toggleStarred(uid, dict.entries().data->front())); });
    // The closing brace is left out of the expected text, so further properties may follow.
    EXPECT_TRUE(has(log, R"(track → dictionary_entry_starred_toggled {"starred":true)")) << log;
    log = logged([&] { finish(snips.addOrUpdateSnippet(std::nullopt, "sig", "Best", uid)); });
    EXPECT_TRUE(has(log, "track → snippet_created")) << log;
    const SnippetModel sig = snips.snippets().data->front();
    log = logged([&] { finish(snips.addOrUpdateSnippet(sig.id, "sig", "Best wishes", uid)); });
    EXPECT_TRUE(has(log, "track → snippet_updated")) << log;
    // One row with both changes shows that the rename and the star reached the same entry and that
    // no second one was created.
    EXPECT_EQ(cloud("dictionary", uid, "word || ':' || is_starred"), "vesk:true");
    EXPECT_EQ(cloud("snippets", uid, "expansion"), "Best wishes");

    // From here on the backend is down. Each edit must still change the local list at once and log
    // its error, without failing the task that carries it.
    backend().kill();
    log = logged([&] {
        finish(dict.addOrUpdateEntry(std::nullopt, "Grafana", std::nullopt, false, false, false, uid));
        finish(dict.deleteEntry(uid, *vesk.docId));
        finish(snips.deleteSnippet(uid, *sig.id));
    });
    EXPECT_TRUE(has(log, "DictionaryController.addOrUpdateEntry error: ")) << log;
    EXPECT_TRUE(has(log, "DictionaryController.deleteEntry error: ")) << log;
    EXPECT_TRUE(has(log, "SnippetsController.deleteSnippet error: ")) << log;
    EXPECT_FALSE(has(log, "track → dictionary_entry_created")) << "the event follows the backend write";
    // The new entry is there and the deleted one is gone, although neither change could be sent.
    EXPECT_EQ(wordsOf(*dict.entries().data), (std::vector<std::string>{"Grafana"}));
    EXPECT_TRUE(snips.snippets().data->empty());

    // A sync that cannot reach the backend reports the error with a message for the user and
    // leaves the local list as it was.
    log = logged([&] { finish(dict.syncCloud(uid)); });
    EXPECT_TRUE(has(log, "DictionaryController.syncCloud error: ")) << log;
    EXPECT_EQ(dict.syncStatus().status, Status::error);
    EXPECT_FALSE(dict.syncStatus().message.value_or(QString()).isEmpty());
    EXPECT_EQ(wordsOf(*dict.entries().data), (std::vector<std::string>{"Grafana"}));

    backend().restart();
    scheduler.advance(2s);
    // The waiting edits have to reach the backend before its rows are taken over. If they did not,
    // Grafana would be lost and the deleted "vesk" and "sig" would come back.
    finish(dict.syncCloud(uid));
    finish(snips.syncCloud(uid));
    EXPECT_EQ(dict.syncStatus().status, Status::completed);
    EXPECT_EQ(wordsOf(*dict.entries().data), (std::vector<std::string>{"Grafana"}));
    EXPECT_TRUE(snips.snippets().data->empty());
    EXPECT_EQ(cloud("dictionary", uid, "word"), "Grafana");
    // An empty result means that no snippet is left in the cloud for this user.
    EXPECT_EQ(cloud("snippets", uid, "trigger"), "");
}

TEST_F(VocabularyControllersTest, ARefusedChangeFailsTheSyncStatusButNotTheSync) {
    const QString uid = signUp("RefusedStatus");
    DictionaryModel legacy = dayEntry(uid, "legacy", 3); // an id the backend refuses for good
    // The id is set by hand; the other entry gets its id in the usual way, so one change is
    // refused and one goes through in the same sync.
    legacy.docId = QStringLiteral("legacy-1");
    finish(dictionary().addLocal(legacy));
    finish(dictionary().addLocal(dayEntry(uid, "Grafana", 4)));
    DictionaryController controller(dictionary());
    finish(controller.syncCloud(uid));
    EXPECT_EQ(controller.syncStatus().status, Status::error);
    EXPECT_EQ(controller.syncStatus().message, QStringLiteral("The server refused 1 change; it was not synced."));
    // The refused entry is dropped from the local list, while Grafana was sent and read back. The
    // error status therefore does not mean that the sync stopped halfway.
    EXPECT_EQ(wordsOf(*controller.entries().data), (std::vector<std::string>{"Grafana"})) << "pulled all the same";

    scheduler.advance(2s);
    // The refused change is not kept for another try, so the next sync has nothing to complain
    // about.
    finish(controller.syncCloud(uid));
    EXPECT_EQ(controller.syncStatus().status, Status::completed) << "nothing left to refuse";
}

TEST_F(VocabularyControllersTest, NewItemsAndProfilesAreDatedByTheSchedulersClock) {
    const QString uid = signUp("Clock");
    // Years away from the machine's own clock.
    scheduler.setWallClockMs(1'900'000'000'000);
    const DateTime expected = DateTime::fromMillisecondsSinceEpoch(1'900'000'000'000);
    DictionaryController dict(dictionary());
    SnippetsController snips(snippets());
    finish(dict.addOrUpdateEntry(std::nullopt, "Clock", std::nullopt, false, false, false, uid));
    finish(snips.addOrUpdateSnippet(std::nullopt, "clk", "o'clock", uid));
    ASSERT_EQ(dict.entries().data->size(), 1u);
    ASSERT_EQ(snips.snippets().data->size(), 1u);
    EXPECT_EQ(dict.entries().data->front().createdAt, expected);
    EXPECT_EQ(snips.snippets().data->front().createdAt, expected);
    EXPECT_EQ(cloud("dictionary", uid, "created_at::text"), "2030-03-17 17:46:40");

    // A new profile, and a profile row without a date.
    const std::optional<AuthUser> user = AuthUser::fromJson({{"id", "u-1"}});
    ASSERT_TRUE(user);
    EXPECT_EQ(AuthService::newEmailProfile(*user, QStringLiteral("Ada"), QStringLiteral("ada@example.com")).createdAt,
              expected);
    // An empty model has no date, and toRow fills the gap with the scheduler's time. Neither this
    // call nor the one above is handed a clock, so both must reach the scheduler by themselves.
    EXPECT_EQ(UserRepository::toRow(UserModel{})["created_at"], expected.toIso8601String().toStdString());
}

// Adds a signed-in session and direct access to the user's row. The session is a member of the
// derived class, so it is destroyed before the members of the base fixture, among them the
// database it points to.
class StyleMatchingControllerTest : public vesk::test::VocabularyFixture {
protected:
    std::unique_ptr<SessionController> session;

    // Must run before rowStyles and setRowStyles, which find the row through the uid set here. It
    // waits for the load and then for the session itself, so that the caller gets a controller
    // that already knows its user.
    SessionController& signedIn(const char* tag) {
        uid = signUp(tag);
        session = std::make_unique<SessionController>(database.get());
        finish(awaitLoaded(session->loaded()));
        EXPECT_TRUE(vesk::test::settleUntil([&] { return session->hasSession(); }));
        return *session;
    }
    // Wraps the engine's future in a QCoro task, the kind that finish can run. The future is taken
    // by value because the coroutine may outlive the caller's expression.
    static QCoro::Task<void> awaitLoaded(engine::Future<bool> loaded) { co_await loaded; }

    // Asks the database directly, so the tests see what was really stored and not what the
    // controller believes. A missing value gives an empty string.
    [[nodiscard]] std::string rowStyles() const {
        return vesk::testing::BackendEnvironment::shared()
            .cluster()
            .query("vesk", "SELECT style_settings::text FROM public.users WHERE id = '" + uid.toStdString() + "'")
            .value_or("");
    }
    // The result is dropped; a write that did not arrive shows up when the row is compared with
    // the sentinel.
    void setRowStyles(const std::string& json) const {
        (void)vesk::testing::BackendEnvironment::shared().cluster().query(
            "vesk", "UPDATE public.users SET style_settings = '" + json + "' WHERE id = '" + uid.toStdString() + "'");
    }

    QString uid;
};

TEST_F(StyleMatchingControllerTest, TheCurrentStyleSendsNothingAndAnotherReachesTheRow) {
    // The controller is local to the test and points to the fixture's session, which outlives it.
    StyleMatchingController controller(&signedIn("Style"));
    int notified = 0;
    QObject::connect(&controller, &engine::ChangeNotifier::changed, [&] { ++notified; });
    // Written behind the controller's back, with a style the app does not offer: an update of any
    // kind would overwrite it. The row is later compared as text, so spacing and key order count.
    const std::string sentinel = R"({"isEnabled": false, "stylesByCategory": {"Email Clients": "Sentinel"}})";
    setRowStyles(sentinel);

    // A new user already has "Default" for this category, so nothing changes: no event, no write
    // and no notification.
    std::string log = logged([&] { finish(controller.setStyle("Email Clients", "Default")); });
    EXPECT_FALSE(has(log, "style_changed")) << log;
    EXPECT_EQ(rowStyles(), sentinel) << "no backend update";
    EXPECT_EQ(notified, 0);

    log = logged([&] { finish(controller.setStyle("Email Clients", "Casual")); });
    EXPECT_TRUE(has(log, R"(track → style_changed {"category":"Email Clients","style":"Casual")")) << log;
    EXPECT_EQ(controller.styleSettings().getStyleFor("Email Clients"), "Casual");
    EXPECT_EQ(nlohmann::json::parse(rowStyles())["stylesByCategory"]["Email Clients"], "Casual");
    // The sentinel had no "Work Messaging", so its presence shows that the controller writes its
    // complete settings and does not patch the row.
    EXPECT_EQ(nlohmann::json::parse(rowStyles())["stylesByCategory"]["Work Messaging"], "Default");
    EXPECT_EQ(notified, 1);

    log = logged([&] { finish(controller.toggleEnabled(true)); });
    EXPECT_TRUE(has(log, R"(track → style_matching_toggled {"enabled":true)")) << log;
    EXPECT_EQ(nlohmann::json::parse(rowStyles())["isEnabled"], true);
    // The change also reaches the session's user, so other readers of the session see it without a
    // reload.
    EXPECT_TRUE(session->user().styleSettings.isEnabled);
}

TEST_F(StyleMatchingControllerTest, CategoriesAndOptions) {
    // Categories and style options work without a session, so none is given.
    StyleMatchingController controller(nullptr);
    int notified = 0;
    QObject::connect(&controller, &engine::ChangeNotifier::changed, [&] { ++notified; });
    EXPECT_EQ(controller.selectedCategory(), "Casual Messaging");
    // Choosing the category that is already selected is not a change and notifies nobody.
    controller.selectCategory("Casual Messaging");
    EXPECT_EQ(notified, 0);
    controller.selectCategory("Email Clients");
    EXPECT_EQ(controller.selectedCategory(), "Email Clients");
    EXPECT_EQ(notified, 1);

    // The options come as an ordered list of pairs, and the order is checked along with the names.
    // Every category offers the same five styles in the same order.
    const auto options = controller.styleOptions();
    std::vector<QString> categories;
    for (const auto& [category, styles] : options) {
        categories.push_back(category);
        std::vector<QString> names;
        for (const StyleOption& style : styles) names.push_back(style.name);
        EXPECT_EQ(names, (std::vector<QString>{"Default", "Casual", "Excited", "Casual Lowercase", "Gen-Z"}));
    }
    EXPECT_EQ(categories,
              (std::vector<QString>{"Casual Messaging", "Work Messaging", "Email Clients", "All Other Apps"}));
    // First category, third style: the example for "Excited" under "Casual Messaging".
    EXPECT_EQ(options[0].second[2].example, "Hey! How's it going? Just checking in!");
}

} // namespace
