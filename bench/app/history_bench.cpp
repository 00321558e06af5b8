// Paging a history of 100,000 rows and adding rows one at a time, each through the
// database worker and awaited as the UI thread would; the "Direct" runs do the same
// statements on a plain connection of the calling thread, as a reference.
#include "app/database/app_database.h"
#include "app/repositories/local_transcription_repository.h"
#include "support/run_task.h"

#include <QEventLoop>
#include <QTemporaryDir>

#include <QCoroFuture>
#include <QCoroTask>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using namespace vesk;

template <typename T>
T await(QCoro::Task<T> task) {
    return test::runTask(std::move(task));
}

// Declared ahead because History's constructor calls it before its definition below.
QCoro::Task<void> fill(AppDatabase* db);
// The job is empty but takes a connection, so once the await returns the library has opened the
// database.
QCoro::Task<void> touch(AppDatabase* db) {
    const QFuture<void> done = db->run<void>([](DatabaseConnection&) {});
    co_await done;
}

constexpr int kRows = 100'000;
const QString kUser = QStringLiteral("bench-user");

// Member order matters: path needs folder, database needs path and repository needs database.
// Destruction runs in reverse, so the folder is deleted only after the database is gone.
struct History {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("history.sqlite"));
    AppDatabase database{{[p = path] { return p; }, {}}};
    LocalTranscriptionRepository repository{database};

    // Blocks until the fill is done, so no benchmark sees a half-filled table.
    History() { await(fill(&database)); }
};

// The user's 100,000 rows and 10,000 of another user interleaved in time.
QCoro::Task<void> fill(AppDatabase* db) {
    // One transaction for all 110,000 inserts; committing each row by itself would make the setup
    // far slower.
    const QFuture<void> filled = db->transaction<void>([](DatabaseConnection& c) {
        for (int i = 0; i < kRows + kRows / 10; ++i) {
            const bool mine = i < kRows;
            // The other user's rows fall on every tenth second: i = 100,003 gives second 30, the
            // same as the user's own row 30.
            const int second = mine ? i : (i - kRows) * 10;
            c.insert(TranscriptionsCompanion::insert(
                QStringLiteral("row-%1").arg(i), 5, QStringLiteral("some dictated words number %1").arg(i),
                mine ? kUser : QStringLiteral("other-user"), DateTime::fromSecondsSinceEpoch(1'600'000'000 + second),
                std::optional<QString>(QStringLiteral("/audio/%1.m4a").arg(i))));
        }
    });
    co_await filled;
}

// Built on the first call and then shared, since the library may run a benchmark function several
// times. Callers fetch it before their timed loop, which keeps the fill out of the figures.
History& history() {
    static History shared;
    return shared;
}

void BM_FetchPage(benchmark::State& state) {
    History& h = history();
    const int offset = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TranscriptionPage page = await(h.repository.fetchPage(offset, kUser));
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_FetchPage)->Arg(0)->Arg(2'000)->Unit(benchmark::kMicrosecond);

void BM_FetchPageDirect(benchmark::State& state) {
    // Calling history() first ensures the file exists and is filled; SQLiteCpp opens it read-only
    // by default.
    SQLite::Database db(history().path.toStdString());
    const int offset = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Prepared anew in each iteration, so the time includes compiling the SQL.
        SQLite::Statement query(
            db, "SELECT * FROM transcriptions WHERE user_id = ? ORDER BY timestamp DESC LIMIT 21 OFFSET ?");
        query.bind(1, kUser.toStdString());
        // SQLite steps over skipped rows one by one, so offset 2,000 costs more than offset 0 for
        // the same 21 rows.
        query.bind(2, offset);
        int rows = 0;
        while (query.executeStep()) {
            // Columns count from zero and the query selects *, so this index depends on the
            // table's column order.
            QString text = QString::fromUtf8(query.getColumn(2).getText());
            benchmark::DoNotOptimize(text);
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_FetchPageDirect)->Arg(0)->Arg(2'000)->Unit(benchmark::kMicrosecond);

void BM_Add1000(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("adds.sqlite"));
    AppDatabase database({[path] { return path; }, {}});
    LocalTranscriptionRepository repository(database);
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            TranscriptionModel model;
            model.durationSeconds = 4;
            model.transcribedText = QStringLiteral("a dictation of a few words");
            model.userId = kUser;
            // Times keep rising without repeats: round 2, i = 5 gives 1,700,002,005.
            model.timestamp = DateTime::fromSecondsSinceEpoch(1'700'000'000 + round * 1000 + i);
            benchmark::DoNotOptimize(await(repository.add(model)));
        }
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
// The table grows with each round, so the count is fixed: this and the direct run both end at
// 3,000 rows.
BENCHMARK(BM_Add1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Add1000Direct(benchmark::State& state) {
    QTemporaryDir folder;
    {
        // Same schema as the library's, made by the library.
        AppDatabase database({[p = folder.filePath(QStringLiteral("adds.sqlite"))] { return p; }, {}});
        // Must finish before the block destroys the database, as the plain connection below needs
        // the file and its table.
        await(touch(&database));
    }
    // Without OPEN_CREATE, a missing file throws instead of yielding an empty database.
    SQLite::Database db(folder.filePath(QStringLiteral("adds.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // No transaction is opened, so each insert commits on its own.
            SQLite::Statement insert(
                db, "INSERT INTO \"transcriptions\" (\"id\", \"duration_seconds\", \"transcribed_text\", "
                    "\"user_id\", \"timestamp\") VALUES (?, ?, ?, ?, ?)");
            // The round is part of the id, so later rounds don't repeat earlier ids.
            insert.bind(1, QStringLiteral("direct-%1-%2").arg(round).arg(i).toStdString());
            insert.bind(2, 4);
            insert.bind(3, "a dictation of a few words");
            insert.bind(4, kUser.toStdString());
            insert.bind(5, static_cast<int64_t>(1'700'000'000 + round * 1000 + i));
            insert.exec();
        }
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Add1000Direct)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
