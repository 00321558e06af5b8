// The dictionary and snippet repositories against the real service and a real SQLite file.
#include "vocabulary_fixture.h"

#include "app/models/json_fields.h"
#include "app/remote/backend_exception.h"
#include "app/remote/supabase_client.h"

#include <QUuid>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <thread>
#include "support/mains/main_setup.h"
#include "support/log_capture.h"

// Puts the dictionary and snippet repositories through local writes, cloud writes and syncs, then
// compares three places: the local rows, the backend's rows and the pending_changes queue. A local
// write queues a change, a successful cloud write or sync clears it, and a sync pushes the queue
// before its pull replaces the user's rows. The helpers build rows with fixed dates and flatten
// lists to short strings, so the tests can state exact contents and order. Most tests sign up a
// fresh user on the shared backend; the last two swap in a loopback HTTP server to feed the pull
// chosen answers.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

using nlohmann::ordered_json;
using namespace vesk;
using vesk::test::finish;

namespace {

// Leaves docId empty, so addLocal supplies the id unless the test sets one to edit an existing
// row. The day decides where the entry lands in the expected lists, and isReplacement follows from
// whether a replacement was given.
DictionaryModel entry(const QString& uid, const char* word, int day, std::optional<QString> replacement = {}) {
    DictionaryModel e;
    e.word = QString::fromUtf8(word);
    e.replacement = replacement;
    e.isReplacement = replacement.has_value();
    e.userId = uid;
    e.createdAt = *DateTime::local(2024, 5, day, 10, 15, 30);
    return e;
}

SnippetModel snippet(const QString& uid, const char* trigger, const char* expansion, int day) {
    return SnippetModel{std::nullopt, QString::fromUtf8(trigger), QString::fromUtf8(expansion), uid,
                        *DateTime::local(2024, 5, day, 9, 0, 0)};
}

// Local first, then the backend, as the controllers write; the id.
QString save(const DictionaryRepository& r, DictionaryModel e) {
    // The id has to be taken over before the upload, so that both sides keep the row under one
    // key. An entry that already has an id overwrites its row instead of adding one.
    e.docId = finish(r.addLocal(e));
    finish(r.saveToCloud(e));
    return *e.docId;
}
QString save(const SnippetsRepository& r, SnippetModel s) {
    s.id = finish(r.addLocal(s));
    finish(r.saveToCloud(s));
    return *s.id;
}

// Keeps the repository's order, since the tests check it too. A starred "vesk" with the
// replacement "VeskVoice" becomes "*vesk=VeskVoice", a plain entry just its word.
std::vector<std::string> words(const std::vector<DictionaryModel>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back((e.isStarred ? "*" : "") + e.word.toStdString()
                      + (e.replacement ? "=" + e.replacement->toStdString() : ""));
    return out;
}
std::vector<std::string> triggers(const std::vector<SnippetModel>& snippets) {
    std::vector<std::string> out;
    for (const auto& s : snippets) out.push_back(s.trigger.toStdString() + "=" + s.expansion.toStdString());
    return out;
}

// Gives a sync the return type of the other calls, so that they fit in one array. The task is
// taken by value, which keeps it alive in this coroutine until it has finished.
QCoro::Task<void> outcomeDropped(QCoro::Task<SyncOutcome> sync) { co_await sync; }

class VocabularyRepositoryTest : public vesk::test::VocabularyFixture {
protected:
    // Counts the changes of all users and both tables. Each test has a database folder of its own,
    // so nothing is left over from another test.
    std::int64_t pending() { return scalar("SELECT count(*) FROM pending_changes"); }
};

TEST_F(VocabularyRepositoryTest, EditsStarsAndDeletesSurviveTheSyncAndARestart) {
    const QString uid = signUp("Lists");
    const DictionaryRepository dict = dictionary();
    const QString kube = save(dict, entry(uid, "Kubernetes", 1));
    DictionaryModel vesk = entry(uid, "vesk", 2, QStringLiteral("VeskVoice"));
    // The id must be stored here, because the starred copy below is meant to change this row and
    // not to add a second one.
    vesk.docId = save(dict, vesk);
    const QString postgres = save(dict, entry(uid, "Postgres", 3));
    DictionaryModel renamed = entry(uid, "kubectl", 1);
    // Reusing the id makes this a rename: the Kubernetes row turns into kubectl on both sides.
    renamed.docId = kube;
    save(dict, renamed);
    save(dict, vesk.copyWith({.isStarred = true}));
    finish(dict.deleteLocal(postgres));
    finish(dict.deleteFromCloud(uid, postgres));

    const SnippetsRepository snips = snippets();
    SnippetModel brb = snippet(uid, "brb", "be right back", 1);
    brb.id = save(snips, brb);
    const QString sig = save(snips, snippet(uid, "sig", "Best, Ada", 2));
    save(snips, snippet(uid, "addr", "1 Main St", 3));
    brb.expansion = QStringLiteral("back in five");
    save(snips, brb);
    finish(snips.deleteLocal(sig));
    finish(snips.deleteFromCloud(uid, sig));

    const auto entries = finish(dict.getLocalEntries(uid));
    const auto texts = finish(snips.getLocalSnippets(uid));
    // Three adds, a rename, a star and a delete leave two rows. Postgres is gone, and kubectl has
    // taken the place of Kubernetes.
    EXPECT_EQ(words(entries), (std::vector<std::string>{"*vesk=VeskVoice", "kubectl"}));
    EXPECT_EQ(triggers(texts), (std::vector<std::string>{"addr=1 Main St", "brb=back in five"}));
    EXPECT_EQ(cloud("dictionary", uid, "word || ':' || is_starred"), "kubectl:false,vesk:true");
    EXPECT_EQ(cloud("snippets", uid, "trigger || ':' || expansion"), "addr:1 Main St,brb:back in five");
    // Every local write above was followed by its cloud write, so nothing may still be queued.
    EXPECT_EQ(pending(), 0);

    // With both sides equal, a sync must change nothing. Whole models are compared, so a new id or
    // a shifted createdAt would show up as well.
    finish(dict.syncDictionary(uid));
    finish(snips.syncSnippets(uid));
    EXPECT_EQ(finish(dict.getLocalEntries(uid)), entries);
    EXPECT_EQ(finish(snips.getLocalSnippets(uid)), texts);

    restartLibrary();
    // The repositories are built anew because dict and snips were made on the database object that
    // the restart has closed.
    EXPECT_EQ(finish(dictionary().getLocalEntries(uid)), entries);
    EXPECT_EQ(finish(snippets().getLocalSnippets(uid)), texts);
    finish(dictionary().syncDictionary(uid));
    finish(snippets().syncSnippets(uid));
    EXPECT_EQ(finish(dictionary().getLocalEntries(uid)), entries);
    EXPECT_EQ(finish(snippets().getLocalSnippets(uid)), texts);
}

TEST_F(VocabularyRepositoryTest, EditsMadeWhileTheBackendIsStoppedReachItAfterItIsBack) {
    const QString uid = signUp("Offline");
    const DictionaryRepository dict = dictionary();
    const SnippetsRepository snips = snippets();
    save(dict, entry(uid, "kept", 1));
    const QString gone = save(dict, entry(uid, "gone", 2));
    DictionaryModel star = entry(uid, "star", 3);
    star.docId = save(dict, star);
    SnippetModel edited = snippet(uid, "sig", "Best", 1);
    edited.id = save(snips, edited);
    const QString dropped = save(snips, snippet(uid, "old", "obsolete", 2));
    finish(dict.syncDictionary(uid));

    // From here each edit is written locally and then fails to upload. The exception must reach
    // the caller, while the local row and its queued change stay.
    ASSERT_TRUE(backend().stop());
    DictionaryModel added = entry(uid, "Grafana", 4);
    added.docId = finish(dict.addLocal(added));
    EXPECT_THROW(finish(dict.saveToCloud(added)), BackendException);
    const DictionaryModel starred = star.copyWith({.isStarred = true});
    finish(dict.addLocal(starred));
    EXPECT_THROW(finish(dict.saveToCloud(starred)), BackendException);
    finish(dict.deleteLocal(gone));
    EXPECT_THROW(finish(dict.deleteFromCloud(uid, gone)), BackendException);
    edited.expansion = QStringLiteral("Best wishes");
    finish(snips.addLocal(edited));
    EXPECT_THROW(finish(snips.saveToCloud(edited)), BackendException);
    finish(snips.deleteLocal(dropped));
    EXPECT_THROW(finish(snips.deleteFromCloud(uid, dropped)), BackendException);

    const auto entries = finish(dict.getLocalEntries(uid));
    const auto texts = finish(snips.getLocalSnippets(uid));
    // Starred entries come first, then the newest: "star" of day 3 stands before "Grafana" of day
    // 4, and "kept" of day 1 is last.
    EXPECT_EQ(words(entries), (std::vector<std::string>{"*star", "Grafana", "kept"}));
    EXPECT_EQ(triggers(texts), (std::vector<std::string>{"sig=Best wishes"}));
    // One change each for Grafana, star, gone, sig and old. Deletes are queued like writes, or the
    // backend would never learn of them.
    EXPECT_EQ(pending(), 5);
    // While the push fails nothing is pulled.
    EXPECT_THROW(finish(dict.syncDictionary(uid)), BackendException);
    EXPECT_EQ(finish(dict.getLocalEntries(uid)), entries);

    backend().restart();
    finish(dict.syncDictionary(uid));
    finish(snips.syncSnippets(uid));
    // This holds only because the push comes before the pull. The other way round, the pull would
    // bring "gone" back and take Grafana away.
    EXPECT_EQ(finish(dict.getLocalEntries(uid)), entries);
    EXPECT_EQ(finish(snips.getLocalSnippets(uid)), texts);
    EXPECT_EQ(cloud("dictionary", uid, "word || ':' || is_starred"), "Grafana:false,kept:false,star:true");
    EXPECT_EQ(cloud("snippets", uid, "trigger || ':' || expansion"), "sig:Best wishes");
    EXPECT_EQ(pending(), 0);

    restartLibrary();
    EXPECT_EQ(finish(dictionary().getLocalEntries(uid)), entries);
    EXPECT_EQ(finish(snippets().getLocalSnippets(uid)), texts);
}

TEST_F(VocabularyRepositoryTest, AnOlderUploadLeavesANewerEditPending) {
    const QString uid = signUp("Overtaken");
    const DictionaryRepository dict = dictionary();
    DictionaryModel first = entry(uid, "first", 1);
    first.docId = finish(dict.addLocal(first));
    // The copy carries the id, so both edits are about the same row.
    DictionaryModel second = first;
    second.word = QStringLiteral("second");
    finish(dict.addLocal(second));
    // The first edit's upload arrives after the second edit was written locally.
    finish(dict.saveToCloud(first));
    // The upload succeeded, yet one change has to remain: saveToCloud may clear only the edit it
    // sent. Had it cleared the queue by id alone, "second" would never be pushed and the next pull
    // would put "first" back.
    EXPECT_EQ(pending(), 1);
    finish(dict.syncDictionary(uid));
    EXPECT_EQ(cloud("dictionary", uid, "word"), "second");
    EXPECT_EQ(words(finish(dict.getLocalEntries(uid))), (std::vector<std::string>{"second"}));
}

TEST_F(VocabularyRepositoryTest, ChangesTheBackendRefusesForGoodAreDroppedWhilePassingFailuresKeepBlocking) {
    const QString uid = signUp("Refused");
    const DictionaryRepository dict = dictionary();
    save(dict, entry(uid, "kept", 1));
    // The service's rules as a policy would set them: one word is never allowed (a check),
    // another cannot be written for now (the database is out of connections, 503).
    auto& cluster = vesk::testing::BackendEnvironment::shared().cluster();
    (void)cluster.query("vesk", R"(CREATE OR REPLACE FUNCTION public.refuse_test_words() RETURNS trigger
        LANGUAGE plpgsql AS $$ BEGIN
          IF NEW.word = 'forbidden-word' THEN RAISE EXCEPTION 'word not allowed' USING ERRCODE = 'check_violation'; END IF;
          IF NEW.word = 'busy-word' THEN RAISE EXCEPTION 'try again later' USING ERRCODE = 'too_many_connections'; END IF;
          RETURN NEW; END $$;
        CREATE OR REPLACE TRIGGER refuse_test_words BEFORE INSERT OR UPDATE ON public.dictionary
          FOR EACH ROW EXECUTE FUNCTION public.refuse_test_words();)");
    // The backend is shared between tests, so the trigger must go even when an ASSERT leaves the
    // test early. IF EXISTS is needed because a full run has already dropped it by then.
    struct Drop {
        ~Drop() {
            (void)vesk::testing::BackendEnvironment::shared().cluster().query(
                "vesk", "DROP TRIGGER IF EXISTS refuse_test_words ON public.dictionary");
        }
    } drop;

    const QString forbidden = finish(dict.addLocal(entry(uid, "forbidden-word", 2)));
    DictionaryModel legacy = entry(uid, "legacy", 3); // an id the backend cannot take (400)
    legacy.docId = QStringLiteral("legacy-7");
    finish(dict.addLocal(legacy));
    finish(dict.addLocal(entry(uid, "Grafana", 4)));
    // "kept" is not among them, since save has already uploaded it.
    ASSERT_EQ(pending(), 3);

    LogCapture logs;
    const SyncOutcome outcome = finish(dict.syncDictionary(uid));
    const std::string log = logs.take();
    // The refused ones are forbidden-word and legacy-7. They must not stop Grafana, which is
    // queued after them, so the pull finds Grafana and kept.
    EXPECT_EQ(outcome.refused, 2u);
    EXPECT_EQ(outcome.pulled, 2u);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(cloud("dictionary", uid, "word"), "Grafana,kept");
    // A refused change loses its local row too: once it has left the queue, the pull replaces the
    // user's rows with what the backend has.
    EXPECT_EQ(words(finish(dict.getLocalEntries(uid))), (std::vector<std::string>{"Grafana", "kept"}));
    // The explicit std::string gives the braced list a single element type, which the range-for
    // needs to deduce it. The line for legacy-7 is matched only up to the status, so any reason
    // may follow.
    for (const std::string& line :
         {"DictionaryRepository.syncDictionary: dropped a change the server refused: " + forbidden.toStdString()
              + " (400) word not allowed",
          std::string("DictionaryRepository.syncDictionary: dropped a change the server refused: legacy-7 (400)"),
          std::string("DictionaryRepository.syncDictionary: pushed 1 pending changes.")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // A failure that may pass keeps the change and ends the sync before the pull.
    finish(dict.addLocal(entry(uid, "busy-word", 5)));
    // This list includes busy-word, which has to stay visible locally although the backend will
    // not take it yet.
    const auto before = finish(dict.getLocalEntries(uid));
    EXPECT_THROW(finish(dict.syncDictionary(uid)), BackendException);
    EXPECT_EQ(pending(), 1);
    EXPECT_EQ(finish(dict.getLocalEntries(uid)), before);
    (void)cluster.query("vesk", "DROP TRIGGER refuse_test_words ON public.dictionary");
    // With the trigger gone the same queued change goes through, so it was kept for a retry and
    // not counted as refused.
    EXPECT_EQ(finish(dict.syncDictionary(uid)).refused, 0u);
    // The backend sorts capitals before small letters here, which puts Grafana ahead of busy-word.
    EXPECT_EQ(cloud("dictionary", uid, "word"), "Grafana,busy-word,kept");
}

TEST_F(VocabularyRepositoryTest, CreatedAtGoesAsUtcAndComesBackAsTheSameMoment) {
    const QString uid = signUp("Zone");
    const DictionaryRepository dict = dictionary();
    DictionaryModel e = entry(uid, "winter", 1);
    // 10:15 local is 09:15 UTC only in a zone one hour ahead of UTC in January, so the expected
    // texts depend on the test process running in such a zone.
    e.createdAt = *DateTime::local(2024, 1, 5, 10, 15, 30, 750); // 09:15:30.750 UTC
    const QString id = save(dict, e);
    EXPECT_EQ(
        *vesk::testing::BackendEnvironment::shared().cluster().query(
            "vesk", "SELECT to_char(created_at, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS') FROM public.dictionary WHERE id = '"
                        + id.toStdString() + "'"),
        "2024-01-05T09:15:30.750");
    // The pull rewrites the local row from the backend's text, so the check below covers the way
    // back as well.
    finish(dict.syncDictionary(uid));
    const auto entries = finish(dict.getLocalEntries(uid));
    ASSERT_EQ(entries.size(), 1u);
    // The backend holds the .750, but the moment read from the local table is the whole second,
    // hence the expected value without milliseconds.
    EXPECT_TRUE(entries[0].createdAt.isAtSameMomentAs(*DateTime::local(2024, 1, 5, 10, 15, 30)))
        << entries[0].createdAt.toString().toStdString();

    const DateTime moment = *DateTime::utc(2024, 1, 5, 9, 15, 30, 750);
    // A text without a zone is read as UTC, with a T or a space between date and time. An offset
    // is subtracted: 11:15:30.750+02:00 is 09:15:30.750 UTC.
    for (const char* text : {"2024-01-05T09:15:30.75", "2024-01-05 09:15:30.750", "2024-01-05T09:15:30.750Z",
                             "2024-01-05T11:15:30.750+02:00"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(cloud_time::fromCloud(QString::fromLatin1(text)).isAtSameMomentAs(moment));
    }
    // A date alone means midnight UTC, not local midnight.
    EXPECT_TRUE(cloud_time::fromCloud(QStringLiteral("2024-01-05")).isAtSameMomentAs(*DateTime::utc(2024, 1, 5)));
    // Unreadable text throws instead of falling back to a default time; the malformed rows further
    // down rely on this.
    EXPECT_THROW((void)cloud_time::fromCloud(QStringLiteral("yesterday")), ModelFormatError);
    EXPECT_EQ(cloud_time::toCloud(e.createdAt), "2024-01-05T09:15:30.750Z");
}

TEST_F(VocabularyRepositoryTest, ASyncThatFailsInsideTheTransactionLeavesTheLocalRows) {
    const QString uid = signUp("Rollback");
    const DictionaryRepository dict = dictionary();
    save(dict, entry(uid, "alpha", 1));
    save(dict, entry(uid, "poison", 2));
    // This machine has "alpha" and a row the pull would drop; writing "poison" fails half way.
    execute("DELETE FROM dictionary_entries WHERE word = 'poison'");
    // A created_at of 0 makes this the oldest row, so it is listed after "alpha".
    execute("INSERT INTO dictionary_entries (id, word, user_id, created_at) VALUES ('u1', 'unsynced', '"
            + uid.toStdString() + "', 0)");
    // ABORT undoes only the failing statement in SQLite, not the transaction around it. The old
    // rows therefore come back only if the sync itself rolls back everything it did before
    // reaching "poison".
    execute("CREATE TRIGGER refuse BEFORE INSERT ON dictionary_entries WHEN NEW.word = 'poison'"
            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto before = finish(dict.getLocalEntries(uid));
    ASSERT_EQ(words(before), (std::vector<std::string>{"alpha", "unsynced"}));

    EXPECT_THROW(finish(dict.syncDictionary(uid)), std::exception);
    // "unsynced" must still be there: the pull's removal of old rows and its inserts succeed or
    // fail together.
    EXPECT_EQ(finish(dict.getLocalEntries(uid)), before);
}

TEST_F(VocabularyRepositoryTest, TwoUsersOnOneDatabaseNeverMix) {
    const QString ada = signUp("Ada");
    const DictionaryRepository dict = dictionary();
    const SnippetsRepository snips = snippets();
    save(dict, entry(ada, "ada synced", 1));
    save(snips, snippet(ada, "ada", "synced", 1));
    // A change of Ada's that has not reached the backend yet.
    finish(dict.addLocal(entry(ada, "ada pending", 2)));

    // Bob is now the signed-in user on the same database file, while Ada's rows and her queued
    // change are still in it.
    const QString bob = signUp("Bob");
    save(dict, entry(bob, "bob", 1));
    save(snips, snippet(bob, "bob", "synced", 1));
    finish(dict.syncDictionary(bob));
    finish(snips.syncSnippets(bob));

    EXPECT_EQ(words(finish(dict.getLocalEntries(ada))), (std::vector<std::string>{"ada pending", "ada synced"}));
    EXPECT_EQ(triggers(finish(snips.getLocalSnippets(ada))), (std::vector<std::string>{"ada=synced"}));
    EXPECT_EQ(words(finish(dict.getLocalEntries(bob))), (std::vector<std::string>{"bob"}));
    // Bob's sync must neither send Ada's change under his session nor drop it; it waits until she
    // syncs again.
    EXPECT_EQ(scalar("SELECT count(*) FROM pending_changes WHERE user_id = ?", {ada}), 1);
    EXPECT_EQ(cloud("dictionary", bob, "word"), "bob");
    EXPECT_EQ(cloud("dictionary", ada, "word"), "ada synced");
}

TEST_F(VocabularyRepositoryTest, AnEntryAddedWhileASyncRunsSurvivesIt) {
    const QString uid = signUp("During");
    const DictionaryRepository dict = dictionary();
    save(dict, entry(uid, "synced", 1));
    // QCoro tasks start running when they are called, so the sync is already under way when
    // addLocal starts. Calling finish on it here would put the two one after the other and test
    // nothing.
    auto syncing = dict.syncDictionary(uid);
    // Written after the sync's push, before its pull replaces the rows.
    auto adding = dict.addLocal(entry(uid, "meanwhile", 2));
    finish(std::move(syncing));
    finish(std::move(adding));
    // The pull's answer need not contain "meanwhile", so the row lives on because its change is
    // still queued. The second sync then makes sure it reaches the backend.
    EXPECT_EQ(words(finish(dict.getLocalEntries(uid))), (std::vector<std::string>{"meanwhile", "synced"}));
    finish(dict.syncDictionary(uid));
    EXPECT_EQ(cloud("dictionary", uid, "word"), "meanwhile,synced");
}

TEST_F(VocabularyRepositoryTest, CallsWithoutAUserOrAnIdSendNothing) {
    const QString uid = signUp("Nobody");
    const DictionaryRepository dict = dictionary();
    const SnippetsRepository snips = snippets();
    const QString id = finish(dict.addLocal(entry(uid, "kept", 1)));
    // Reset so that only the calls below are counted.
    backendCalls = 0;
    // Held as functions because a task starts as soon as it is created. This way each call runs
    // alone, inside the loop.
    const std::function<QCoro::Task<void>()> calls[] = {
        [&] { return outcomeDropped(dict.syncDictionary(QString())); },
        [&] { return outcomeDropped(snips.syncSnippets(QString())); },
        [&] { return dict.saveToCloud(entry(QString(), "nobody's", 1)); },
        [&] { return snips.saveToCloud(snippet(QString(), "nobody's", "x", 1)); },
        [&] { return dict.deleteFromCloud(QString(), id); },
        [&] { return dict.deleteFromCloud(uid, QString()); },
        [&] { return snips.deleteFromCloud(QString(), id); },
    };
    for (const auto& call : calls) finish(call());
    // The counter goes up whenever a repository asks for the client, so zero means that the
    // missing user or id was noticed before that.
    EXPECT_EQ(backendCalls, 0);
    EXPECT_EQ(words(finish(dict.getLocalEntries(uid))), (std::vector<std::string>{"kept"}));
}

// Answers every select of a REST table with a text fixed by the test.
class CannedTable {
public:
    explicit CannedTable(std::string answer) : _answer(std::move(answer)) {
        _server.Get(R"(/rest/v1/.*)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(_answer, "application/json");
        });
        // Binding comes before the thread starts, so the port the system picked is known by the
        // time url() is read.
        _port = _server.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until the server is stopped and so needs its own thread. The
        // constructor then waits for it to run, so a client can connect at once and the
        // destructor's stop() meets a running server.
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) std::this_thread::yield();
    }
    ~CannedTable() {
        // stop() has to come first, because it ends the listen call that join() waits for.
        _server.stop();
        _thread.join();
    }
    [[nodiscard]] QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

private:
    std::string _answer;
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
};

TEST_F(VocabularyRepositoryTest, AMalformedBackendRowFailsTheSyncAndLeavesTheLocalRows) {
    // A fixed id is enough, since the canned server knows no accounts.
    const QString uid = QStringLiteral("4c0a35b8-7d1e-4d8c-9a52-2f0d1b5e6a11");
    finish(database->run<int>([uid](DatabaseConnection& c) {
        c.insert(
            DictionaryEntriesCompanion::insert(QStringLiteral("d1"), QStringLiteral("local"), uid, DateTime::now()));
        c.insert(SnippetsCompanion::insert(QStringLiteral("s1"), QStringLiteral("local"), QStringLiteral("x"), uid,
                                           DateTime::now()));
        return 0;
    }));
    struct Case {
        const char* answer;
        bool snippets;
    };
    // Values of the wrong type must be refused, not converted. The first case puts a good row
    // before the bad one, to show that no part of an answer is kept.
    const Case cases[] = {
        {R"([{"id":"a","word":"fine"},{"id":5,"word":"x"}])", false},
        {R"([{"word":true}])", false},
        {R"([{"is_starred":"yes"}])", false},
        {R"([{"replacement":["x"]}])", false},
        {R"([{"user_id":7}])", false},
        {R"([{"word":"fine","created_at":"not a date"}])", false},
        {R"([1])", false},
        {R"({"not":"a list"})", false},
        {R"([{"trigger":1}])", true},
        {R"([{"expansion":false}])", true},
        {R"([{"trigger":"x","created_at":"31/12/2024"}])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CannedTable table(c.answer);
        SupabaseClient canned(AuthClientOptions{table.url(), QStringLiteral("anon")});
        // The accessor only refers to the client, so the client has to outlive the repositories
        // built from it below.
        auto accessor = [&canned]() -> SupabaseClient& { return canned; };
        if (c.snippets) EXPECT_THROW(finish(SnippetsRepository(accessor, *database).syncSnippets(uid)), std::exception);
        else EXPECT_THROW(finish(DictionaryRepository(accessor, *database).syncDictionary(uid)), std::exception);
        // Both tables are checked in every case, so a failed sync of one may not touch the other
        // either.
        EXPECT_EQ(scalar("SELECT count(*) FROM dictionary_entries WHERE id = 'd1'"), 1);
        EXPECT_EQ(scalar("SELECT count(*) FROM snippets WHERE id = 's1'"), 1);
    }
}

TEST_F(VocabularyRepositoryTest, MissingColumnsTakeTheirDefaultsAndAnEmptyAnswerEmptiesOnlyThatUser) {
    const QString uid = QStringLiteral("4c0a35b8-7d1e-4d8c-9a52-2f0d1b5e6a11");
    // Rows inserted directly leave no pending change. That matters because CannedTable answers
    // only GET, and a push would fail the sync before its pull.
    finish(database->run<int>([uid](DatabaseConnection& c) {
        c.insert(
            DictionaryEntriesCompanion::insert(QStringLiteral("mine"), QStringLiteral("old"), uid, DateTime::now()));
        c.insert(DictionaryEntriesCompanion::insert(QStringLiteral("other"), QStringLiteral("other"),
                                                    QStringLiteral("someone else"), DateTime::now()));
        return 0;
    }));
    {
        // The first row lacks an id and has a null date, the second lacks a word and has a number
        // as its date. Neither date is text, so both get the time of the sync, whereas unreadable
        // text is an error.
        CannedTable table(R"([{"word":"bare","created_at":null},{"id":"x1","created_at":17}])");
        SupabaseClient canned(AuthClientOptions{table.url(), QStringLiteral("anon")});
        // One second of slack, because the local table gives back whole seconds. A sync at 12.95 s
        // reads back as 12, which would be before a bound of 12.9 but not before 11.9.
        const DateTime before = DateTime::now().addMicroseconds(-1'000'000);
        const DictionaryRepository dict([&canned]() -> SupabaseClient& { return canned; }, *database);
        finish(dict.syncDictionary(uid));
        const auto entries = finish(dict.getLocalEntries(uid));
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& e : entries) {
            // The answer names no user_id, so the rows take the user the sync was called for.
            EXPECT_EQ(e.userId, uid);
            EXPECT_FALSE(e.isStarred || e.isShared || e.isReplacement || e.replacement);
            EXPECT_FALSE(e.createdAt.isBefore(before)) << "dated at the moment of the sync";
        }
        const auto bare = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.word == "bare"; });
        ASSERT_NE(bare, entries.end());
        // A row without an id gets a random UUID (version 4), so that it can still be edited and
        // deleted locally.
        EXPECT_EQ(QUuid(*bare->docId).version(), QUuid::Random);
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                [](const auto& e) { return e.docId == "x1" && e.word.isEmpty(); }));
    }
    // An empty list is a valid answer and means the user has no entries left, so it clears the two
    // rows from above instead of failing.
    CannedTable empty("[]");
    SupabaseClient canned(AuthClientOptions{empty.url(), QStringLiteral("anon")});
    LogCapture logs;
    finish(DictionaryRepository([&canned]() -> SupabaseClient& { return canned; }, *database).syncDictionary(uid));
    EXPECT_NE(
        logs.take().find("DictionaryRepository.syncDictionary completed: Synced 0 items."),
        std::string::npos);
    EXPECT_EQ(scalar("SELECT count(*) FROM dictionary_entries WHERE user_id = ?", {uid}), 0);
    // The row of "someone else" survived both pulls, since a pull replaces only the rows of the
    // user it was called for.
    EXPECT_EQ(scalar("SELECT count(*) FROM dictionary_entries WHERE id = 'other'"), 1);
}

} // namespace
