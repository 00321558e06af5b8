// The history controller's paging, adds and deletes over a real SQLite file.
#include "app/auth/auth_test_harness.h"

#include "app/database/app_database.h"
#include "app/repositories/dictation_audio_store.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <set>

using namespace vesk;
using vesk::test::finish;

namespace {

constexpr const char* kUser = "history-user";

// The second is an offset from a fixed base time and sets the order of the list; a negative one
// makes a row older than "r0". No docId is set, so a test that needs one takes it from the add or
// from the loaded list.
TranscriptionModel row(const char* text, std::int64_t second, const char* user = kUser) {
    TranscriptionModel model;
    model.durationSeconds = 2;
    model.transcribedText = QString::fromLatin1(text);
    model.userId = QString::fromLatin1(user);
    model.timestamp = DateTime::fromSecondsSinceEpoch(1'700'000'000 + second);
    return model;
}

// Members are destroyed in reverse order, so the controller goes before the database it points to,
// and the database before the folder that holds its file.
class TranscriptionControllerTest : public ::testing::Test {
protected:
    engine::FakeScheduler scheduler;
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    QString user = QString::fromLatin1(kUser);
    std::unique_ptr<TranscriptionController> controller;

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        open();
    }
    // A new database file and a controller over it.
    void open() {
        // The counter is static and so runs on across tests and reopenings; a test that calls
        // open() in a loop starts each round with an empty history.
        static int files = 0;
        openAt(folder.filePath(QStringLiteral("history%1.sqlite").arg(++files)));
    }
    void openAt(const QString& file) {
        // The old controller holds a plain pointer to the old database, so it must go before the
        // database is replaced.
        controller.reset();
        AppDatabase::Options options;
        options.databasePath = [file] { return file; };
        options.temporaryFolder = [path = folder.path()] { return std::optional<QString>(path); };
        database = std::make_unique<AppDatabase>(options);
        // The user id is read through the fixture each time it is asked for, so a test can change
        // or clear user without building a new controller.
        controller = std::make_unique<TranscriptionController>([this] { return user; }, database.get());
    }

    // Rows "r0" (oldest) to "r<count-1>", one second apart.
    void store(int count) {
        // Writes through a repository of its own, behind the controller's back: the rows show up
        // only once the controller fetches.
        const LocalTranscriptionRepository repository(*database);
        for (int i = 0; i < count; ++i) finish(repository.add(row(QStringLiteral("r%1").arg(i).toLatin1(), i)));
    }
    // A list that was never loaded and one that is empty both give an empty vector; tests that
    // care about the difference check the status too.
    [[nodiscard]] std::vector<std::string> shown() const {
        std::vector<std::string> texts;
        for (const auto& r : controller->transcriptions().data.value_or(std::vector<TranscriptionModel>{}))
            texts.push_back(r.transcribedText.toStdString());
        return texts;
    }
    // Both ends are included and the count runs down, because the list shows the newest row first:
    // range(44, 25) is 20 rows.
    static std::vector<std::string> range(int newest, int oldest, std::set<int> skip = {}) {
        std::vector<std::string> texts;
        for (int i = newest; i >= oldest; --i)
            if (!skip.count(i)) texts.push_back("r" + std::to_string(i));
        return texts;
    }
    static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // The list must be loaded, since its data is dereferenced. An unknown text is recorded as a
    // failure and gives an empty id, and the test runs on.
    [[nodiscard]] QString idOf(const char* text) const {
        for (const auto& r : *controller->transcriptions().data)
            if (r.transcribedText == QLatin1String(text)) return *r.docId;
        ADD_FAILURE() << text << " is not shown";
        return {};
    }
};

TEST_F(TranscriptionControllerTest, RowsAddedAndDeletedBetweenPagesNeitherRepeatNorSkipARow) {
    // With 20 rows to a page this makes two full pages and a last one of five.
    store(45);
    EXPECT_EQ(controller->transcriptions().status, Status::loading);
    finish(controller->fetchTranscriptions()); // only a refresh loads the first page
    EXPECT_TRUE(shown().empty());

    finish(controller->fetchTranscriptions(true));
    EXPECT_EQ(shown(), range(44, 25));
    EXPECT_TRUE(controller->hasMore());
    finish(controller->addTranscription(row("new1", 100)));
    finish(controller->addTranscription(row("new2", 101)));
    finish(controller->deleteTranscription(idOf("r30")));
    finish(controller->deleteTranscription(idOf("r25"))); // the last row of the page

    // Two rows came and two went, so 20 rows still stand ahead of r24: the two new ones and 18 of
    // the first page. The next page must therefore run from r24 to r5, even though r25, the row
    // the first page ended on, is gone.
    finish(controller->fetchTranscriptions());
    EXPECT_EQ(shown(), join({"new2", "new1"}, range(44, 5, {30, 25})));
    EXPECT_TRUE(controller->hasMore());
    finish(controller->fetchTranscriptions());
    EXPECT_EQ(shown(), join({"new2", "new1"}, range(44, 0, {30, 25})));
    // The third page brought only r4 to r0, so nothing is left to load.
    EXPECT_FALSE(controller->hasMore());
    EXPECT_EQ(controller->transcriptions().status, Status::completed);
}

TEST_F(TranscriptionControllerTest, RowsAddedWhileAPageLoadsAppearOnce) {
    // The adds' inserts before and after the page's read: a new row shifts every older one, and
    // an old timestamp puts the row inside that page.
    for (const bool addFirst : {true, false}) {
        SCOPED_TRACE(addFirst ? "added first" : "page first");
        open();
        store(25);
        finish(controller->fetchTranscriptions(true));
        // A QCoro task starts running when it is called, not when it is awaited, so the order of
        // the calls below decides which insert or read is started first.
        std::vector<QCoro::Task<std::optional<QString>>> adds;
        if (addFirst) {
            // "late" is older than r0 and belongs in the page being read, while "fresh" goes on
            // top. With "fresh" stored, an offset of 20 would point at r5 again, which the first
            // page has already shown.
            adds.push_back(controller->addTranscription(row("late", -1)));
            adds.push_back(controller->addTranscription(row("fresh", 50)));
        }
        auto paging = controller->fetchTranscriptions();
        if (!addFirst) {
            adds.push_back(controller->addTranscription(row("late", -1)));
            adds.push_back(controller->addTranscription(row("fresh", 50)));
        }
        // The page is finished before the adds are awaited, whichever was started first.
        finish(std::move(paging));
        for (auto& add : adds) EXPECT_TRUE(finish(std::move(add)).has_value());
        EXPECT_EQ(shown(), join({"fresh", "late"}, range(24, 0)));
    }
    // The same while the first page loads.
    open();
    store(25);
    auto adding = controller->addTranscription(row("newest", 50));
    auto paging = controller->fetchTranscriptions(true);
    finish(std::move(adding));
    finish(std::move(paging));
    // The new row takes one of the 20 places, so the page ends at r6 instead of r5.
    EXPECT_EQ(shown(), join({"newest"}, range(24, 6)));
}

TEST_F(TranscriptionControllerTest, ReplaceDeleteAndDeleteAll) {
    store(3);
    const LocalTranscriptionRepository repository(*database);
    // This row must stay out of every list below and outlive the deletion of the user's own
    // history.
    finish(repository.add(row("someone else's", 5, "other-user")));
    const QString source = folder.filePath(QStringLiteral("veskvoice_recording.m4a"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("audio");
    file.close();
    // The row refers to the stored copy and not to the recording itself, so it is the copy that
    // has to vanish along with the row.
    const QString copy = *finish(DictationAudioStore::persist(source));
    TranscriptionModel withAudio = row("with audio", 10);
    withAudio.audioPath = copy;
    withAudio.status = QStringLiteral("failed");
    // The list is loaded before the add, so the new row joins a list that already holds r2 to r0.
    finish(controller->fetchTranscriptions(true));
    const QString id = *finish(controller->addTranscription(withAudio));

    // A replacement whose id is not in the list is dropped, not appended.
    TranscriptionModel unknown = row("unknown", 11);
    unknown.docId = QStringLiteral("not-loaded");
    controller->replaceTranscription(unknown);
    EXPECT_EQ(shown(), (std::vector<std::string>{"with audio", "r2", "r1", "r0"}));
    // withAudio was built before the database gave out an id, so the id has to be filled in here
    // for the row to be found.
    controller->replaceTranscription(
        withAudio.copyWith({.docId = id, .status = "completed", .transcribedText = "recovered"}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"recovered", "r2", "r1", "r0"}));

    finish(controller->deleteTranscription(id));
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(shown(), (std::vector<std::string>{"r2", "r1", "r0"}));

    // An empty user id deletes nothing: the three rows stay.
    finish(controller->deleteAllTranscriptions(QString()));
    EXPECT_EQ(shown().size(), 3u);
    finish(controller->deleteAllTranscriptions(user));
    EXPECT_EQ(controller->transcriptions().status, Status::completed);
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(controller->hasMore());
    EXPECT_EQ(finish(repository.fetchPage(0, QStringLiteral("other-user"))).items.size(), 1u);

    // The controller sees the cleared id at its next call. The fetch is then skipped and the list
    // goes from completed back to loading, without becoming an error.
    user.clear();
    LogCapture logs;
    finish(controller->fetchTranscriptions(true));
    EXPECT_NE(logs.take().find("TranscriptionController: no userId, skipping fetch"),
              std::string::npos);
    EXPECT_EQ(controller->transcriptions().status, Status::loading);
}

// The list's error state is shown to the user: the database's own text stays in the log.
TEST_F(TranscriptionControllerTest, AHistoryThatCannotBeReadSaysSoInPlainWords) {
    struct Row {
        const char* name;
        std::function<QString()> brokenFile;
    };
    // The files are made by functions called inside the loop, so a failure while making one is
    // reported under its row's name.
    const Row rows[] = {
        {"a folder where the file belongs",
         [&] {
             const QString path = folder.filePath(QStringLiteral("folder.sqlite"));
             // SQLite cannot open a folder as a database file.
             EXPECT_TRUE(QDir().mkpath(path));
             return path;
         }},
        {"a file that is no database",
         [&] {
             const QString path = folder.filePath(QStringLiteral("garbage.sqlite"));
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             // The file exists and can be opened, but it lacks the SQLite header, so it fails only
             // when SQLite reads it. The QFile closes on return, which puts the bytes on disk
             // before the database is opened.
             file.write(QByteArray(4096, 'x'));
             return path;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        openAt(row.brokenFile());
        LogCapture logs;
        // The failure does not come out of the task; it is left in the list's status and message.
        finish(controller->fetchTranscriptions(true));
        const std::string logged = logs.take();
        const auto& list = controller->transcriptions();
        ASSERT_EQ(list.status, Status::error);
        EXPECT_EQ(list.message.value_or(QString()).toStdString(), "Your history could not be loaded.");
        // Only the prefix is compared, as the text after it comes from the database.
        EXPECT_NE(logged.find("TranscriptionController.fetchTranscriptions error: "), std::string::npos);
    }
}

} // namespace
